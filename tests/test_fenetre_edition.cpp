// Édition dans la vraie fenêtre principale, menée à la souris et au clavier (les règles du
// document lui-même sont essayées dans test_document_analyse) : curseurs
// glissés puis validés en une étape, coups de gomme (une étape par trait, passes qui se
// suivent sans file, bords de l'image), centre placé à la main et ramené dans l'image,
// échelle, annuler et rétablir, limite de l'historique.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QtTest>

#include <functional>

#include "banc_fenetre.h"
#include "documents/projet.h"
#include "ui/historique.h"
#include "ui/widgets.h"

using namespace dalvexor;
using essai::enfant;
using essai::appuyer;
using essai::Banc;
using essai::cliquer_outil;
using essai::ecran;
using essai::glisser;
using essai::relacher;
using essai::repondre;

namespace {

constexpr int LARGEUR = 300;
constexpr int HAUTEUR = 200;

// Fenêtre montrée, active (les raccourcis en dépendent), image ouverte et première passe finie.
void preparer(Banc& banc) {
    QVERIFY(essai::montrer_active(banc.f()));
    banc.ouvrir_et_finir("tissu.png", LARGEUR, HAUTEUR);
}

using essai::touche;

// Centre de la poignée du curseur, selon le style en place.
QPoint poignee(QSlider* curseur) {
    QStyleOptionSlider option;
    option.initFrom(curseur);
    option.orientation = curseur->orientation();
    option.minimum = curseur->minimum();
    option.maximum = curseur->maximum();
    option.sliderPosition = curseur->sliderPosition();
    option.sliderValue = curseur->value();
    option.singleStep = curseur->singleStep();
    option.pageStep = curseur->pageStep();
    option.subControls = QStyle::SC_All;
    return curseur->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, curseur).center();
}

cv::Mat masque_de(const CommandeEtat* commande, bool apres) {
    const Etat& etat = apres ? commande->apres() : commande->avant();
    return etat.masque_exclusion ? *etat.masque_exclusion : cv::Mat();
}

const CommandeEtat* sommet(AnalyseurMarquageApp& f) {
    return dynamic_cast<const CommandeEtat*>(f.document().pile().command(f.document().pile().index() - 1));
}

}  // namespace

