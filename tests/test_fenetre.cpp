// La vraie fenêtre principale, hors écran, avec un worker d'essai derrière une porte :
// commandes sans image, passes différées et relancées, voile de progression, Échap,
// nouvelle image pendant une passe, temps restant, tableau de bord, zoom, inspecteur
// détachable, projet de la ligne de commande.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "documents/projet.h"
#include "ui/accordeon.h"
#include "ui/boite_crash.h"
#include "base/journal.h"
#include "support/confidentialite.h"
#include "support/plantage.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"
#include "banc_fenetre.h"
#include "worker_essai.h"

using namespace dalvexor;
using essai::enfant;
using essai::Banc;
using essai::VeilleBoites;
using essai::ecrire_image;

namespace {

// The callback that erreur_non_geree_dans_un_slot installs appends here. It stays installed after
// that test returns, so the list has to outlive any single test and cannot be one of its locals.
QStringList rapports_de_plantage;

// Un lot qui ne commence son vrai travail qu'une fois sa porte ouverte (ou son arrêt demandé).
class LotDerrierePorte : public LotWorker {
public:
    // The gate is shared because two threads use it: the test opens it while the worker waits on
    // it, and either side may let go of it first.
    LotDerrierePorte(std::vector<EntreeLot> entrees, ContexteLot contexte, std::shared_ptr<essai::Porte> porte,
                     QObject* parent)
        : LotWorker(std::move(entrees), std::move(contexte), parent), porte_(std::move(porte)) {}

protected:
    // Runs on the worker's own thread. Both ways out of the wait lead to LotWorker::run(), so a
    // batch interrupted at the gate still goes through the normal run.
    void run() override {
        {
            // The inner block releases the lock before the real batch starts; otherwise the gate
            // would stay locked for the whole batch.
            std::unique_lock<std::mutex> g(porte_->verrou);
            // An interruption request does not wake the condition variable, so the wait is cut
            // into 2 ms slices and both conditions are read again after each one. The loop also
            // absorbs spurious wake-ups.
            while (!porte_->ouverte && !isInterruptionRequested())
                porte_->signal.wait_for(g, std::chrono::milliseconds(2));
        }
        LotWorker::run();
    }

private:
    std::shared_ptr<essai::Porte> porte_;
};

// Choisit `chemin` dans chaque boîte de fichiers qui paraît, une boîte par chemin, dans l'ordre.
struct ChoixFichiers {
    // Consumed from the front. A caller that finds it empty afterwards knows that as many dialogs
    // appeared as it supplied paths.
    QStringList chemins;
    QTimer minuterie;
    // A dialog may still be the active modal widget at the next tick; remembering it stops it from
    // eating the path meant for the following one. QPointer goes back to null when the dialog is
    // destroyed, so a new dialog at the same address is not mistaken for the old one.
    QPointer<QWidget> derniere;
    explicit ChoixFichiers(QStringList a_choisir) : chemins(std::move(a_choisir)) {
        // A modal dialog blocks its caller but runs its own event loop, and this timer keeps
        // firing inside it. The object must therefore exist before the call that opens the
        // dialogs.
        QObject::connect(&minuterie, &QTimer::timeout, [this] {
            auto* boite = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (boite == nullptr || boite == derniere || chemins.isEmpty()) return;
            derniere = boite;
            boite->selectFile(chemins.takeFirst());
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(boite, "accept");
        });
        minuterie.start(10);
    }
};

const QString MESSAGE_ANNULATION =
    QStringLiteral("Analyse annulée : les résultats affichés ne correspondent plus aux réglages.");

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows of its
// namesake. The usual pattern is to build a Banc, open an image whose pass stops at the gate, look
// at the window in mid-pass, open the gate, then wait with the QTRY macros. Those keep the event
// loop turning, without which signals queued by the workers would not arrive.
class TestFenetre : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before the other slots. Test mode redirects QStandardPaths to separate
    // locations, so the tests leave the user's own files alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void sans_image_commandes_grisees() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        // The action name doubles as the failure message, which tells which one of the loop was
        // wrong.
        for (const char* nom : {"act_enregistrer", "act_centre", "act_gomme", "act_centre_auto", "act_reparer_gomme",
                                "act_comparer", "act_ajuster", "act_zoom_100", "act_zoom_plus", "act_zoom_moins",
                                "action_annuler", "action_retablir"})
            QVERIFY2(!enfant<QAction>(f, nom)->isEnabled(), nom);
        QVERIFY(!enfant<QComboBox>(f, "combo_vue_principale")->isEnabled());
        // These must work with no image open. Excel export is among them: it stays enabled and
        // answers for itself when triggered.
        for (const char* nom : {"act_ouvrir_image", "act_ouvrir_projet", "act_enregistrer_sous", "act_lot",
                                "act_charger_profil", "act_export_excel"})
            QVERIFY2(enfant<QAction>(f, nom)->isEnabled(), nom);
        QCOMPARE(enfant<QLabel>(f, "ZoomValeur")->text(), QString("—"));
        QCOMPARE(enfant<QAction>(f, "act_ouvrir_projet")->toolTip(), QString("Ouvrir un projet (Ctrl+O)"));
        QCOMPARE(enfant<QAction>(f, "action_retablir")->toolTip(), QString("Rétablir la modification annulée"));
        // The lists are compared in order, and Qt treats the first sequence as the primary
        // shortcut, so swapping the two would fail here.
        QCOMPARE(enfant<QAction>(f, "action_retablir")->shortcuts(),
                 QList<QKeySequence>({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}));

