// La vraie fenêtre avant et autour de la première image : rien de mesuré ne s'affiche avant
// une mesure, fichiers déposés ouverts comme par le menu, boîtes de fichiers rouvertes dans
// le dernier dossier de leur genre, réglages remis à leur défaut en une étape, résultat
// douteux signalé, bulles des réglages.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUndoStack>
#include <QUrl>
#include <QtTest>

#include "documents/preferences.h"
#include "documents/projet.h"
#include "documents/recents.h"
#include "moteur/parametres.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"
#include "banc_fenetre.h"

using namespace dalvexor;
using essai::enfant;
using essai::Banc;

namespace {

// Dépose ces fichiers sur la fenêtre, comme le glisser-déposer du système.
void deposer(AnalyseurMarquageApp& f, const QStringList& chemins) {
    QMimeData donnees;
    QList<QUrl> urls;
    for (const QString& chemin : chemins) urls << QUrl::fromLocalFile(chemin);
    donnees.setUrls(urls);
    auto* visionneur = enfant<VisionneurInteractif>(f, "visionneur");
    const QPoint point = visionneur->mapTo(&f, visionneur->rect().center());
    QDragEnterEvent entree(point, Qt::CopyAction, &donnees, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &entree);
    QVERIFY(entree.isAccepted());
    QDropEvent depot(QPointF(point), Qt::CopyAction, &donnees, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &depot);
    QVERIFY(depot.isAccepted());
}

}  // namespace

