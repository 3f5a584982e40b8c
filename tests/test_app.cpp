// Démarrage du programme à fenêtre : argument retenu de la ligne de commande, politique
// d'échelle de l'écran posée avant l'objet application.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "app/app.h"

using namespace dalvexor;

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void fichier_a_ouvrir_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("attendu");  // vide : rien à ouvrir
        QTest::newRow("sans argument") << QStringList{"dalvexor"} << QString();
        QTest::newRow("un projet") << QStringList{"dalvexor", "a.abx"} << QString("a.abx");
        QTest::newRow("deux chemins : le premier") << QStringList{"dalvexor", "a.abx", "b.abx"} << QString("a.abx");
    }
    void fichier_a_ouvrir() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, attendu);
        QCOMPARE(extraire_fichier_a_ouvrir(arguments).value_or(QString()), attendu);
    }

    // Les boîtes de Qt parlent français : boutons standard et boîte de fichiers. La traduction
    // est cherchée d'abord à côté du programme, puis dans l'installation de Qt.
    void boites_de_qt_en_francais() {
        const QStringList dossiers = dossiers_traductions_qt();
        QCOMPARE(dossiers.size(), 3);
        QCOMPARE(dossiers.at(0), QDir(QCoreApplication::applicationDirPath()).filePath("translations"));
        QCOMPARE(dossiers.at(1), QDir(QCoreApplication::applicationDirPath()).absolutePath());
        QVERIFY(!installer_traductions_qt().isEmpty());
        QDialogButtonBox boutons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
        QCOMPARE(boutons.button(QDialogButtonBox::Cancel)->text().remove('&'), QString("Annuler"));
        QCOMPARE(boutons.button(QDialogButtonBox::Yes)->text().remove('&'), QString("Oui"));
        QFileDialog boite;
        boite.setOption(QFileDialog::DontUseNativeDialog);
        for (const char* nom : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            auto* label = boite.findChild<QLabel*>(nom);
            QVERIFY2(label != nullptr, nom);
            QVERIFY2(!label->text().contains(QStringLiteral("Look in")) && !label->text().contains("File"),
                     qPrintable(label->text()));
        }
        // La colonne « Type » de la boîte de fichiers : dossiers et types de fichiers en français,
        // quelle que soit la locale du système.
        QCOMPARE(QFileIconProvider().type(QFileInfo(QDir::tempPath())), QString("Dossier"));
        const QString zip = QMimeDatabase().mimeTypeForName("application/zip").comment();
        QVERIFY2(!zip.isEmpty() && zip != QStringLiteral("Zip archive"), qPrintable(zip));
    }

    void echelle_fractionnaire_exacte() {
        QCOMPARE(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
                 Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
};

int main(int argc, char** argv) {
    // Qt arrondit par défaut sur certaines plateformes : partir d'un arrondi pour voir le changement.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    configurer_high_dpi();  // comme au démarrage : avant l'objet application
    QApplication application(argc, argv);
    TestApp essais;
    return QTest::qExec(&essais, argc, argv);
}

#include "test_app.moc"
