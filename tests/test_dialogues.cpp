// Boîte des informations du rapport PDF (Qt Test, plateforme offscreen).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ui/dialogues.h"

using namespace dalvexor;

// Widgets are reached by type or by exact visible text, so a second QLineEdit, QCheckBox or
// QPlainTextEdit in the dialog could make these lookups pick the wrong one.
class TestDialogues : public QObject {
    Q_OBJECT

private:
    // Compares the whole label, "…" character included, and returns the first match or nullptr.
    // The button still belongs to boite, so the pointer dies with it.
    static QPushButton* bouton(const QDialog& boite, const QString& texte) {
        for (QPushButton* b : boite.findChildren<QPushButton*>())
            if (b->text() == texte) return b;
        return nullptr;
    }

private slots:
    void valeurs_par_defaut() {
        BoiteMetadonneesRapport boite;
        QCOMPARE(boite.windowTitle(), QStringLiteral("Rapport PDF — informations"));
        QCOMPARE(boite.minimumWidth(), 460);
        QVERIFY(boite.isModal());
        const MetadonneesRapport m = boite.metadonnees();
        QVERIFY(m.identifiant.empty());
        QVERIFY(m.anonymiser);
        QVERIFY(m.notes.empty());

        auto* identifiant = boite.findChild<QLineEdit*>();
        QCOMPARE(identifiant->placeholderText(), QStringLiteral("Ex : échantillon 24-0312"));
        auto* notes = boite.findChild<QPlainTextEdit*>();
        QCOMPARE(notes->placeholderText(), QStringLiteral("Remarques facultatives (conditions, protocole…)"));
        // Equal minimum and maximum pin the notes field at 90 pixels, whatever the layout does.
        QCOMPARE(notes->minimumHeight(), 90);
        QCOMPARE(notes->maximumHeight(), 90);
        QCOMPARE(boite.findChild<QCheckBox*>()->text(),
                 QStringLiteral("Anonymiser (affiche un code irréversible à la place)"));
        auto* introduction = boite.findChild<QLabel*>();
        QVERIFY(introduction->wordWrap());
        QVERIFY(introduction->text().startsWith(QStringLiteral("Ces informations figureront dans le rapport.")));

        QPushButton* choisir = bouton(boite, QStringLiteral("Choisir le fichier…"));
        QVERIFY(choisir != nullptr);
        QVERIFY(choisir->isDefault());
        QCOMPARE(choisir->property("primaire"), QVariant(true));
        QVERIFY(bouton(boite, QStringLiteral("Annuler")) != nullptr);
    }

    void saisie_precedente_et_textes_non_ebarbes() {
        // Each value differs from the defaults: false against true, and text with outer spaces and
        // a line break that trimming would alter.
        BoiteMetadonneesRapport boite(nullptr, MetadonneesRapport{" lot 7 ", false, "a\n  b  "});
        MetadonneesRapport m = boite.metadonnees();
        QCOMPARE(m, (MetadonneesRapport{" lot 7 ", false, "a\n  b  "}));

        auto* identifiant = boite.findChild<QLineEdit*>();
        // keyClicks inserts into the existing text, so " lot 7 " has to go first.
        identifiant->clear();
        QTest::keyClicks(identifiant, QStringLiteral("  ech <b>&  "));
        boite.findChild<QCheckBox*>()->setChecked(true);
        boite.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("\n note \n"));
        m = boite.metadonnees();
        QCOMPARE(m.identifiant, std::string("  ech <b>&  "));
        QVERIFY(m.anonymiser);
        QCOMPARE(m.notes, std::string("\n note \n"));
    }

    void boutons_acceptent_et_rejettent() {
        BoiteMetadonneesRapport boite;
        // show() returns at once, whereas exec() would block in its own event loop before the
        // click.
        boite.show();
        QTest::mouseClick(bouton(boite, QStringLiteral("Choisir le fichier…")), Qt::LeftButton);
        QCOMPARE(boite.result(), int(QDialog::Accepted));

        BoiteMetadonneesRapport autre;
        autre.show();
        QTest::mouseClick(bouton(autre, QStringLiteral("Annuler")), Qt::LeftButton);
        QCOMPARE(autre.result(), int(QDialog::Rejected));

        BoiteMetadonneesRapport clavier;
        clavier.show();
        // The line edit lets Return travel up to the QDialog, which clicks its default button;
        // this depends on the isDefault() state checked in the first test.
        QTest::keyClick(clavier.findChild<QLineEdit*>(), Qt::Key_Return);
        QCOMPARE(clavier.result(), int(QDialog::Accepted));
    }
};

// Generates main(). The .moc include below is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(TestDialogues)
#include "test_dialogues.moc"