class TestFenetreEdition : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Deux secondes de glissement (horloge du document avancée à chaque pas) : ni passe ni
    // étape pendant, puis une étape et une passe avec la dernière valeur.
    void curseur_glisse_deux_secondes() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        double heure = 0.0;
        f.document().definir_horloge([&heure] { return heure; });
        QSlider* curseur = enfant<SliderControle>(f, "controle_fils")->slider;
        // Heure du dernier changement de valeur : tous les pas de la souris n'en font pas un.
        double dernier_changement = -1.0;
        QObject::connect(curseur, &QSlider::valueChanged, curseur,
                         [&heure, &dernier_changement] { dernier_changement = heure; });
        const QPoint depart = poignee(curseur);
        QTest::mousePress(curseur, Qt::LeftButton, {}, depart);
        for (int pas = 1; pas <= 20; ++pas) {
            QTest::mouseMove(curseur, depart + QPoint(pas * 3, 0));
            heure += 0.1;
            f.document().verifier_echeance();
            QVERIFY(f.session().timer_analyse().isActive());
            QCOMPARE(banc.passes(), std::size_t(1));
            QCOMPARE(f.document().pile().count(), 0);
        }
        QTest::mouseRelease(curseur, Qt::LeftButton, {}, depart + QPoint(60, 0));
        const int valeur = enfant<SliderControle>(f, "controle_fils")->value();
        QVERIFY(valeur > PARAMS_DEFAUT.fils);
        QVERIFY(f.windowTitle().endsWith("*"));
        QVERIFY(enfant<QAction>(f, "action_annuler")->isEnabled());
        QVERIFY(dernier_changement > 1.0);
        heure = dernier_changement + DELAI_VALIDATION_MS / 1000.0 - 0.01;
        f.document().verifier_echeance();
        QCOMPARE(f.document().pile().count(), 0);

        heure = dernier_changement + DELAI_VALIDATION_MS / 1000.0;
        f.document().verifier_echeance();
        QCOMPARE(f.document().pile().count(), 1);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Réglage « Sensibilité marquage »"));
        QTRY_COMPARE(banc.passes(), std::size_t(2));
        QCOMPARE(banc.fabrique.passes->back().params.fils, valeur);
        QTRY_VERIFY(!f.analyse_en_cours());
        QCOMPARE(banc.passes(), std::size_t(2));
        QCOMPARE(f.document().pile().count(), 1);
    }

    // Deux curseurs touchés à moins de 500 ms d'intervalle : une seule étape pour les deux.
    void deux_curseurs_une_etape() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        QTest::keyClick(enfant<SliderControle>(f, "controle_fils")->slider, Qt::Key_Right);
        QTest::keyClick(enfant<SliderControle>(f, "controle_tulipe")->slider, Qt::Key_Right);
        QTRY_COMPARE(f.document().pile().count(), 1);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Réglages multiples"));
        QCOMPARE(sommet(f)->apres().parametres.fils, PARAMS_DEFAUT.fils + 1);
        QCOMPARE(sommet(f)->apres().parametres.tulipe, PARAMS_DEFAUT.tulipe + 1);
    }

    // Ctrl+Z avant la validation : le déplacement devient l'étape annulée, le curseur revient
    // sans armer de minuterie et une passe part aussitôt.
    void annuler_juste_apres_un_curseur() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        QTest::keyClick(enfant<SliderControle>(f, "controle_fils")->slider, Qt::Key_Right);
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->value(), PARAMS_DEFAUT.fils + 1);
        QCOMPARE(f.document().pile().count(), 0);
        touche(f, QKeySequence("Ctrl+Z"));
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->value(), PARAMS_DEFAUT.fils);
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->spin_valeur->value(), PARAMS_DEFAUT.fils);
        QCOMPARE(f.document().pile().count(), 1);
        QVERIFY(!f.document().pile().canUndo());
        QVERIFY(!f.document().validation_en_attente());
        QVERIFY(!f.session().timer_analyse().isActive());
        QCOMPARE(banc.passes(), std::size_t(2));
        QCOMPARE(banc.fabrique.passes->back().params.fils, PARAMS_DEFAUT.fils);
        QVERIFY(!enfant<QAction>(f, "action_annuler")->isEnabled());
        QVERIFY(enfant<QAction>(f, "action_retablir")->isEnabled());
        QCOMPARE(enfant<QAction>(f, "action_retablir")->text(), QString("Rétablir Réglage « Sensibilité marquage »"));
        QVERIFY(!f.windowTitle().endsWith("*"));
    }

    // Un trait de plus de 500 ms : les passes se suivent avec le dernier masque (jamais de
    // file), une seule étape « Gomme » au relâchement ; annuler puis rétablir par chaque raccourci.
    void trait_de_gomme_une_etape_data() {
        QTest::addColumn<QString>("retablir");
        QTest::newRow("Ctrl+Y") << "Ctrl+Y";
        QTest::newRow("Ctrl+Shift+Z") << "Ctrl+Shift+Z";
    }
    void trait_de_gomme_une_etape() {
        QFETCH(QString, retablir);
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        QCOMPARE(enfant<QLabel>(f, "label_taille_gomme")->text(), QString("40 px"));
        QVERIFY(!enfant<QSlider>(f, "slider_gomme")->isEnabled());
        cliquer_outil(f, "act_gomme");
        QVERIFY(enfant<QAction>(f, "act_gomme")->isChecked());
        QVERIFY(enfant<QSlider>(f, "slider_gomme")->isEnabled());
        f.zoom_100();
        double heure = 0.0;
        f.document().definir_horloge([&heure] { return heure; });
        const auto attendre_le_delai = [&heure, &f] {
            heure += DELAI_VALIDATION_MS / 1000.0 + 0.1;
            f.document().verifier_echeance();
        };

        banc.fabrique.porte->fermer();
        appuyer(f, 60, 100);
        QCOMPARE(banc.passes(), std::size_t(2));
        attendre_le_delai();
        glisser(f, 150, 100);
        attendre_le_delai();
        glisser(f, 240, 100);
        attendre_le_delai();
        QCOMPARE(f.document().pile().count(), 0);
        QVERIFY(f.windowTitle().endsWith("*"));
        QCOMPARE(banc.passes(), std::size_t(2));
        QVERIFY(f.session().en_attente());
        relacher(f, 240, 100);
        QCOMPARE(f.document().pile().count(), 1);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Gomme"));

        banc.fabrique.porte->ouvrir();
        QTRY_VERIFY(!f.analyse_en_cours());
        QCOMPARE(banc.passes(), std::size_t(3));
        QCOMPARE(banc.fabrique.passes->back().params.gomme_id, f.document().gomme_id());
        // Disques de rayon 40 au départ, à chaque point du trait.
        for (const int x : {60, 150, 240}) {
            QCOMPARE(int(f.document().masque().at<uchar>(100, x)), 0);
            QCOMPARE(int(f.document().masque().at<uchar>(100 + 38, x)), 0);
            QCOMPARE(int(f.document().masque().at<uchar>(100 + 42, x)), 255);
        }
        const cv::Mat apres = f.document().masque().clone();

        touche(f, QKeySequence("Ctrl+Z"));
        QCOMPARE(cv::countNonZero(f.document().masque()), LARGEUR * HAUTEUR);
        QCOMPARE(enfant<QAction>(f, "action_retablir")->text(), QString("Rétablir Gomme"));
        touche(f, QKeySequence(retablir));
        QCOMPARE(cv::countNonZero(f.document().masque() != apres), 0);
        QVERIFY(enfant<QAction>(f, "action_annuler")->isEnabled());
        QVERIFY(!enfant<QAction>(f, "action_retablir")->isEnabled());
    }

    // Peindre après une annulation ne touche ni l'instantané que « Rétablir » ramènerait,
    // ni celui qui vient d'être restauré.
    void gomme_apres_annulation() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        cliquer_outil(f, "act_gomme");
        f.zoom_100();
        appuyer(f, 60, 60);
        relacher(f, 60, 60);
        touche(f, QKeySequence("Ctrl+Z"));
        const CommandeEtat* commande =
            dynamic_cast<const CommandeEtat*>(f.document().pile().command(0));
        QVERIFY(commande != nullptr);
        const cv::Mat retabli = masque_de(commande, true).clone();

        appuyer(f, 200, 150);
        QCOMPARE(int(f.document().masque().at<uchar>(150, 200)), 0);
        QCOMPARE(cv::countNonZero(masque_de(commande, true) != retabli), 0);
        QCOMPARE(int(masque_de(commande, true).at<uchar>(150, 200)), 255);
        QCOMPARE(cv::countNonZero(masque_de(commande, false)), LARGEUR * HAUTEUR);
        relacher(f, 200, 150);
        QCOMPARE(f.document().pile().count(), 1);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Gomme"));
        QVERIFY(!f.document().pile().canRedo());
    }

    // Appui de gomme près du bord droit, rayon 5 : au-delà de W + rayon rien ne se passe ;
    // à W + rayon aucun pixel ne change mais le compteur avance et une passe part.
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
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        cliquer_outil(f, "act_gomme");
        QTest::keyClick(enfant<QSlider>(f, "slider_gomme"), Qt::Key_Home);
        QCOMPARE(enfant<QLabel>(f, "label_taille_gomme")->text(), QString("5 px"));
        f.zoom_100();
        QSignalSpy gestes(enfant<VisionneurInteractif>(f, "visionneur"), &VisionneurInteractif::action_gomme);
        const std::int64_t compteur = f.document().gomme_id();

        appuyer(f, LARGEUR + decalage, 100);
        QCOMPARE(gestes.count(), 1);
        QCOMPARE(gestes.first().at(0).toInt(), LARGEUR + decalage);
        QCOMPARE(gestes.first().at(2).toInt(), 5);
        QCOMPARE(f.document().gomme_id(), compteur + (compte ? 1 : 0));
        QCOMPARE(banc.passes(), std::size_t(compte ? 2 : 1));
        QCOMPARE(cv::countNonZero(f.document().masque()) < LARGEUR * HAUTEUR, peint);
        relacher(f, LARGEUR + decalage, 100);
        QCOMPARE(f.document().pile().count(), peint ? 1 : 0);
    }

    // Clic en mode « CENTRE » : le centre est ramené dans l'image, une étape ; « Centre auto »
    // le retire en une autre étape.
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
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        cliquer_outil(f, "act_centre");
        QVERIFY(enfant<QAction>(f, "act_centre")->isChecked());
        QVERIFY(!enfant<QSlider>(f, "slider_gomme")->isEnabled());
        f.zoom_100();
        QWidget* image = enfant<VisionneurInteractif>(f, "visionneur")->viewport();
        QTest::mouseClick(image, Qt::LeftButton, {}, ecran(f, clic.x(), clic.y()));
        QVERIFY(f.document().centre_manuel().has_value());
        QCOMPARE(QPoint(f.document().centre_manuel()->x, f.document().centre_manuel()->y), centre);
        QCOMPARE(f.document().pile().count(), 1);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Placement du centre"));
        QTRY_COMPARE(banc.passes(), std::size_t(2));

        cliquer_outil(f, "act_centre_auto");
        QVERIFY(!f.document().centre_manuel().has_value());
        QCOMPARE(f.document().pile().count(), 2);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Centre automatique"));
    }

    // La 21e étape fait tomber la plus ancienne : 20 annulations ramènent au premier clic.
    void vingt_et_unieme_etape() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        cliquer_outil(f, "act_centre");
        f.zoom_100();
        QWidget* image = enfant<VisionneurInteractif>(f, "visionneur")->viewport();
        for (int i = 0; i < LIMITE_HISTORIQUE + 1; ++i)
            QTest::mouseClick(image, Qt::LeftButton, {}, ecran(f, 10 + i, 20));
        QCOMPARE(f.document().pile().count(), LIMITE_HISTORIQUE);
        for (int i = 0; i < LIMITE_HISTORIQUE; ++i) touche(f, QKeySequence("Ctrl+Z"));
        QVERIFY(!f.document().pile().canUndo());
        QVERIFY(!enfant<QAction>(f, "action_annuler")->isEnabled());
        QVERIFY(f.document().centre_manuel().has_value());
        QCOMPARE(QPoint(f.document().centre_manuel()->x, f.document().centre_manuel()->y), QPoint(10, 20));
    }

    // « Réparer » : « Non, annuler » laisse tout ; « Oui, effacer » rend un masque plein en une étape.
    void reparer_la_gomme() {
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        cliquer_outil(f, "act_gomme");
        f.zoom_100();
        appuyer(f, 100, 100);
        relacher(f, 100, 100);
        QCOMPARE(f.document().pile().count(), 1);
        for (const char* reponse : {"Non, annuler", "Oui, effacer"}) {
            QString question;
            repondre<QMessageBox>([&question, reponse](QMessageBox* boite) {
                question = boite->windowTitle() + " | " + boite->text();
                for (QAbstractButton* bouton : boite->buttons())
                    if (bouton->text() == QString::fromUtf8(reponse)) bouton->click();
            });
            cliquer_outil(f, "act_reparer_gomme");
            QCOMPARE(question, QString("Confirmation | Voulez-vous vraiment effacer tous vos coups de gomme ?"));
        }
        QCOMPARE(cv::countNonZero(f.document().masque()), LARGEUR * HAUTEUR);
        QCOMPARE(f.document().pile().count(), 2);
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Gomme"));
    }

    // La boîte d'échelle confirmée telle quelle ne pousse aucune étape ; une unité choisie
    // devient une étape et le tableau de bord la suit.
    void echelle_data() {
        QTest::addColumn<double>("px");
        QTest::addColumn<QString>("unite");
        QTest::addColumn<int>("etapes");
        QTest::addColumn<QString>("aire");
        QTest::newRow("inchangée") << 1.0 << "px" << 0 << QString("1 000 px²");
        QTest::newRow("2 px par µm") << 2.0 << "µm" << 1 << QString("250.00 µm²");
    }
    void echelle() {
        QFETCH(double, px);
        QFETCH(QString, unite);
        QFETCH(int, etapes);
        QFETCH(QString, aire);
        Banc banc;
        preparer(banc);
        AnalyseurMarquageApp& f = banc.f();
        repondre<BoiteEchelle>([&](BoiteEchelle* boite) {
            boite->spin_px->setValue(px);
            boite->combo_unite->setCurrentText(unite);
            auto* boutons = boite->findChild<QDialogButtonBox*>();
            QTest::mouseClick(boutons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        enfant<QAction>(f, "act_echelle")->trigger();
        QCOMPARE(f.document().pile().count(), etapes);
        QCOMPARE(QString::fromStdString(f.document().echelle().unite), unite);
        QCOMPARE(enfant<QLabel>(f, "carte_aire_tissu")->text(), aire);
        QCOMPARE(banc.passes(), std::size_t(1));
        if (etapes == 0) return;
        QCOMPARE(enfant<QAction>(f, "action_annuler")->text(), QString("Annuler Changement d'échelle"));
        touche(f, QKeySequence("Ctrl+Z"));
        QCOMPARE(QString::fromStdString(f.document().echelle().unite), QString("px"));
        QCOMPARE(enfant<QLabel>(f, "carte_aire_tissu")->text(), QString("1 000 px²"));
    }

    // Un projet peut porter une échelle plus fine que ce que la boîte montre, et une unité
    // qu'elle ne propose pas : confirmée sans rien changer, la boîte les laisse telles quelles.
    void echelle_de_projet_confirmee_telle_quelle() {
        Banc banc;
        const QString chemin = banc.dossier.filePath("fin.abx");
        Projet projet;
        projet.image = cv::Mat(HAUTEUR, LARGEUR, CV_8UC3, cv::Scalar(10, 20, 30));
        projet.masque = cv::Mat(HAUTEUR, LARGEUR, CV_8UC1, cv::Scalar(255));
        projet.echelle = Echelle{12.345, 1.0, "pouce"};
        sauvegarder_projet(chemin.toStdString(), projet);
        banc.fabrique.porte->ouvrir();
        QVERIFY(essai::ouvrir_projet(banc.f(), chemin));
        QTRY_VERIFY(!banc.f().analyse_en_cours());

        double montre = 0.0;
        repondre<BoiteEchelle>([&montre](BoiteEchelle* boite) {
            montre = boite->spin_px->value();
            boite->accept();
        });
        enfant<QAction>(banc.f(), "act_echelle")->trigger();
        QCOMPARE(montre, 12.3);
        QCOMPARE(banc.f().document().echelle().px_ref, 12.345);
        QCOMPARE(QString::fromStdString(banc.f().document().echelle().unite), QString("pouce"));
        QCOMPARE(banc.f().document().pile().count(), 0);
    }
};

QTEST_MAIN(TestFenetreEdition)
#include "test_fenetre_edition.moc"
