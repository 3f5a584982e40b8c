// Notifications : niveaux et durées, pile de quatre, géométrie dans la zone, pause au survol,
// fermeture.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "ui/icones.h"
#include "ui/styles.h"
#include "ui/toasts.h"

using namespace dalvexor;

class TestToasts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { appliquer_theme(qApp, "sombre"); }

    void geometrie_data() {
        QTest::addColumn<int>("largeur_zone");
        QTest::addColumn<int>("largeur");
        QTest::addColumn<int>("gauche");
        QTest::newRow("1000 px") << 1000 << 460 << 524;
        QTest::newRow("400 px") << 400 << 368 << 16;
        QTest::newRow("200 px") << 200 << 240 << -56;
    }
    void geometrie() {
        QFETCH(int, largeur_zone);
        QFETCH(int, largeur);
        QFETCH(int, gauche);
        QWidget zone;
        zone.resize(largeur_zone, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        const Toast* t = gestionnaire.afficher("Projet enregistré");
        QCOMPARE(t->parentWidget(), &zone);
        QCOMPARE(t->width(), largeur);
        QCOMPARE(t->x(), gauche);
        QCOMPARE(t->geometry().right() + 1, largeur_zone - 16);
        QCOMPARE(t->geometry().bottom() + 1, 584);
    }

    void empilement_et_redimensionnement() {
        QWidget zone;
        zone.resize(1000, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        Toast* ancien = gestionnaire.afficher("un");
        Toast* milieu = gestionnaire.afficher("deux, avec un texte plus long qui doit passer à la ligne " + QString(20, 'x'));
        Toast* recent = gestionnaire.afficher("trois");
        QCOMPARE(recent->geometry().bottom() + 1, 584);
        QCOMPARE(milieu->geometry().bottom() + 1, recent->y() - 8);
        QCOMPARE(ancien->geometry().bottom() + 1, milieu->y() - 8);

        // Fermer celui du milieu laisse un trou jusqu'au prochain redimensionnement.
        const int y_ancien = ancien->y();
        milieu->bouton_fermer->click();
        QCOMPARE(gestionnaire.messages(), QStringList({"un", "trois"}));
        QCOMPARE(ancien->y(), y_ancien);
        zone.resize(1000, 500);
        QCOMPARE(recent->geometry().bottom() + 1, 484);
        QCOMPARE(ancien->geometry().bottom() + 1, recent->y() - 8);
        zone.resize(400, 500);
        QCOMPARE(ancien->width(), 368);
    }

    // Un toast rendu cliquable émet `clique` au clic sur son texte puis se ferme ; un toast
    // ordinaire garde son texte sélectionnable et ne réagit pas ; le bouton de fermeture ferme
    // sans émettre.
    void clic_sur_un_toast() {
        QWidget zone;
        zone.resize(800, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        Toast* ordinaire = gestionnaire.afficher("Ordinaire", "info");
        Toast* cliquable = gestionnaire.afficher("Cliquable", "attention");
        Toast* ferme = gestionnaire.afficher("Fermé par son bouton", "attention");
        cliquable->rendre_cliquable();
        ferme->rendre_cliquable();
        QSignalSpy clics_ordinaire(ordinaire, &Toast::clique);
        QSignalSpy clics(cliquable, &Toast::clique);
        QSignalSpy clics_ferme(ferme, &Toast::clique);
        QTest::mouseClick(ordinaire->etiquette, Qt::LeftButton);
        QTest::mouseClick(cliquable->etiquette, Qt::LeftButton);
        QTest::mouseClick(ferme->bouton_fermer, Qt::LeftButton);
        QCOMPARE(clics_ordinaire.size(), 0);
        QVERIFY(ordinaire->est_vivant());
        QVERIFY(ordinaire->etiquette->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(clics.size(), 1);
        QVERIFY(!cliquable->est_vivant());
        QCOMPARE(clics_ferme.size(), 0);
        QVERIFY(!ferme->est_vivant());
    }

    void cinq_laissent_quatre() {
        QWidget zone;
        zone.resize(800, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        QPointer<Toast> premier = gestionnaire.afficher("1");
        for (const char* texte : {"2", "3", "4", "5"}) gestionnaire.afficher(texte, "info");
        QCOMPARE(gestionnaire.messages(), QStringList({"2", "3", "4", "5"}));
        QVERIFY(premier.isNull() || premier->isHidden());
        QTRY_VERIFY(premier.isNull());  // destruction programmée

        gestionnaire.afficher("5", "info");  // pas de fusion des messages égaux
        QCOMPARE(gestionnaire.messages(), QStringList({"3", "4", "5", "5"}));

        gestionnaire.fermer_tous();
        QVERIFY(gestionnaire.messages().isEmpty());
        for (const Toast* t : zone.findChildren<Toast*>()) QVERIFY(t->isHidden());
    }

    void niveaux_et_durees_data() {
        QTest::addColumn<QString>("niveau");
        QTest::addColumn<int>("duree");
        QTest::addColumn<QString>("niveau_affiche");
        QTest::addColumn<int>("attendue");
        QTest::addColumn<QString>("couleur");
        QTest::newRow("succes") << "succes" << 0 << "succes" << 3500 << "succes";
        QTest::newRow("info") << "info" << 0 << "info" << 4000 << "accent";
        QTest::newRow("attention") << "attention" << 0 << "attention" << 7000 << "avert";
        QTest::newRow("attention, 2000") << "attention" << 2000 << "attention" << 2000 << "avert";
        QTest::newRow("erreur") << "erreur" << 0 << "erreur" << 9000 << "danger";
        QTest::newRow("avertissement") << "avertissement" << 0 << "info" << 4000 << "accent";
    }
    void niveaux_et_durees() {
        QFETCH(QString, niveau);
        QFETCH(int, duree);
        QFETCH(QString, niveau_affiche);
        QFETCH(int, attendue);
        QFETCH(QString, couleur);
        QWidget zone;
        zone.resize(800, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        Toast* t = gestionnaire.afficher("Message", niveau, duree);
        QCOMPARE(t->niveau, niveau_affiche);
        QCOMPARE(t->property("niveau").toString(), niveau_affiche);
        QCOMPARE(t->objectName(), QString("Toast"));
        QCOMPARE(t->etiquette->objectName(), QString("ToastTexte"));
        QCOMPARE(t->bouton_fermer->objectName(), QString("ToastFermer"));
        QCOMPARE(t->accessibleName(), QString("Notification : Message"));
        QVERIFY(t->minuterie().isSingleShot());
        QVERIFY(t->minuterie().isActive());
        QCOMPARE(t->minuterie().interval(), attendue);
        const QString c = palette()[couleur.toStdString()];
        QCOMPARE(t->icone_niveau->pixmap().toImage(),
                 icone(niveau_affiche, 20, c).pixmap(taille_icone(20)).toImage());
    }

    void fondu_et_fermeture_par_minuterie() {
        QWidget zone;
        zone.resize(800, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        QPointer<Toast> t = gestionnaire.afficher("Bref", "succes", 300);
        QVERIFY(t->isVisible());
        QTRY_COMPARE(t->opacite(), 1.0);
        QTRY_VERIFY(gestionnaire.messages().isEmpty());
        QTRY_VERIFY(t.isNull());
    }

    void pause_au_survol() {
        QWidget zone;
        zone.resize(800, 600);
        zone.show();
        GestionnaireToasts gestionnaire(&zone);
        Toast* t = gestionnaire.afficher("Survolé", "succes", 300);
        const QPointF p(5, 5);
        QEnterEvent entree(p, p, t->mapToGlobal(p));
        QApplication::sendEvent(t, &entree);
        QVERIFY(!t->minuterie().isActive());
        QTest::qWait(450);  // plus long que sa durée : il reste
        QCOMPARE(gestionnaire.messages(), QStringList({"Survolé"}));
        QEvent sortie(QEvent::Leave);
        QApplication::sendEvent(t, &sortie);
        QVERIFY(t->minuterie().isActive());
        QVERIFY(t->minuterie().remainingTime() > 200);  // une durée entière à nouveau
    }
};

QTEST_MAIN(TestToasts)
#include "test_toasts.moc"