        // Opening an image must enable the commands without any other action; a sample of the
        // greyed ones is checked again.
        banc.ouvrir_et_finir("a.png", 100);
        for (const char* nom : {"act_enregistrer", "act_comparer", "act_ajuster", "act_zoom_plus"})
            QVERIFY2(enfant<QAction>(f, nom)->isEnabled(), nom);
        QVERIFY(enfant<QComboBox>(f, "combo_vue_principale")->isEnabled());
    }

    // Une notification : un toast, et le même texte dans la barre d'état.
    void notification_toast_et_barre_d_etat() {
        Banc banc;
        banc.f().notifier(QStringLiteral("Profil chargé."));
        QCOMPARE(banc.f().toasts().messages(), QStringList{QStringLiteral("Profil chargé.")});
        QCOMPARE(banc.f().statusBar()->currentMessage(), QStringLiteral("Profil chargé."));
    }

    // Trois pressions sur un curseur en moins de 600 ms : une seule passe, avec la dernière valeur.
    void trois_reglages_rapides_une_passe() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(banc.passes(), std::size_t(1));
        SliderControle* fils = enfant<SliderControle>(banc.f(), "controle_fils");
        // keyClick delivers the key before returning, so the three changes are complete when the
        // count is read just below. It is still 1: a change only schedules a pass.
        for (int i = 0; i < 3; ++i) QTest::keyClick(fils->slider, Qt::Key_Right);
        QCOMPARE(banc.passes(), std::size_t(1));
        // A pass that is scheduled but not yet started already counts as an analysis in progress,
        // so waiting for this to turn false also covers the delay.
        QVERIFY(banc.f().analyse_en_cours());
        QTRY_COMPARE(banc.passes(), std::size_t(2));
        // 48 is the value after the third press. A pass started on the first or second press would
        // have recorded another value.
        QCOMPARE(banc.fabrique.passes->back().params.fils, 48);
        QTRY_VERIFY(!banc.f().analyse_en_cours());
        // Counted again once everything is idle, to catch an extra pass started after the second
        // one.
        QCOMPARE(banc.passes(), std::size_t(2));
    }

    // The opening pass is held at the gate with the initial value. Relaunches asked for meanwhile
    // are kept as one pending request, which starts when the held pass ends.
    void relance_en_attente_avec_les_parametres_precedents() {
        Banc banc;
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "a.png", 100)));
        const int fils_initial = enfant<SliderControle>(banc.f(), "controle_fils")->value();
        enfant<SliderControle>(banc.f(), "controle_fils")->setValue(60);
        banc.f().lancer_analyse();
        // The second request must merge with the first: the final count is 2, the opening pass
        // plus one relaunch, and not 3.
        banc.f().lancer_analyse();
        QVERIFY(banc.f().session().en_attente());
        banc.fabrique.porte->ouvrir();
        QTRY_VERIFY(!banc.f().analyse_en_cours());
        QCOMPARE(banc.passes(), std::size_t(2));
        const essai::Passe& relance = banc.fabrique.passes->back();
        QCOMPARE(relance.params.fils, 60);
        // dp carries the parameters of the pass that finished just before, while params carries
        // the new ones. Here dp->fils is the initial value and params.fils is 60.
        QVERIFY(relance.dp.has_value());
        QCOMPARE(relance.dp->fils, fils_initial);
    }

    // La zone de la barre d'état paraît dès le départ ; le voile seulement après 250 ms.
    void voile_apres_250_ms() {
        Banc banc;
        // isVisible() is true only when the ancestors are shown too, so the window has to be shown
        // for the checks on the veil to mean anything.
        banc.f().show();
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "a.png", 100)));
        QVERIFY(banc.zone_visible());
        QCOMPARE(enfant<QLabel>(banc.f(), "EtapeAnalyse")->text(), QString("Préparation…"));
        // Read right after the opening, before the delay has run out. The gate keeps the pass
        // alive long enough for the veil to appear next.
        QVERIFY(!enfant<QFrame>(banc.f(), "OverlayCalcul")->isVisible());
        QTRY_VERIFY(enfant<QFrame>(banc.f(), "OverlayCalcul")->isVisible());
        // The veil must cover the whole viewer, hence the comparison of sizes.
        QCOMPARE(enfant<QFrame>(banc.f(), "OverlayCalcul")->size(),
                 enfant<VisionneurInteractif>(banc.f(), "visionneur")->size());
        banc.fabrique.porte->ouvrir();
        QTRY_VERIFY(!banc.zone_visible());
        QVERIFY(!enfant<QFrame>(banc.f(), "OverlayCalcul")->isVisible());
    }

    void passe_courte_sans_voile() {
        Banc banc;
        banc.f().show();
        // The spy is connected before the image opens, so a request for the veil cannot slip by
        // before it listens.
        QSignalSpy voiles(&banc.f().session(), &SessionAnalyse::overlay_attendu);
        banc.ouvrir_et_finir("a.png", 100);
        // Waits past the veil's delay. A delay timer left armed by the finished pass would fire
        // within this window and show a veil over an idle image.
        QTest::qWait(DELAI_OVERLAY_MS + 100);
        QCOMPARE(voiles.count(), 0);
        QVERIFY(!enfant<QFrame>(banc.f(), "OverlayCalcul")->isVisible());
        QCOMPARE(banc.f().statusBar()->currentMessage(), QString("Analyse terminée."));
    }

    // Échap pendant une passe : « Annulation… », la notification, « Analyse terminée. »,
    // et la passe suivante repart de zéro.
    void echap_pendant_une_passe() {
        Banc banc;
        // Key handling depends on the window being active, so the test makes sure of that before
        // sending Escape.
        QVERIFY(essai::montrer_active(banc.f()));
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "a.png", 100)));
        QTest::keyClick(enfant<VisionneurInteractif>(banc.f(), "visionneur"), Qt::Key_Escape);
        QCOMPARE(enfant<QLabel>(banc.f(), "EtapeAnalyse")->text(), QString("Annulation…"));
        QCOMPARE(enfant<QLabel>(banc.f(), "TexteCalcul")->text(), QString("Annulation…"));
        // Once the cancellation is requested the button is greyed, so it cannot be requested a
        // second time from there.
        QVERIFY(!enfant<QPushButton>(banc.f(), "btn_annuler_calcul")->isEnabled());
        // The gate is still closed at this point, so the pass can only end through its
        // cancellation.
        QTRY_VERIFY(!banc.f().analyse_en_cours());
        QCOMPARE(banc.f().toasts().messages(), QStringList{MESSAGE_ANNULATION});
        QCOMPARE(banc.f().statusBar()->currentMessage(), QString("Analyse terminée."));
        banc.fabrique.porte->ouvrir();
        banc.f().lancer_analyse();
        QCOMPARE(banc.passes(), std::size_t(2));
        // A cancelled pass leaves nothing to build on, so the next one is given no previous
        // parameters.
        QVERIFY(!banc.fabrique.passes->back().dp.has_value());
    }

    // Une nouvelle image pendant une passe : l'ancien résultat n'atteint jamais l'écran, et
    // le premier résultat de la nouvelle image choisit « Rendu Final Complet ».
    void nouvelle_image_pendant_une_passe() {
        Banc banc;
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "a.png", 100)));
        auto porte_a = banc.fabrique.porte;
        // Each pass keeps the gate it was created with. Replacing it lets the test release the
        // first image's pass while the second image's pass stays held.
        banc.fabrique.porte = std::make_shared<essai::Porte>();
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "b.png", 40)));
        // The abandoned pass is counted until its thread has really ended; it is not waited for
        // when the new image opens.
        QCOMPARE(banc.f().session().nb_abandonnes(), 1);
        porte_a->ouvrir();
        QTRY_COMPARE(banc.f().session().nb_abandonnes(), 0);
        // The old pass has finished by now, so a result wrongly let through would already show in
        // place of the dash.
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("—"));
        QCOMPARE(enfant<QComboBox>(banc.f(), "combo_vue_principale")->count(), 0);
        banc.fabrique.porte->ouvrir();
        // With the default measures the percentage is a quarter of the image width: 100 gives
        // 25.0, 60 gives 15.0 and 40 gives 10.0. The card therefore tells which image a result
        // came from.
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("10.0 %"));
        QCOMPARE(enfant<QComboBox>(banc.f(), "combo_vue_principale")->currentText(), VUE_APRES);
        QCOMPARE(banc.f().document().image().cols, 40);
    }

    // Une autre image après qu'une vue a été choisie : son premier résultat montre le rendu
    // final, même quand les noms des vues sont les mêmes.
    void nouvelle_image_montre_le_rendu_final() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        QComboBox* vues = enfant<QComboBox>(banc.f(), "combo_vue_principale");
        QCOMPARE(vues->currentText(), VUE_APRES);
        // A view other than the default is chosen first, otherwise the check after the second
        // image would pass even if the choice were simply kept.
        vues->setCurrentText("Masque Tissu");
        QCOMPARE(vues->currentText(), QString("Masque Tissu"));
        banc.ouvrir_et_finir("b.png", 40);
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("10.0 %"));
        QCOMPARE(vues->currentText(), VUE_APRES);
        QVERIFY(enfant<VisionneurInteractif>(banc.f(), "visionneur")->a_une_image());
        // Une passe de plus sur la même image garde la vue choisie.
        vues->setCurrentText("Masque Tissu");
        banc.f().lancer_analyse();
        QTRY_VERIFY(!banc.f().analyse_en_cours());
        QCOMPARE(banc.passes(), std::size_t{3});
        QCOMPARE(vues->currentText(), QString("Masque Tissu"));
    }

    // Un lot en cours garde sa zone de progression (texte, barre, bouton d'annulation) quand
    // une passe interactive finit ou qu'une image s'ouvre ; elle part avec la fin du lot.
    void progression_du_lot_jusqu_a_sa_fin() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        AnalyseurMarquageApp& f = banc.f();
        auto porte_lot = std::make_shared<essai::Porte>();
        // The factory must be in place before analyser_dossier() runs, since the worker is created
        // there. The gate is captured by value, so it lives as long as the factory does.
        f.definir_fabrique_lot([&f, porte_lot](std::vector<EntreeLot> entrees, ContexteLot contexte) {
            return new LotDerrierePorte(std::move(entrees), std::move(contexte), porte_lot, &f);
        });
        QVERIFY(QDir().mkpath(banc.dossier.filePath("lot")));
        ecrire_image(banc.dossier, "lot/x.png", 60);
        {
            // The folder is asked for first and the output workbook second, so the two paths are
            // given in that order. The block ends the timer once both dialogs have been answered.
            ChoixFichiers choix({banc.dossier.filePath("lot"), banc.dossier.filePath("lot.xlsx")});
            f.analyser_dossier();
            QVERIFY(choix.chemins.isEmpty());
        }
        QVERIFY(f.lot_en_cours());
        // Le lot finit avant la fenêtre, même si une vérification échoue en chemin.
        const auto fin_du_lot = qScopeGuard([&] {
            // The gate opens before the wait, because wait() would otherwise block on a thread
            // that is itself held. A failed QVERIFY returns from the test; the guard is declared
            // after banc, so it runs before the window is destroyed.
            porte_lot->ouvrir();
            if (f.lot_en_cours()) f.lot_en_cours()->wait();
        });
        // One image in the folder and none done while the gate is closed. This text must survive
        // unchanged through both interactive passes below.
        const QString lot_a_zero = QStringLiteral("Lot : 0 / 1");
        QVERIFY(banc.zone_visible());
        QCOMPARE(enfant<QLabel>(f, "EtapeAnalyse")->text(), lot_a_zero);

        // QVERIFY returns from the enclosing function, here the lambda: a failure is recorded but
        // the test goes on to its next step.
        const auto lot_toujours_montre = [&] {
            QVERIFY(banc.zone_visible());
            // The window is not shown in this test, so isVisible() would be false whatever
            // happens. isVisibleTo asks whether the button would show if the window did.
            QVERIFY(enfant<QToolButton>(f, "btn_annuler_statut")->isVisibleTo(&f));
            QCOMPARE(enfant<QLabel>(f, "EtapeAnalyse")->text(), lot_a_zero);
            // Still 0: the progress of an interactive pass must not be written to the bar while
            // the batch owns it.
            QCOMPARE(enfant<QProgressBar>(f, "barre_statut_progression")->value(), 0);
        };
        QTest::keyClick(enfant<SliderControle>(f, "controle_fils")->slider, Qt::Key_Right);
        // The key press only schedules the pass, so its start is waited for before its end.
        // Without this step a pass not yet started could be confused with one already finished.
        QTRY_COMPARE(banc.passes(), std::size_t{2});
        QTRY_VERIFY(!f.analyse_en_cours());
        lot_toujours_montre();

        QVERIFY(essai::ouvrir_image(f, ecrire_image(banc.dossier, "b.png", 40)));
        QTRY_VERIFY(!f.analyse_en_cours());
        QCOMPARE(banc.passes(), std::size_t{3});
        lot_toujours_montre();

        porte_lot->ouvrir();
        // The real batch work starts only now, so it gets a minute instead of the macro's default
        // five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!f.lot_en_cours(), 60000);
        QVERIFY(!banc.zone_visible());
        QVERIFY(QFileInfo::exists(banc.dossier.filePath("lot.xlsx")));
    }

    // L'empreinte du fichier ouvert se calcule sur le thread de sa lecture, retenu ici : le
    // premier résultat paraît sans elle, une autre image s'ouvre sans l'attendre, l'export qui
    // en a besoin le dit au lieu de l'attendre, et l'empreinte tardive d'une image quittée
    // ne remplace jamais celle de l'image ouverte.
    void empreinte_jamais_attendue_par_l_interface() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        auto lecture = std::make_shared<essai::Porte>();
        // Reading is free to go through while the digest has its own closed gate, so the image
        // appears and its digest does not.
        lecture->ouvrir();
        auto empreinte = std::make_shared<essai::Porte>();
        f.session().definir_fabrique_chargement([lecture, empreinte](const std::filesystem::path& chemin) {
            return new essai::ChargementEssai(chemin, lecture, empreinte);
        });
        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(enfant<QLabel>(f, "carte_pct")->text(), QString("25.0 %"));
        QVERIFY(!f.empreinte_source().has_value());
        // trigger() runs the export before returning. If the export waited for the digest the test
        // would hang here, since this same thread opens the gate further down.
        enfant<QAction>(f, "act_export_excel")->trigger();
        // value() returns an empty string when the index is out of range, so a missing toast gives
        // a failed comparison and not a crash.
        QCOMPARE(f.toasts().messages().value(f.toasts().messages().size() - 1),
                 QString("L'empreinte SHA-256 du fichier ouvert est en cours de calcul : réessayez dans un instant."));
        // The refusal comes before the file dialog, so no modal widget may be open.
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        const QString b = ecrire_image(banc.dossier, "b.png", 40);
        // From here two readers are held at the same digest gate, one for each image.
        QVERIFY(essai::ouvrir_image(f, b));
        QTRY_COMPARE(enfant<QLabel>(f, "carte_pct")->text(), QString("10.0 %"));
        QVERIFY(!f.empreinte_source().has_value());

        empreinte->ouvrir();
        // Waits for both readers, in whatever order they finish. Only then has the late digest of
        // the first image had its chance to overwrite the current one.
        QTRY_VERIFY_WITH_TIMEOUT(essai::lectures_finies(f.session()), 60000);
        QVERIFY(f.empreinte_source().has_value());
        QFile fichier(b);
        QVERIFY(fichier.open(QIODevice::ReadOnly));
        // Recomputed from the bytes of the second file, as lowercase hexadecimal, so the digest of
        // the first image would not match.
        QCOMPARE(*f.empreinte_source(),
                 QCryptographicHash::hash(fichier.readAll(), QCryptographicHash::Sha256).toHex().toStdString());
    }

    // Un fichier que le chargeur refuse : la boîte d'avertissement, et l'image ouverte garde
    // ses résultats.
    void image_refusee_le_travail_reste() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        const QString abimee = banc.dossier.filePath("abimée.png");
        QFile fichier(abimee);
        QVERIFY(fichier.open(QIODevice::WriteOnly));
        fichier.write("pas une image");
        // Closed before the opening so that the bytes are flushed and the loader really meets
        // invalid content, not an empty file.
        fichier.close();
        // Must exist before the opening: the warning box is modal and would block the test with
        // nobody to dismiss it. Each entry it records is the title, then " | ", then the text.
        VeilleBoites veille;
        QVERIFY(!essai::ouvrir_image(banc.f(), abimee));
        QCOMPARE(veille.vues, QStringList{"Image impossible à ouvrir | Le fichier « abimée.png » "
                                          "est corrompu ou n'est pas une image valide."});
        QCOMPARE(banc.f().document().image().cols, 100);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("25.0 %"));
        // Still the single pass of the first image: a refused file starts no analysis.
        QCOMPARE(banc.passes(), std::size_t{1});
    }

    // Sous pseudonyme, une ouverture refusée est journalisée sous le nom montré du fichier,
    // jamais sous son nom réel ni son dossier ; seule la boîte, locale, garde le nom réel.
    void ouverture_refusee_journalisee_sous_pseudonyme_data() {
        QTest::addColumn<QString>("nom");
        QTest::addColumn<bool>("projet");
        QTest::addColumn<bool>("present");
        // Whether the journal is expected to mention the file at all. For the damaged project it
        // is not, so the absence of the pseudonym is the correct outcome in that row.
        QTest::addColumn<bool>("message_cite_le_fichier");
        QTest::newRow("image abîmée") << "DUPONT Jean 1962.png" << false << true << true;
        QTest::newRow("projet absent") << "Dupont Jean.abx" << true << false << true;
        QTest::newRow("projet abîmé") << "Dupont Jean.abx" << true << true << false;
    }
    void ouverture_refusee_journalisee_sous_pseudonyme() {
        QFETCH(QString, nom);
        QFETCH(bool, projet);
        QFETCH(bool, present);
        QFETCH(bool, message_cite_le_fichier);
        Banc banc;
        banc.reglages.setValue("pseudonymiser_imports", true);
        // The folder carries the name as well, so a full path leaking into the journal is caught
        // like a leaked file name.
        const QString dossier = banc.dossier.filePath("Patients Dupont");
        QVERIFY(QDir().mkpath(dossier));
        const QString chemin = dossier + "/" + nom;
        if (present) {
            QFile fichier(chemin);
            QVERIFY(fichier.open(QIODevice::WriteOnly));
            fichier.write("pas une image");
        }
        // The sink can be called from another thread, since images are read away from the
        // interface thread, so the list is guarded.
        std::mutex verrou;
        QStringList entrees;
        installer_sortie_journal([&](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> garde(verrou);
            // The trace is kept along with the message because a path could leak through either.
            entrees << QString::fromStdString(e.message + "\n" + e.trace);
        });
        VeilleBoites veille;
        // The result is stored instead of being checked at once: a failed check would return while
        // the journal still held a sink that refers to these locals.
        const bool ouvert = projet ? essai::ouvrir_projet(banc.f(), chemin) : essai::ouvrir_image(banc.f(), chemin);
        // Removes the sink before the first check that can leave the function.
        installer_sortie_journal({});
        QVERIFY(!ouvert);
        QCOMPARE(veille.vues.size(), 1);
        QVERIFY2(veille.vues[0].contains(nom), qPrintable(veille.vues[0]));
        // The window's own salt is needed to obtain the pseudonym it used; another salt would give
        // a name that the journal does not contain.
        const QString pseudonyme = pseudonymiser_nom(nom, banc.f().sel_anonymisation());
        // With no entry the loop below would check nothing and pass.
        QVERIFY(!entrees.isEmpty());
        for (const QString& entree : entrees) {
            // The comparison ignores case because the rows spell the name in different ways.
            QVERIFY2(!entree.contains("Dupont", Qt::CaseInsensitive), qPrintable(entree));
            QVERIFY2(!entree.contains(banc.dossier.path()), qPrintable(entree));
        }
        // An equality, not a one-way check: when false is expected, finding the pseudonym is a
        // failure too.
        QCOMPARE(entrees.join('\n').contains(pseudonyme), message_cite_le_fichier);
    }

    // La lecture court hors du fil de l'interface : l'image ouverte reste tant qu'elle dure, et
    // de deux demandes rapprochées seule la dernière est prise, la première jamais signalée.
    void lecture_hors_du_fil_de_l_interface() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        // Installed after the first image, which has to load normally. Only the readings started
        // from here on are held.
        const auto porte = essai::retenir_lectures(banc.f().session());
        QSignalSpy issues(&banc.f(), &AnalyseurMarquageApp::ouverture_image_terminee);
        banc.f().ouvrir_image(ecrire_image(banc.dossier, "b.png", 40));
        banc.f().ouvrir_image(ecrire_image(banc.dossier, "c.png", 60));
        QVERIFY(banc.f().session().chargement_en_cours());
        QCOMPARE(banc.f().statusBar()->currentMessage(), QString("Ouverture de l'image…"));
        QCOMPARE(banc.f().document().image().cols, 100);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("25.0 %"));
        porte->ouvrir();
        QTRY_VERIFY(essai::lectures_finies(banc.f().session()));
        // Two readings end but one outcome is signalled, and a width of 60 shows that it belongs
        // to the second request.
        QCOMPARE(issues.count(), 1);
        QCOMPARE(issues.front().front().toBool(), true);
        QCOMPARE(banc.f().document().image().cols, 60);
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("15.0 %"));
        // One pass for the first image and one for the last. The superseded image never reached
        // the analysis.
        QCOMPARE(banc.passes(), std::size_t{2});
    }

    // Fermer la fenêtre pendant une lecture : la lecture est arrêtée et attendue, son issue jamais signalée.
    void fermeture_pendant_une_lecture() {
        Banc banc;
        // This gate is never opened, so the reader can only end by being told to stop when the
        // window closes.
        essai::retenir_lectures(banc.f().session());
        QSignalSpy issues(&banc.f(), &AnalyseurMarquageApp::ouverture_image_terminee);
        banc.f().ouvrir_image(ecrire_image(banc.dossier, "b.png", 40));
        QVERIFY(banc.f().close());
        // Checked without a retry: the readers must already be finished when close() returns.
        QVERIFY(essai::lectures_finies(banc.f().session()));
        // Gives the event loop a moment, so that an outcome still queued would be delivered and
        // counted.
        QTest::qWait(20);
        QCOMPARE(issues.count(), 0);
        QVERIFY(!banc.f().a_une_image());
    }

    void temps_restant_dans_le_voile() {
        Banc banc;
        double maintenant = 100.0;
        // The session reads its time from this variable, in seconds, so the estimate does not
        // depend on the speed of the machine.
        banc.f().session().definir_horloge([&] { return maintenant; });
        banc.fabrique.fraction = 0.3;
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "a.png", 100)));
        // Three seconds have passed and 30 % is done. At that rate the whole takes 3 / 0.3 = 10 s,
        // which leaves 7. The bar counts in thousandths, hence 300.
        maintenant = 103.0;
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "DetailCalcul")->text(), QString("≈ 7 s restantes"));
        QCOMPARE(enfant<QLabel>(banc.f(), "EtapeAnalyse")->text(), QString("Filtrage…"));
        QCOMPARE(enfant<QProgressBar>(banc.f(), "barre_statut_progression")->value(), 300);
        banc.fabrique.porte->ouvrir();
        QTRY_VERIFY(!banc.f().analyse_en_cours());

        // Closed again before the relaunch, otherwise the second pass would run to its end before
        // its progress could be observed.
        banc.fabrique.porte->fermer();
        banc.fabrique.fraction = 0.85;
        maintenant = 200.0;
        banc.f().lancer_analyse();
        maintenant = 203.0;
        // The bar is waited for first, which proves the new progress has arrived. At 85 % after 3
        // s only about half a second would remain, and the label is expected to be empty.
        QTRY_COMPARE(enfant<QProgressBar>(banc.f(), "barre_statut_progression")->value(), 850);
        QCOMPARE(enfant<QLabel>(banc.f(), "DetailCalcul")->text(), QString());
    }

    void tableau_de_bord_data() {
        QTest::addColumn<double>("pourcentage");
        QTest::addColumn<QString>("attendu");
        // One decimal is kept even when it is zero, and a second one appears only when needed: 25
        // gives 25.0, 33.33 stays 33.33.
        QTest::newRow("25") << 25.0 << "25.0 %";
        QTest::newRow("7.1") << 7.1 << "7.1 %";
        QTest::newRow("33.33") << 33.33 << "33.33 %";
        QTest::newRow("12.5") << 12.5 << "12.5 %";
    }
    void tableau_de_bord() {
        QFETCH(double, pourcentage);
        QFETCH(QString, attendu);
        Banc banc;
        Valeur donnees = Valeur::objet_vide();
        donnees.definir("Aire Forme (px)", 1234567);
        donnees.definir("Aire Marquage (px)", 250);
        donnees.definir("% Marquage", pourcentage);
        donnees.definir("Pétales", 6);
        // Set before the image opens, because the pass uses the measures that the factory holds
        // when it is created.
        banc.fabrique.mesures = donnees;
        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), attendu);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_aire_tissu")->text(), QString("1 234 567 px²"));
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_aire_fils")->text(), QString("250 px²"));
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_petales")->text(), QString("6"));
        // The measures given here say nothing about extremities, so their card must say so instead
        // of showing a zero.
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_ext_nb")->text(), QString("Inactif"));
    }

    // La case des extrémités cochée à la souris : trois vues de plus, la vue choisie le reste,
    // les deux cartes remplies, « 150.0 px » compris.
    void extremites_au_tableau_de_bord() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("25.0 %"));
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_ext_long")->text(), QString("Inactif"));
        QComboBox* vues = enfant<QComboBox>(banc.f(), "combo_vue_principale");
        const int nb_vues = vues->count();
        // A view other than the default, so that its survival is visible when the list is refilled
        // with three more entries.
        vues->setCurrentText("Masque Tissu");
        banc.f().show();
        // La dernière section du panneau, « Extrémités ».
        QTest::mouseClick(banc.f().findChildren<SectionRepliable*>().back()->entete, Qt::LeftButton);
        QCheckBox* ext = enfant<QCheckBox>(banc.f(), "case_ext_active");
        // The click above unfolded the section. While folded, the box would be hidden and could
        // not be clicked the way a user does.
        QVERIFY(ext->isVisible());
        // Aims near the left edge, at the tick mark, because a click in the empty part of a wide
        // check box does not toggle it.
        QTest::mouseClick(ext, Qt::LeftButton, {}, QPoint(6, ext->height() / 2));
        QVERIFY(ext->isChecked());
        QTRY_COMPARE(banc.passes(), std::size_t(2));
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "carte_ext_long")->text(), QString("150.0 px"));
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_ext_nb")->text(), QString("4"));
        QCOMPARE(vues->count(), nb_vues + 3);
        QCOMPARE(vues->currentText(), QString("Masque Tissu"));
        // The length is divided by the scale in pixels per unit: 150 / 2 = 75, written with two
        // decimals.
        QCOMPARE(texte_longueur(150.0, 2.0, "µm"), QString("75.00 µm"));
    }

    void etiquette_de_zoom() {
        Banc banc;
        QCOMPARE(enfant<QLabel>(banc.f(), "ZoomValeur")->text(), QString("—"));
        banc.ouvrir_et_finir("a.png", 100);
        enfant<VisionneurInteractif>(banc.f(), "visionneur")->definir_zoom(0.125);
        // Halves round to the even neighbour: 12.5 becomes 12 here, while the 37.5 at the end of
        // this test becomes 38. Plain rounding up would give 13.
        QCOMPARE(enfant<QLabel>(banc.f(), "ZoomValeur")->text(), QString("12 %"));
        enfant<QAction>(banc.f(), "act_zoom_100")->trigger();
        QCOMPARE(enfant<QLabel>(banc.f(), "ZoomValeur")->text(), QString("100 %"));
        enfant<QAction>(banc.f(), "act_zoom_plus")->trigger();
        // One zoom step multiplies by 1.25, starting from the 100 % set just before.
        QCOMPARE(enfant<QLabel>(banc.f(), "ZoomValeur")->text(), QString("125 %"));
        QCOMPARE(texte_zoom(0.375), QString("38 %"));
    }

    void coordonnees_du_curseur() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        VisionneurInteractif* visionneur = enfant<VisionneurInteractif>(banc.f(), "visionneur");
        // The signal is emitted directly, so the label is tested without depending on the viewer's
        // geometry or zoom.
        emit visionneur->souris_deplacee(7, 5);
        QCOMPARE(enfant<QLabel>(banc.f(), "Coordonnees")->text(), QString("x 7  y 5  ·  RVB 1 2 3"));
        // Columns of a 100-pixel-wide image run from 0 to 99, so x = 100 is the first one outside
        // and the label must be emptied.
        emit visionneur->souris_deplacee(100, 5);
        QCOMPARE(enfant<QLabel>(banc.f(), "Coordonnees")->text(), QString());
    }

    // Détacher et rattacher plusieurs fois, par le bouton puis par la fermeture de la
    // fenêtre flottante : toujours un seul inspecteur, remis à sa place.
    void inspecteur_detache_et_rattache() {
        Banc banc;
        banc.f().show();
        InspecteurCouches* inspecteur = enfant<InspecteurCouches>(banc.f(), "panneau_inspecteur");
        QVERIFY(!inspecteur->btn_detacher->isEnabled());  // rien à détacher avant un résultat
        banc.ouvrir_et_finir("a.png", 100);
        // The first turn reattaches with the button, the second by closing the floating window.
        // Starting the second turn also proves that the first left the panel fit to be detached
        // again.
        for (int tour = 0; tour < 2; ++tour) {
            QTest::mouseClick(inspecteur->btn_detacher, Qt::LeftButton);
            QVERIFY(inspecteur->est_detache);
            QVERIFY(enfant<FenetreFlottante>(banc.f(), "fenetre_flottante")->isVisible());
            // The panel itself moves into the floating window; it is not a copy, so its state and
            // connections go with it.
            QCOMPARE(enfant<FenetreFlottante>(banc.f(), "fenetre_flottante")->centralWidget(), inspecteur);
            QCOMPARE(inspecteur->btn_detacher->text(), QString("↙ Intégrer"));
            if (tour == 0)
                QTest::mouseClick(inspecteur->btn_detacher, Qt::LeftButton);
            else
                enfant<FenetreFlottante>(banc.f(), "fenetre_flottante")->close();
            QVERIFY(!inspecteur->est_detache);
            QVERIFY(!enfant<FenetreFlottante>(banc.f(), "fenetre_flottante")->isVisible());
            // Exactly two widgets, with the panel back at index 1: neither a leftover placeholder
            // nor a panel put back on the wrong side would pass.
            QCOMPARE(enfant<QSplitter>(banc.f(), "splitter_droite")->count(), 2);
            QCOMPARE(enfant<QSplitter>(banc.f(), "splitter_droite")->widget(1), inspecteur);
            QVERIFY(inspecteur->isVisibleTo(&banc.f()));
        }
        QCOMPARE(banc.f().findChildren<InspecteurCouches*>().size(), 1);
    }

    void comparaison_avant_apres() {
        Banc banc;
        banc.f().show();
        banc.ouvrir_et_finir("a.png", 100);
        QVERIFY(!enfant<VisionneurInteractif>(banc.f(), "visionneur_avant")->isVisible());
        enfant<QAction>(banc.f(), "act_comparer")->trigger();
        QVERIFY(enfant<VisionneurInteractif>(banc.f(), "visionneur_avant")->isVisible());
        // The second viewer must receive its image when it is shown, without waiting for another
        // pass.
        QVERIFY(enfant<VisionneurInteractif>(banc.f(), "visionneur_avant")->a_une_image());
        QCOMPARE(enfant<VisionneurInteractif>(banc.f(), "visionneur")->pastille()->text(), VUE_APRES);
        enfant<QComboBox>(banc.f(), "combo_vue_principale")->setCurrentText("Masque Tissu");
        // The label on the viewer follows the chosen view while the comparison is open.
        QCOMPARE(enfant<VisionneurInteractif>(banc.f(), "visionneur")->pastille()->text(), QString("Masque Tissu"));
        enfant<QAction>(banc.f(), "act_comparer")->trigger();
        QVERIFY(!enfant<VisionneurInteractif>(banc.f(), "visionneur_avant")->isVisible());
    }

    // Une passe en échec : la boîte « Erreur d'analyse », les résultats précédents restent,
    // et la passe suivante repart de zéro.
    void passe_en_echec() {
        Banc banc;
        banc.ouvrir_et_finir("a.png", 100);
        VeilleBoites boites;
        banc.fabrique.echouer = true;
        banc.f().lancer_analyse();
        QTRY_VERIFY(!banc.f().analyse_en_cours());
        QCOMPARE(boites.vues.size(), 1);
        // Only the beginning and the end of the message are fixed, which leaves room for details
        // in between.
        QVERIFY(boites.vues.first().startsWith("Erreur d'analyse | L'analyse a échoué :\n"));
        QVERIFY(boites.vues.first().endsWith("panne d'essai"));
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("25.0 %"));
        banc.fabrique.echouer = false;
        banc.f().lancer_analyse();
        // lancer_analyse() creates the pass before returning, so its parameters can be read
        // without waiting. After a failure there are no previous ones.
        QVERIFY(!banc.fabrique.passes->back().dp.has_value());
    }

    // Une erreur qu'aucun code ne rattrape dans un slot de la fenêtre : le rapporteur de
    // plantage la reçoit et la fenêtre continue de travailler.
    void erreur_non_geree_dans_un_slot() {
        installer_crash_reporter([](const QString& rapport) { rapports_de_plantage << rapport; });
        Banc banc;
        // The exception is thrown from the event loop, which the QTRY just below keeps running,
        // and so outside any try block of the test.
        QTimer::singleShot(0, &banc.f(), [] { throw std::runtime_error("slot en panne"); });
        QTRY_COMPARE(rapports_de_plantage.size(), 1);
        QVERIFY(rapports_de_plantage.first().contains("slot en panne"));
        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("25.0 %"));
    }

    // Projet de la ligne de commande : ouvert une demi-seconde après la construction.
    void projet_de_la_ligne_de_commande() {
        QTemporaryDir dossier;
        const QString chemin = dossier.filePath("essai.abx");
        Projet projet;
        // cv::Mat takes rows first, so this image is 60 wide and 48 high. That width gives the
        // 15.0 % expected at the end.
        projet.image = cv::Mat(48, 60, CV_8UC3, cv::Scalar(10, 20, 30));
        projet.masque = cv::Mat(48, 60, CV_8UC1, cv::Scalar(255));
        projet.parametres.fils = 77;
        // Written before the window is built, because the path is handed to its constructor.
        sauvegarder_projet(chemin.toStdString(), projet);

        Banc banc(chemin);
        banc.fabrique.porte->ouvrir();
        // Construction alone must not open the project; the opening is deferred to the event loop.
        QVERIFY(!banc.f().a_une_image());
        QTRY_VERIFY(banc.f().a_une_image());
        QCOMPARE(enfant<SliderControle>(banc.f(), "controle_fils")->value(), 77);
        QCOMPARE(banc.f().projet_ouvert().value_or(QString()), chemin);
        QTRY_COMPARE(enfant<QLabel>(banc.f(), "carte_pct")->text(), QString("15.0 %"));
        QVERIFY(banc.f().toasts().messages().contains("Projet ouvert : essai.abx"));
    }

    void chemin_absent_ignore_en_silence() {
        QTemporaryDir dossier;
        Banc banc(dossier.filePath("absent.abx"));
        // Waits beyond the deferred opening. Checked any earlier, the assertions below would hold
        // even if the missing file did raise a message.
        QTest::qWait(DELAI_OUVERTURE_CLI_MS + 200);
        QVERIFY(!banc.f().a_une_image());
        QVERIFY(banc.f().toasts().messages().isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

// L'application protégée du programme : une exception qui s'échappe d'un slot va au rapporteur.
int main(int argc, char** argv) {
    // Built before the tests because widgets need an application object. The slot-failure test
    // also depends on this class: with a plain QApplication the exception would not reach the
    // reporter.
    ApplicationProtegee application(argc, argv);
    TestFenetre essais;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&essais, argc, argv);
}
#include "test_fenetre.moc"
