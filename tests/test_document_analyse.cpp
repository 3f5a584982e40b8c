// Le document d'analyse sans fenêtre : validation en une étape après la fin des changements
// (horloge avancée par l'essai, jamais d'attente), traits de gomme validés entiers, bords de
// l'image, centre ramené dans l'image, annuler et rétablir, limite de l'historique, ouverture.
#include <QSignalSpy>
#include <QtTest>

#include <limits>

#include "ui/document_analyse.h"

using namespace dalvexor;

namespace {

constexpr int LARGEUR = 300;
constexpr int HAUTEUR = 200;
constexpr double DELAI_S = DELAI_VALIDATION_MS / 1000.0;

// Un document sur une image neuve, à l'heure d'une horloge que l'essai avance.
struct Banc {
    double heure = 100.0;
    DocumentAnalyse document;
    Banc() {
        document.definir_horloge([this] { return heure; });
        document.prendre_image(cv::Mat(HAUTEUR, LARGEUR, CV_8UC3, cv::Scalar(10, 20, 30)));
    }
    // Avance l'horloge puis laisse le document lire l'échéance.
    void avancer(double secondes) {
        heure += secondes;
        document.verifier_echeance();
    }
    int etapes() const { return document.pile().count(); }
    QString sommet() const { return document.pile().undoText(); }
};

}  // namespace

class TestDocumentAnalyse : public QObject {
    Q_OBJECT
private slots:
    // Vingt changements d'un réglage à 100 ms d'intervalle (deux secondes) : aucune étape
    // pendant, une seule quand rien n'a changé pendant le délai, pas avant.
    void changements_continus_une_etape() {
        Banc banc;
        ParamsUI p = PARAMS_DEFAUT;
        for (int pas = 1; pas <= 20; ++pas) {
            p.fils = PARAMS_DEFAUT.fils + pas;
            banc.document.modifier_parametres(p);
            QVERIFY(banc.document.modifie());
            banc.avancer(0.1);
            QCOMPARE(banc.etapes(), 0);
            QVERIFY(banc.document.validation_en_attente());
        }
        banc.avancer(DELAI_S - 0.1 - 0.001);
        QCOMPARE(banc.etapes(), 0);
        banc.avancer(0.001);
        QCOMPARE(banc.etapes(), 1);
        QVERIFY(!banc.document.validation_en_attente());
        QCOMPARE(banc.sommet(), QString("Réglage « Sensibilité marquage »"));
        QCOMPARE(banc.document.etat_valide()->parametres.fils, PARAMS_DEFAUT.fils + 20);
        banc.avancer(10.0);
        QCOMPARE(banc.etapes(), 1);
    }

    // Deux réglages dans le délai : une étape pour les deux ; sans image, rien n'attend.
    void deux_reglages_une_etape() {
        Banc banc;
        ParamsUI p = PARAMS_DEFAUT;
        p.fils += 1;
        banc.document.modifier_parametres(p);
        banc.avancer(0.3);
        p.tulipe += 1;
        banc.document.modifier_parametres(p);
        banc.avancer(0.3);
        QCOMPARE(banc.etapes(), 0);
        banc.avancer(0.3);
        QCOMPARE(banc.etapes(), 1);
        QCOMPARE(banc.sommet(), QString("Réglages multiples"));

        DocumentAnalyse vide;
        vide.modifier_parametres(p);
        QVERIFY(!vide.validation_en_attente());
        QVERIFY(!vide.modifie());
        QCOMPARE(vide.parametres(), p);
    }

