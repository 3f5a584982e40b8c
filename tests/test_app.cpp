// Démarrage du programme à fenêtre : argument retenu de la ligne de commande, politique
// d'échelle de l'écran posée avant l'objet application.
#include <QGuiApplication>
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

    void echelle_fractionnaire_exacte() {
        QCOMPARE(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
                 Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
};

int main(int argc, char** argv) {
    // Qt arrondit par défaut sur certaines plateformes : partir d'un arrondi pour voir le changement.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    configurer_high_dpi();  // comme au démarrage : avant l'objet application
    QGuiApplication application(argc, argv);
    TestApp essais;
    return QTest::qExec(&essais, argc, argv);
}

#include "test_app.moc"