class TestFenetreDepart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Avant toute image : des tirets au tableau de bord, l'inspecteur sans rien à détacher, pas
    // de pastille « Après », et la visionneuse dit comment commencer. Tout change au premier résultat.
    void fenetre_vide_sans_nombre() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::montrer_active(f));
        auto* inspecteur = enfant<InspecteurCouches>(f, "panneau_inspecteur");
        auto* visionneur = enfant<VisionneurInteractif>(f, "visionneur");
        for (const char* carte :
             {"carte_pct", "carte_aire_tissu", "carte_aire_fils", "carte_petales", "carte_ext_nb", "carte_ext_long"})
            QCOMPARE(enfant<QLabel>(f, carte)->text(), QString("—"));
        QVERIFY(!inspecteur->btn_detacher->isEnabled());
        QVERIFY(!inspecteur->combo_couches->isEnabled());
        QVERIFY(!visionneur->pastille()->isVisible());
        QVERIFY(visionneur->invitation()->isVisible());
        QVERIFY(visionneur->invitation()->text().contains(QStringLiteral("Fichier → Image")));
        QVERIFY(!enfant<QLabel>(f, "AvertissementResultat")->isVisible());

        banc.ouvrir_et_finir("a.png", 100);
        QCOMPARE(enfant<QLabel>(f, "carte_pct")->text(), QString("25.0 %"));
        QVERIFY(inspecteur->btn_detacher->isEnabled());
        QVERIFY(!visionneur->invitation()->isVisible());
        // En comparaison, la pastille nomme la vue montrée.
        f.basculer_comparaison(true);
        QVERIFY(visionneur->pastille()->isVisible());
        QCOMPARE(visionneur->pastille()->text(), enfant<QComboBox>(f, "combo_vue_principale")->currentText());
        // Détaché, l'inspecteur peut toujours revenir.
        f.detacher_inspecteur();
        QVERIFY(inspecteur->btn_detacher->isEnabled());
        f.attacher_inspecteur();
    }

    // Image et projet déposés s'ouvrent comme par « Fichier → Image » et « Fichier → Ouvrir »
    // (projet ajouté aux récents) ; le travail non enregistré fait poser la question, dont
    // « Annuler » laisse tout ; le reste est refusé par un message en français.
    void fichiers_deposes() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        banc.fabrique.porte->ouvrir();
        const QString image = essai::ecrire_image(banc.dossier, "depose.png", 60);
        QSignalSpy images(&f, &AnalyseurMarquageApp::ouverture_image_terminee);
        deposer(f, {image});
        QVERIFY(images.wait(60000));
        QCOMPARE(images.back().front().toBool(), true);
        QTRY_VERIFY(!f.session().en_cours());
        QCOMPARE(f.document().image().cols, 60);

        // Un réglage change : la question de l'enregistrement, « Annuler » garde l'image.
        enfant<SliderControle>(f, "controle_fils")->setValue(80);
        essai::QuandModale annuler([](QWidget* boite) {
            auto* question = qobject_cast<QMessageBox*>(boite);
            QVERIFY(question != nullptr);
            for (QAbstractButton* b : question->buttons())
                if (b->text() == QStringLiteral("Annuler")) b->click();
        });
        deposer(f, {essai::ecrire_image(banc.dossier, "autre.png", 80)});
        QTRY_COMPARE(annuler.vues, 1);
        QTest::qWait(20);
        QCOMPARE(f.document().image().cols, 60);
        f.document().valider();
        f.document().pile().setClean();

        Projet projet;
        projet.image = cv::Mat(40, 50, CV_8UC3, cv::Scalar(10, 20, 30));
        projet.masque = cv::Mat(40, 50, CV_8UC1, cv::Scalar(255));
        projet.nom_image_origine = "coupe.png";
        const QString abx = banc.dossier.filePath("depose.abx");
        sauvegarder_projet(abx.toStdString(), projet);
        QSignalSpy projets(&f, &AnalyseurMarquageApp::ouverture_projet_terminee);
        deposer(f, {abx});
        QVERIFY(projets.wait(60000));
        QCOMPARE(projets.back().front().toBool(), true);
        QCOMPARE(f.document().image().cols, 50);
        QCOMPARE(f.fichiers_recents().liste().value(0), QFileInfo(abx).absoluteFilePath());

        // Ni image ni projet, un dossier, deux fichiers : un message, rien d'ouvert.
        QFile texte(banc.dossier.filePath("notes.txt"));
        QVERIFY(texte.open(QIODevice::WriteOnly));
        texte.write("x");
        texte.close();
        const QStringList attendus = {
            QStringLiteral("«\u00a0notes.txt\u00a0» ne s'ouvre pas ici : déposez une image (PNG, JPEG, "
                           "TIFF, BMP) ou un projet Dalvexor (.abx)."),
            QStringLiteral("«\u00a0%1\u00a0» ne s'ouvre pas ici : déposez une image (PNG, JPEG, TIFF, "
                           "BMP) ou un projet Dalvexor (.abx).")
                .arg(QFileInfo(banc.dossier.path()).fileName()),
            QStringLiteral("Déposez un seul fichier à la fois : une image ou un projet.")};
        const QStringList refuses[] = {{texte.fileName()}, {banc.dossier.path()}, {image, abx}};
        for (int i = 0; i < 3; ++i) {
            deposer(f, refuses[i]);
            QTRY_COMPARE(f.statusBar()->currentMessage(), attendus.at(i));
        }
        QCOMPARE(f.document().image().cols, 50);
    }

    // Chaque genre de boîte rouvre le dernier dossier choisi pour lui ; un dossier retenu qui a
    // disparu n'est jamais proposé (Documents, sinon le dossier personnel).
    void dossiers_retenus_par_genre() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QTemporaryDir images_dir;
        const QString image = essai::ecrire_image(images_dir, "coupe.png", 40);
        QString vu;
        {
            essai::QuandModale choisir([&](QWidget* w) {
                auto* boite = qobject_cast<QFileDialog*>(w);
                QVERIFY(boite != nullptr);
                vu = boite->directory().absolutePath();
                boite->selectFile(image);
                QMetaObject::invokeMethod(boite, "accept");
            });
            QSignalSpy issue(&f, &AnalyseurMarquageApp::ouverture_image_terminee);
            banc.fabrique.porte->ouvrir();
            f.choisir_image();
            QVERIFY(issue.wait(60000));
        }
        QCOMPARE(f.preferences().dernier_dossier(GenreDossier::Image), QFileInfo(image).absolutePath());
        QCOMPARE(f.dossier_depart(GenreDossier::Image), QFileInfo(image).absolutePath());
        // Les autres genres n'en sont pas changés.
        QVERIFY(f.preferences().dernier_dossier(GenreDossier::Projet).isEmpty());
        QVERIFY(f.dossier_depart(GenreDossier::Export) != QFileInfo(image).absolutePath());

        // Rouverte, la boîte des images part de ce dossier.
        {
            essai::QuandModale regarder([&](QWidget* w) {
                vu = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
                QTest::keyClick(w, Qt::Key_Escape);
            });
            f.choisir_image();
            QCOMPARE(regarder.vues, 1);
        }
        QCOMPARE(vu, QFileInfo(image).absolutePath());

        // Un dossier retenu disparu : jamais proposé.
        const QString disparu = banc.dossier.filePath("disparu");
        f.preferences().retenir_dossier(GenreDossier::Lot, disparu);
        const QString depart = f.dossier_depart(GenreDossier::Lot);
        QVERIFY(depart != disparu);
        QVERIFY(QFileInfo(depart).isDir());
    }

    // « Édition → Réinitialiser les réglages » : les treize réglages à leur défaut, une seule
    // étape (annulée d'un coup) ; échelle et centre manuel restent.
    void reinitialiser_les_reglages() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        banc.ouvrir_et_finir("a.png", 100);
        enfant<SliderControle>(f, "controle_fils")->setValue(90);
        enfant<SliderControle>(f, "controle_contraste")->setValue(150);
        enfant<QCheckBox>(f, "case_ext_active")->setChecked(true);
        f.document().valider();
        f.definir_centre_manuel(10, 12);
        {
            essai::QuandModale echelle([](QWidget* w) {
                auto* boite = qobject_cast<BoiteEchelle*>(w);
                QVERIFY(boite != nullptr);
                boite->spin_px->setValue(2.0);
                boite->combo_unite->setCurrentText(QStringLiteral("µm"));
                boite->accept();
            });
            f.ouvrir_dialogue_echelle();
        }
        const ParamsUI modifies = f.lire_parametres();
        const int etapes = f.document().pile().count();

        enfant<QAction>(f, "act_reinitialiser_reglages")->trigger();
        QCOMPARE(f.lire_parametres(), PARAMS_DEFAUT);
        QCOMPARE(f.document().pile().count(), etapes + 1);
        QCOMPARE(f.document().centre_manuel(), std::optional<cv::Point>(cv::Point(10, 12)));
        QCOMPARE(QString::fromStdString(f.document().echelle().unite), QString("µm"));
        f.annuler();
        QCOMPARE(f.lire_parametres(), modifies);
        QCOMPARE(f.document().centre_manuel(), std::optional<cv::Point>(cv::Point(10, 12)));
    }

    // Un résultat qui ne peut pas être juste le dit au tableau de bord, chiffres laissés tels quels.
    void resultat_douteux_signale_data() {
        QTest::addColumn<int>("largeur");
        QTest::addColumn<int>("hauteur");
        QTest::addColumn<QString>("attendu");  // vide : aucun avertissement
        // Worker d'essai : tissu 1000 px, « % Marquage » = largeur ÷ 4.
        QTest::newRow("ordinaire") << 100 << 48 << QString();
        QTest::newRow("tissu partout") << 25 << 40 << QString("Le tissu couvre 100.0 % de l'image");
        QTest::newRow("marquage partout") << 392 << 48 << QString("Le marquage couvre 98.0 % du tissu");
    }
    void resultat_douteux_signale() {
        QFETCH(int, largeur);
        QFETCH(int, hauteur);
        QFETCH(QString, attendu);
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::montrer_active(f));
        banc.ouvrir_et_finir("a.png", largeur, hauteur);
        QTRY_VERIFY(enfant<QLabel>(f, "carte_pct")->text() != QString("—"));
        QCOMPARE(enfant<QLabel>(f, "carte_pct")->text(), texte_pourcentage(largeur / 4.0));
        QCOMPARE(enfant<QLabel>(f, "AvertissementResultat")->isVisible(), !attendu.isEmpty());
        if (!attendu.isEmpty()) QVERIFY2(enfant<QLabel>(f, "AvertissementResultat")->text().startsWith(attendu),
                                         qPrintable(enfant<QLabel>(f, "AvertissementResultat")->text()));
    }

    // Chaque réglage porte sa bulle, son titre, ses bornes et son pas tels que la table les donne.
    void reglages_tires_de_la_table() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        for (const DescripteurParametre& d : PARAMETRES) {
            const QString cle = QString::fromUtf8(d.cle.data(), qsizetype(d.cle.size()));
            const QString aide = QString::fromUtf8(d.aide.data(), qsizetype(d.aide.size()));
            const QString texte = QString::fromUtf8(d.texte.data(), qsizetype(d.texte.size()));
            if (d.genre == GenreParametre::Booleen) {
                QCOMPARE(enfant<QCheckBox>(f, "case_" + cle)->toolTip(), aide);
                QCOMPARE(enfant<QCheckBox>(f, "case_" + cle)->text(), texte);
                continue;
            }
            SliderControle* c = enfant<SliderControle>(f, "controle_" + cle);
            QCOMPARE(c->toolTip(), aide);
            QCOMPARE(c->label_titre->text(), texte);
            QCOMPARE(c->slider->minimum(), d.minimum);
            QCOMPARE(c->slider->maximum(), d.maximum);
            QCOMPARE(c->slider->pageStep(), d.pas);
            QCOMPARE(c->value(), d.defaut);
        }
        QVERIFY(enfant<SliderControle>(f, "controle_fils")
                    ->toolTip()
                    .contains(QStringLiteral("Plus haut : moins de marquage")));
    }
};

QTEST_MAIN(TestFenetreDepart)
#include "test_fenetre_depart.moc"
