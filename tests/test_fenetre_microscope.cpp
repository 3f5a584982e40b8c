// Une image de microscope ouverte dans la vraie fenêtre : OME-TIFF 16 bits de caméra
// 12 bits à deux canaux, pixel de 0,5 µm. La boîte des canaux propose la correspondance
// du fichier et retient le choix pour le fichier suivant ; l'échelle lue devient celle du
// tableau de bord, que l'utilisateur change en une étape annulable.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUndoStack>
#include <QtTest>

#include <cmath>
#include <filesystem>

#include "banc_fenetre.h"
#include "outils_essais.h"
#include "ui/dialogues.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

using namespace dalvexor;
using essai::enfant;
using essai::Banc;
using essai::repondre;

class TestFenetreMicroscope : public QObject {
    Q_OBJECT

private slots:
    void ome_douze_bits_deux_canaux() {
        Banc banc;
        const std::filesystem::path dossier = banc.dossier.filePath("images").toStdString();
        const std::string echec = essais::ecrire_images_microscope(dossier);
        QVERIFY2(echec.empty(), echec.c_str());
        const QString chemin = QString::fromStdString((dossier / "ome_12bits_2canaux.ome.tif").string());
        AnalyseurMarquageApp& f = banc.f();
        banc.fabrique.porte->ouvrir();

        // Première ouverture : la boîte montre la correspondance du fichier ; l'utilisateur
        // échange le bleu et le vert.
        QStringList proposees;
        repondre<BoiteCanaux>([&proposees](BoiteCanaux* boite) {
            for (QComboBox* liste : boite->listes) proposees << liste->currentText();
            boite->listes[0]->setCurrentIndex(2);
            boite->listes[1]->setCurrentIndex(1);
            QTest::mouseClick(boite->findChild<QPushButton*>(), Qt::LeftButton);
        });
        QVERIFY(essai::ouvrir_image(f, chemin));
        QTRY_VERIFY(!f.session().en_cours());
        QCOMPARE(proposees, (QStringList{"Canal 1", "Canal 2", "Aucun"}));
        // Canal 2 (marquage, 3685 >> 4) en bleu, canal 1 (tissu, 3276 >> 4) en vert.
        QCOMPARE(f.document().image().at<cv::Vec3b>(48, 60), cv::Vec3b(3685 >> 4, 3276 >> 4, 0));
        QCOMPARE(banc.reglages.value("canaux/2").toString(), QString("2,1,0"));
        QVERIFY(f.canaux_composes() == (Correspondance{2, 1, 0}));

        // Échelle lue : 1 px = 0,5 µm ; les aires du tableau de bord (1000 et 250 px²) en µm².
        const QStringList toasts = f.toasts().messages();
        QVERIFY2(toasts.contains(QString("Image 12 bits ramenée sur 8 bits")), qPrintable(toasts.join(" | ")));
        QVERIFY2(toasts.contains(QString("Échelle lue dans le fichier : 1 px = 0,5 µm")),
                 qPrintable(toasts.join(" | ")));
        QCOMPARE(enfant<QLabel>(f, "carte_aire_tissu")->text(), QString("250.00 µm²"));
        QCOMPARE(enfant<QLabel>(f, "carte_aire_fils")->text(), QString("62.50 µm²"));
        QCOMPARE(f.document().pile().count(), 0);

        // L'utilisateur passe en millimètres : une étape, annulée vers l'échelle du fichier.
        repondre<BoiteEchelle>([](BoiteEchelle* boite) {
            boite->combo_unite->setCurrentText("mm");
            QTest::mouseClick(boite->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        enfant<QAction>(f, "act_echelle")->trigger();
        QCOMPARE(f.document().pile().count(), 1);
        QCOMPARE(f.document().echelle().unite, std::string("mm"));
        f.document().pile().undo();
        QCOMPARE(f.document().echelle(), (Echelle{1.0, 0.5, "µm"}));
        QCOMPARE(enfant<QLabel>(f, "carte_aire_tissu")->text(), QString("250.00 µm²"));

        // Le fichier suivant à deux canaux : la boîte propose le choix retenu.
        proposees.clear();
        repondre<BoiteCanaux>([&proposees](BoiteCanaux* boite) {
            for (QComboBox* liste : boite->listes) proposees << liste->currentText();
            boite->accept();
        });
        f.document().pile().setClean();
        QVERIFY(essai::ouvrir_image(f, QString::fromStdString((dossier / "imagej_12bits_2canaux.tif").string())));
        QTRY_VERIFY(!f.session().en_cours());
        QCOMPARE(proposees, (QStringList{"Canal 2", "Canal 1", "Aucun"}));
        QCOMPARE(f.document().echelle().unite, std::string("µm"));
        QVERIFY(std::abs(f.document().echelle().reelle_ref - 0.325) < 1e-6);  // rationnel du TIFF lu en float
    }
};

QTEST_MAIN(TestFenetreMicroscope)
#include "test_fenetre_microscope.moc"
