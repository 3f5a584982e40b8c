// Passes de la fenêtre sans aucun widget : relance unique en attente, paramètres
// précédents, workers détachés jamais vus, annulation, estimation du temps restant.
#include <QSignalSpy>
#include <QtTest>

#include "ui/session_analyse.h"
#include "worker_essai.h"

using namespace dalvexor;

namespace {

// Builds a small valid input: a BGR image eight rows high and a mask of the same size that selects
// everything. The fils value serves as a label, which lets a test recognise later which request a
// pass came from.
EntreePasse entree(int largeur, int fils) {
    EntreePasse e;
    e.image = cv::Mat(8, largeur, CV_8UC3, cv::Scalar(1, 2, 3));
    e.masque = cv::Mat(8, largeur, CV_8UC1, cv::Scalar(255));
    e.params.fils = fils;
    return e;
}

}  // namespace

class TestSessionAnalyse : public QObject {
    Q_OBJECT
private slots:
    void temps_restant_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("ecoule");
        QTest::addColumn<double>("moyenne");  // négatif : aucune passe réussie avant
        QTest::addColumn<QString>("attendu");
        // Without an earlier duration the rest is extrapolated from the progress: 3 s × 0.7 / 0.3
        // = 7 s.
        QTest::newRow("0.3 après 3 s") << 0.3 << 3.0 << -1.0 << QString("≈ 7 s restantes");
        QTest::newRow("0.85 après 3 s : moins d'une seconde") << 0.85 << 3.0 << -1.0 << QString();
        // The same rule would give 49 s, but so early a fraction is not trusted and nothing is
        // shown.
        QTest::newRow("première passe à 0.02") << 0.02 << 1.0 << -1.0 << QString();
        // With a smoothed duration the estimate no longer depends on the small fraction: 6 - 1 = 5
        // s.
        QTest::newRow("0.02 avec une durée lissée") << 0.02 << 1.0 << 6.0 << QString("≈ 5 s restantes");
        QTest::newRow("durée lissée dépassée") << 0.05 << 9.0 << 6.0 << QString();
        // Exactly 2.5 s remain, and the half goes to the even number, 2. Ordinary rounding would
        // show 3.
        QTest::newRow("égalité au pair") << 0.5 << 2.5 << -1.0 << QString("≈ 2 s restantes");
    }
    void temps_restant() {
        QFETCH(double, fraction);
        QFETCH(double, ecoule);
        QFETCH(double, moyenne);
        QFETCH(QString, attendu);
        // A test column cannot be left empty, so a negative average stands for the absence of one.
        const std::optional<double> lissee = moyenne < 0 ? std::nullopt : std::optional<double>(moyenne);
        QCOMPARE(texte_temps_restant(estimer_restant(fraction, ecoule, lissee)), attendu);
    }

    void valeur_de_barre() {
        QCOMPARE(valeur_progression(-0.5), 0);
        // The bar counts in thousandths and truncates: 456.7 gives 456. Values outside 0 to 1 are
        // clamped, and NaN gives 0.
        QCOMPARE(valeur_progression(0.4567), 456);
        QCOMPARE(valeur_progression(2.0), 1000);
        QCOMPARE(valeur_progression(std::nan("")), 0);
    }

    // Trois demandes pendant une passe : une seule relance, avec les réglages du moment
    // et, comme paramètres précédents, ceux de la passe qui vient de finir.
    void une_seule_relance_avec_les_parametres_precedents() {
        int fils = 10;
        // The function reads fils by reference each time a pass starts, so the value used is the
        // one in force at that moment and not the one at the time of the request.
        SessionAnalyse session([&] { return std::optional<EntreePasse>(entree(40, fils)); });
        essai::Fabrique fabrique;
        session.definir_fabrique(fabrique.fonction());
        QSignalSpy terminees(&session, &SessionAnalyse::terminee);

        session.lancer();
        for (fils = 11; fils <= 13; ++fils) session.lancer();
        // The loop leaves fils at 14. It is put back to 13 before the gate opens, because the
        // relaunch has not read its input yet.
        fils = 13;
        QVERIFY(session.en_attente());
        QCOMPARE(fabrique.passes->size(), std::size_t(1));
        fabrique.porte->ouvrir();
        // terminee comes once for the whole chain: by the time it arrives, the relaunch has been
        // created and has finished too.
        QTRY_COMPARE(terminees.count(), 1);
        QCOMPARE(fabrique.passes->size(), std::size_t(2));
        const essai::Passe& relance = fabrique.passes->at(1);
        QCOMPARE(relance.params.fils, 13);
        QVERIFY(relance.dp.has_value());
        // The relaunch receives the parameters of the pass that has just ended, 10, while the
        // first pass had none to receive.
        QCOMPARE(relance.dp->fils, 10);
        QVERIFY(!fabrique.passes->at(0).dp.has_value());
        QVERIFY(!session.en_cours());
    }

    // Un worker détaché finit sans rien signaler ; seule sa fin le retire de la liste.
    void worker_detache_jamais_vu() {
        int largeur = 40;
        SessionAnalyse session([&] { return std::optional<EntreePasse>(entree(largeur, 45)); });
        essai::Fabrique fabrique;
        session.definir_fabrique(fabrique.fonction());
        QSignalSpy resultats(&session, &SessionAnalyse::resultats);
        QSignalSpy progressions(&session, &SessionAnalyse::progression);

        session.lancer();
        // Waits for a first progress signal, so that the worker is really running when it is
        // detached.
        QTRY_COMPARE(progressions.count(), 1);
        session.abandonner();
        QCOMPARE(session.nb_abandonnes(), 1);
        QVERIFY(!session.active());
        fabrique.porte->ouvrir();
        // The detached worker leaves the list only once it has ended, which needs the event loop
        // to run; until then it still counts. Its results must not come out of the session.
        QTRY_COMPARE(session.nb_abandonnes(), 0);
        QCOMPARE(resultats.count(), 0);
    }

    void annulation_oublie_les_parametres_precedents() {
        SessionAnalyse session([] { return std::optional<EntreePasse>(entree(40, 45)); });
        essai::Fabrique fabrique;
        session.definir_fabrique(fabrique.fonction());
        QSignalSpy annulees(&session, &SessionAnalyse::annulee);
        QSignalSpy terminees(&session, &SessionAnalyse::terminee);

        fabrique.porte->ouvrir();
        session.lancer();
        QTRY_COMPARE(terminees.count(), 1);
        QVERIFY(session.derniers_params().has_value());
        // The gate is closed again so that the second pass is still running when it is cancelled.
        fabrique.porte->fermer();
        session.lancer();
        session.lancer();  // relance oubliée par l'annulation
        QVERIFY(session.annuler());
        // A cancelled pass also ends with terminee, hence two in total. The pass count stays at 2
        // because the third request was dropped along with the cancellation.
        QTRY_COMPARE(terminees.count(), 2);
        QCOMPARE(annulees.count(), 1);
        QVERIFY(!session.derniers_params().has_value());
        QCOMPARE(fabrique.passes->size(), std::size_t(2));
    }

    void sans_image_aucune_passe() {
        // An empty optional means there is nothing to analyse: the factory must not even be
        // called.
        SessionAnalyse session([] { return std::optional<EntreePasse>(); });
        essai::Fabrique fabrique;
        session.definir_fabrique(fabrique.fonction());
        session.lancer();
        QVERIFY(fabrique.passes->empty());
        QVERIFY(!session.en_cours());
    }

    // La fin de l'application n'attend pas une passe bloquée au-delà de sa limite.
    void arret_de_tous_les_workers() {
        SessionAnalyse session([] { return std::optional<EntreePasse>(entree(40, 45)); });
        essai::Fabrique fabrique;
        session.definir_fabrique(fabrique.fonction());
        session.lancer();
        session.abandonner();
        session.lancer();
        // One worker is detached and the other is current, and the gate is never opened: both can
        // end only through the interruption. The argument is the limit of the wait in
        // milliseconds.
        QCOMPARE(session.arreter_tout(5000), 0);  // l'interruption suffit : le worker d'essai l'écoute
        QCOMPARE(session.nb_abandonnes(), 0);
        QVERIFY(session.worker() == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestSessionAnalyse)
#include "test_session_analyse.moc"