    // Un trait plus long que le délai reste une seule étape, validée au relâchement ;
    // annuler rend le masque plein, rétablir le trait.
    void trait_plus_long_que_le_delai() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        for (const int x : {60, 150, 240}) {
            QVERIFY(d.appliquer_gomme(x, 100, 40));
            banc.avancer(DELAI_S + 0.1);
            QCOMPARE(banc.etapes(), 0);
            QVERIFY(d.trait_en_cours());
            QVERIFY(d.modifie());
        }
        QCOMPARE(d.gomme_id(), 3);
        d.terminer_trait();
        QCOMPARE(banc.etapes(), 1);
        QCOMPARE(banc.sommet(), QString("Gomme"));
        QVERIFY(!d.validation_en_attente());
        for (const int x : {60, 150, 240}) {
            QCOMPARE(int(d.masque().at<uchar>(100, x)), 0);
            QCOMPARE(int(d.masque().at<uchar>(100 + 38, x)), 0);
            QCOMPARE(int(d.masque().at<uchar>(100 + 42, x)), 255);
        }
        const cv::Mat apres = d.masque().clone();
        QSignalSpy restaurations(&d, &DocumentAnalyse::etat_restaure);
        d.annuler();
        QCOMPARE(cv::countNonZero(d.masque()), LARGEUR * HAUTEUR);
        d.retablir();
        QCOMPARE(cv::countNonZero(d.masque() != apres), 0);
        QCOMPARE(restaurations.count(), 2);
        QCOMPARE(d.gomme_id(), 5);  // chaque instantané montré compte comme un nouveau masque
    }

    // Peindre après une annulation ne touche ni l'instantané que « Rétablir » ramènerait,
    // ni celui qui vient d'être restauré ; le nouveau trait remplace l'étape annulée.
    void gomme_apres_annulation() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        d.appliquer_gomme(60, 60, 40);
        d.terminer_trait();
        d.annuler();
        const auto* commande = dynamic_cast<const CommandeEtat*>(d.pile().command(0));
        QVERIFY(commande != nullptr);
        const cv::Mat retabli = commande->apres().masque_exclusion->clone();
        d.appliquer_gomme(200, 150, 40);
        QCOMPARE(int(d.masque().at<uchar>(150, 200)), 0);
        QCOMPARE(cv::countNonZero(*commande->apres().masque_exclusion != retabli), 0);
        QCOMPARE(cv::countNonZero(*commande->avant().masque_exclusion), LARGEUR * HAUTEUR);
        d.terminer_trait();
        QCOMPARE(banc.etapes(), 1);
        QVERIFY(!d.pile().canRedo());
    }


    // Le masque d'une passe lancée (et des vues qu'elle fera) garde les pixels qu'il avait
    // au lancement, trait après trait ; sans passe ni instantané qui le tienne encore, la
    // gomme peint dans ses propres pixels, sans nouvelle copie.
    void masque_de_la_passe_jamais_peint() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        const std::optional<EntreePasse> premiere = d.entree_passe("essai");
        QVERIFY(premiere.has_value());
        d.appliquer_gomme(60, 60, 40);
        const std::optional<EntreePasse> pendant = d.entree_passe("essai");
        d.appliquer_gomme(200, 150, 40);
        QCOMPARE(cv::countNonZero(premiere->masque), LARGEUR * HAUTEUR);
        QCOMPARE(int(pendant->masque.at<uchar>(60, 60)), 0);
        QCOMPARE(int(pendant->masque.at<uchar>(150, 200)), 255);
        QCOMPARE(int(d.masque().at<uchar>(150, 200)), 0);
        const uchar* pixels = d.masque().data;
        d.appliquer_gomme(100, 100, 5);
        QCOMPARE(d.masque().data, pixels);
    }
    // Près du bord droit, rayon 5 : au-delà de W + rayon rien ne se passe ; à W + rayon aucun
    // pixel ne change mais le compteur avance ; en deçà, le disque peint.
    void gomme_au_bord_droit_data() {
        QTest::addColumn<int>("decalage");  // x = W + decalage
        QTest::addColumn<bool>("compte");
        QTest::addColumn<bool>("peint");
        QTest::newRow("W + rayon + 1") << 6 << false << false;
        QTest::newRow("W + rayon") << 5 << true << false;
        QTest::newRow("W + rayon - 1") << 4 << true << true;
    }
    void gomme_au_bord_droit() {
        QFETCH(int, decalage);
        QFETCH(bool, compte);
        QFETCH(bool, peint);
        Banc banc;
        DocumentAnalyse& d = banc.document;
        QCOMPARE(d.appliquer_gomme(LARGEUR + decalage, 100, 5), compte);
        QCOMPARE(d.gomme_id(), compte ? 1 : 0);
        QCOMPARE(cv::countNonZero(d.masque()) < LARGEUR * HAUTEUR, peint);
        d.terminer_trait();
        QCOMPARE(banc.etapes(), peint ? 1 : 0);
    }

    // Des points extrêmes ne débordent pas le calcul de la garde.
    void gomme_aux_limites_des_entiers() {
        Banc banc;
        constexpr int MAX = std::numeric_limits<int>::max();
        constexpr int MIN = std::numeric_limits<int>::min();
        QVERIFY(!banc.document.appliquer_gomme(MAX, 0, 5));
        QVERIFY(!banc.document.appliquer_gomme(MIN, 5, 3));
        QVERIFY(!banc.document.appliquer_gomme(0, MIN, MAX));
        QCOMPARE(banc.document.gomme_id(), 0);
    }

    void centre_ramene_dans_l_image_data() {
        QTest::addColumn<QPoint>("clic");
        QTest::addColumn<QPoint>("centre");
        QTest::newRow("(-5, H + 10)") << QPoint(-5, HAUTEUR + 10) << QPoint(0, HAUTEUR - 1);
        QTest::newRow("(W + 3, -2)") << QPoint(LARGEUR + 3, -2) << QPoint(LARGEUR - 1, 0);
        QTest::newRow("dans l'image") << QPoint(120, 80) << QPoint(120, 80);
    }
    void centre_ramene_dans_l_image() {
        QFETCH(QPoint, clic);
        QFETCH(QPoint, centre);
        Banc banc;
        DocumentAnalyse& d = banc.document;
        QVERIFY(d.definir_centre(clic.x(), clic.y()));
        QCOMPARE(QPoint(d.centre_manuel()->x, d.centre_manuel()->y), centre);
        QCOMPARE(banc.sommet(), QString("Placement du centre"));
        d.retirer_centre();
        QVERIFY(!d.centre_manuel());
        QCOMPARE(banc.etapes(), 2);
        QCOMPARE(banc.sommet(), QString("Centre automatique"));
        QVERIFY(!DocumentAnalyse().definir_centre(1, 1));
    }

    // Une commande ponctuelle pendant qu'un réglage attend : deux étapes, le réglage d'abord.
    void commande_ponctuelle_valide_ce_qui_attend() {
        Banc banc;
        ParamsUI p = PARAMS_DEFAUT;
        p.contraste += 3;
        banc.document.modifier_parametres(p);
        banc.document.changer_echelle(Echelle{2.0, 1.0, "µm"});
        QCOMPARE(banc.etapes(), 2);
        QCOMPARE(banc.document.pile().text(0), QString("Réglage « Contraste »"));
        QCOMPARE(banc.sommet(), QString("Changement d'échelle"));
        banc.document.changer_echelle(Echelle{2.0, 1.0, "µm"});
        QCOMPARE(banc.etapes(), 2);
        banc.document.remplacer_parametres(PARAMS_DEFAUT);
        QCOMPARE(banc.etapes(), 3);
        QCOMPARE(banc.document.parametres(), PARAMS_DEFAUT);
        QCOMPARE(banc.document.echelle(), (Echelle{2.0, 1.0, "µm"}));
    }

    // « Annuler » avant l'échéance : la modification devient l'étape annulée, plus rien n'attend.
    void annuler_avant_l_echeance() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        ParamsUI p = PARAMS_DEFAUT;
        p.fils += 1;
        d.modifier_parametres(p);
        QVERIFY(d.annulation_possible());
        QSignalSpy restaurations(&d, &DocumentAnalyse::etat_restaure);
        d.annuler();
        QCOMPARE(restaurations.count(), 1);
        QCOMPARE(d.parametres(), PARAMS_DEFAUT);
        QCOMPARE(banc.etapes(), 1);
        QVERIFY(!d.pile().canUndo());
        QVERIFY(d.pile().canRedo());
        QVERIFY(!d.validation_en_attente());
        QVERIFY(!d.annulation_possible());
        QVERIFY(!d.modifie());
        banc.avancer(10.0);
        QCOMPARE(banc.etapes(), 1);
    }

    // La 21e étape fait tomber la plus ancienne : 20 annulations ramènent au premier centre.
    void vingt_et_unieme_etape() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        for (int i = 0; i < LIMITE_HISTORIQUE + 1; ++i) d.definir_centre(10 + i, 20);
        QCOMPARE(banc.etapes(), LIMITE_HISTORIQUE);
        for (int i = 0; i < LIMITE_HISTORIQUE; ++i) d.annuler();
        QVERIFY(!d.pile().canUndo());
        QCOMPARE(QPoint(d.centre_manuel()->x, d.centre_manuel()->y), QPoint(10, 20));
    }

    // Nouvelle image : historique neuf et propre, masque plein, centre oublié, compteur à
    // zéro ; l'échelle et les réglages restent. Un projet apporte les siens, compteur avancé.
    void ouverture_image_puis_projet() {
        Banc banc;
        DocumentAnalyse& d = banc.document;
        ParamsUI p = PARAMS_DEFAUT;
        p.flou += 2;
        d.remplacer_parametres(p);
        d.changer_echelle(Echelle{4.0, 1.0, "nm"});
        d.definir_centre(5, 6);
        d.appliquer_gomme(10, 10, 5);
        QVERIFY(d.modifie());
        d.prendre_image(cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
        QCOMPARE(banc.etapes(), 0);
        QVERIFY(!d.modifie());
        QVERIFY(!d.trait_en_cours());
        QCOMPARE(cv::countNonZero(d.masque()), 40 * 30);
        QVERIFY(!d.centre_manuel());
        QCOMPARE(d.gomme_id(), 0);
        QCOMPARE(d.parametres(), p);
        QCOMPARE(d.echelle(), (Echelle{4.0, 1.0, "nm"}));
        const std::optional<EntreePasse> passe = d.entree_passe("a.png");
        QVERIFY(passe);
        QCOMPARE(passe->params.flou, p.flou);
        QCOMPARE(passe->nom_image, std::string("a.png"));

        Projet projet;
        projet.image = cv::Mat(20, 25, CV_8UC3, cv::Scalar(7, 8, 9));
        projet.masque = cv::Mat(20, 25, CV_8UC1, cv::Scalar(255));
        projet.masque.at<uchar>(3, 4) = 0;
        projet.centre_manuel = cv::Point(2, 3);
        projet.echelle = Echelle{12.345, 1.0, "pouce"};
        d.prendre_projet(projet);
        QCOMPARE(d.gomme_id(), 1);
        QCOMPARE(d.parametres(), projet.parametres);
        QCOMPARE(d.echelle(), projet.echelle);
        QCOMPARE(int(d.masque().at<uchar>(3, 4)), 0);
        QCOMPARE(d.etat_valide()->centre_manuel, projet.centre_manuel);
        QVERIFY(!d.modifie());
        QVERIFY(!DocumentAnalyse().entree_passe("x"));
    }
};

QTEST_MAIN(TestDocumentAnalyse)
#include "test_document_analyse.moc"
