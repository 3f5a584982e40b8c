// La visite guidée et la boîte de confidentialité, seules puis depuis la vraie fenêtre :
// pages et boutons de la visite, cases selon le service de rapports (ce programme tourne
// aussi avec un service configuré), visite passée ou finie, choix enregistrés et audités,
// thème basculé au clavier et par le menu, boîte « À propos ».
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "base/version.h"
#include "documents/preferences.h"
#include "support/audit.h"
#include "support/telemetrie.h"
#include "ui/accordeon.h"
#include "ui/accueil.h"
#include "ui/icones.h"
#include "ui/main_window.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "outils_fenetre.h"

using namespace dalvexor;
using essai::enfant;

namespace {

// A failed QVERIFY returns from this helper only, not from the test that called it. The visibility
// and enabled checks come first because a simulated click on a hidden or disabled button would not
// trigger it.
void cliquer(QAbstractButton* bouton) {
    QVERIFY(bouton != nullptr);
    QVERIFY2(bouton->isVisible() && bouton->isEnabled(), qPrintable(bouton->text()));
    QTest::mouseClick(bouton, Qt::LeftButton);
}

// Clique le bouton du rôle donné d'une boîte à boutons standard.
void cliquer_boite(QWidget* boite, QDialogButtonBox::StandardButton role) {
    // button() gives null when the box lacks that role; cliquer then reports it as a failure.
    auto* boutons = boite->findChild<QDialogButtonBox*>();
    QVERIFY(boutons != nullptr);
    cliquer(boutons->button(role));
}

// QIcon has no equality operator, so icons are compared through their pixels, rendered at one
// fixed size.
QImage image_icone(const QIcon& icone_donnee) { return icone_donnee.pixmap(20).toImage(); }

// Fenêtre montrée sur un magasin de réglages jetable, audit dans un fichier jetable.
struct Banc {
    // Member order matters: the folder must exist before the settings and audit paths are built
    // from it. Destruction runs the other way, so the window goes before the settings it points
    // to, and the folder goes last.
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    std::unique_ptr<AnalyseurMarquageApp> fenetre;
    QString audit = dossier.filePath("audit.log");

    // The given values and the audit path are set before the window is built, so its constructor
    // already finds them. With no values, the store is empty, as on a first launch.
    explicit Banc(const std::vector<std::pair<QString, QVariant>>& valeurs = {}) {
        for (const auto& [cle, valeur] : valeurs) reglages.setValue(cle, valeur);
        configurer_audit(audit);
        fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), &reglages);
        fenetre->show();
        QVERIFY(QTest::qWaitForWindowExposed(fenetre.get()));
    }
    AnalyseurMarquageApp& f() { return *fenetre; }
};

}  // namespace

// Qt Test runs each private slot as a test, except the setup and cleanup slots and those ending in
// _data, which supply the rows for the test of the same name. Tests that need a window build their
// own Banc, so settings and audit entries do not leak from one to the next.
class TestAccueil : public QObject {
    Q_OBJECT
private slots:
    // Redirects the standard paths to test locations, away from the user's real files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after each test and each data row. The theme belongs to the whole application, so a
    // test that changed it would otherwise affect the following ones.
    void cleanup() { appliquer_theme(qApp, QStringLiteral("sombre")); }

    // ------------------------------------------------------------ la visite seule

    void visite_pages_et_boutons() {
        AssistantAccueil assistant;
        assistant.show();
        QVERIFY(QTest::qWaitForWindowExposed(&assistant));
        QCOMPARE(assistant.windowTitle(), QString("Bienvenue dans Dalvexor"));
        QCOMPARE(assistant.wizardStyle(), QWizard::ModernStyle);
        QCOMPARE(assistant.minimumSize(), QSize(560, 380));
        QCOMPARE(assistant.buttonText(QWizard::CancelButton), QString("Passer"));
        QVERIFY(!assistant.button(QWizard::BackButton)->isVisible());

        const QStringList titres = {"Bienvenue", "1. Charger une image", "2. Régler l'analyse",
                                    "3. Corriger et mesurer", "4. Résultats et exports",
                                    "Vos données et votre vie privée", "Tout est prêt"};
        // The first title is taken before the loop, which only records a page after a click on
        // Next. Seven titles therefore mean six clicks.
        QStringList vus = {assistant.currentPage()->title()};
        // The Finish button shows up on the last page only, which ends the walk without fixing the
        // number of pages here; the title list compared afterwards does that.
        while (!assistant.button(QWizard::FinishButton)->isVisible()) {
            cliquer(assistant.button(QWizard::NextButton));
            vus << assistant.currentPage()->title();
            // Les cases de la page de confidentialité sont montrées entières, texte compris.
            if (assistant.currentPage() == assistant.page_confidentialite)
                for (QCheckBox* c : {assistant.page_confidentialite->case_pseudo,
                                     assistant.page_confidentialite->case_sentry})
                    QVERIFY2(c->width() >= c->sizeHint().width(), qPrintable(c->text()));
            QCOMPARE(assistant.button(QWizard::BackButton)->text(), QString("Précédent"));
            QVERIFY(assistant.button(QWizard::BackButton)->isVisible());
        }
        QCOMPARE(vus, titres);
        QCOMPARE(assistant.button(QWizard::FinishButton)->text(), QString("Commencer"));
        QVERIFY(!assistant.button(QWizard::NextButton)->isVisible());
        // Les étapes de la visite ont chacune leur page, dans leur ordre.
        for (int i = 0; i < 4; ++i) QCOMPARE(vus.at(i + 1), etapes_visite().at(i).titre);
    }

    void page_confidentialite_selon_le_service_data() {
        QTest::addColumn<bool>("pseudonymiser");
        QTest::addColumn<bool>("consentement");
        QTest::newRow("défauts") << true << false;
        QTest::newRow("consentement donné") << false << true;
        QTest::newRow("tout coché") << true << true;
    }
    void page_confidentialite_selon_le_service() {
        QFETCH(bool, pseudonymiser);
        QFETCH(bool, consentement);
        // The expected values depend on whether a report service is available, so the same rows
        // hold in both setups. For the row with consent given, choix() must return (false, true)
        // with a service and (false, false) without one.
        const bool service = disponible();
        AssistantAccueil assistant(pseudonymiser, consentement);
        const PageConfidentialite& page = *assistant.page_confidentialite;
        QCOMPARE(page.case_pseudo->isChecked(), pseudonymiser);
        QCOMPARE(page.case_sentry->isChecked(), consentement && service);
        QCOMPARE(page.case_sentry->isEnabled(), service);
        QCOMPARE(page.label_detail->objectName(), QString("CarteTitre"));
        QVERIFY(page.label_detail->text().startsWith("Ces rapports ne contiennent ni image"));
        // The unavailability note must end the text exactly when there is no service: both its
        // absence and its unwanted presence fail.
        QCOMPARE(page.label_detail->text().endsWith(NOTE_TELEMETRIE_INDISPONIBLE), !service);
        QCOMPARE(assistant.choix(), std::make_pair(pseudonymiser, consentement && service));
    }

    void boite_confidentialite_rend_ses_cases_data() {
        QTest::addColumn<bool>("pseudonymiser");
        QTest::addColumn<bool>("consentement");
        QTest::addColumn<bool>("opencl");
        QTest::newRow("défauts") << true << false << true;
        QTest::newRow("consentement enregistré") << true << true << true;
        QTest::newRow("tout décoché") << false << false << false;
    }
    void boite_confidentialite_rend_ses_cases() {
        QFETCH(bool, pseudonymiser);
        QFETCH(bool, consentement);
        QFETCH(bool, opencl);
        const bool service = disponible();
        BoiteConfidentialite boite(pseudonymiser, consentement, opencl);
        QCOMPARE(boite.windowTitle(), QString("Confidentialité et données"));
        QCOMPARE(boite.minimumWidth(), 520);
        QCOMPARE(boite.case_sentry->isEnabled(), service);
        QCOMPARE(boite.case_sentry->toolTip(), service ? QString() : NOTE_TELEMETRIE_INDISPONIBLE);
        // Must be in place before exec(), which blocks until the box closes: the click has to come
        // from within its event loop. The third row also shows that OK returns unchecked boxes as
        // they are.
        essai::QuandModale ok([](QWidget* b) { cliquer_boite(b, QDialogButtonBox::Ok); });
        QCOMPARE(boite.exec(), int(QDialog::Accepted));
        // Sans service, le consentement rendu est toujours faux, même enregistré vrai.
        QCOMPARE(boite.valeurs(), std::make_tuple(pseudonymiser, consentement && service, opencl));
    }

    // ------------------------------------------------------------ depuis la fenêtre

    // La visite nomme ce que la fenêtre montre : chaque chemin de menu en gras existe dans la
    // barre de menus, chaque nom entre guillemets est une section ou un bouton, chaque
    // raccourci en gras est celui d'une action ; les quatre sections sont toutes citées.
    void visite_nomme_ce_que_la_fenetre_montre() {
        // The texts of the visit are compared with names collected from a real window, so renaming
        // a menu, a section, a button or a shortcut on one side only makes this test fail.
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        // Action texts carry mnemonic markers, which the visit does not: "&Fichier" has to compare
        // equal to "Fichier".
        const auto sans_esperluette = [](QString t) { return t.remove(QLatin1Char('&')); };
        QStringList sections;
        for (const SectionRepliable* s : f.findChildren<SectionRepliable*>()) sections << s->titre;
        QStringList boutons;
        for (QToolButton* b : enfant<QToolBar>(f, "BarreOutils")->findChildren<QToolButton*>())
            if (b->defaultAction() != nullptr) boutons << sans_esperluette(b->defaultAction()->text());
        QList<QKeySequence> raccourcis;
        for (QAction* a : f.findChildren<QAction*>()) raccourcis << a->shortcuts();

        // Un chemin « Menu → Entrée → … » depuis la barre de menus.
        const auto chemin_existe = [&](const QStringList& etapes) {
            // Goes down one menu level per step. For a path of two names, the first is looked up
            // in the menu bar and the second in the menu it opens. An entry without a submenu
            // leaves an empty level, so any further step fails.
            QList<QAction*> niveau = f.menuBar()->actions();
            for (const QString& etape : etapes) {
                QAction* trouvee = nullptr;
                for (QAction* a : niveau)
                    if (sans_esperluette(a->text()) == etape) trouvee = a;
                if (trouvee == nullptr) return false;
                niveau = trouvee->menu() ? trouvee->menu()->actions() : QList<QAction*>();
            }
            return true;
        };

        // The visit is never shown here: its labels exist as soon as it is built, and only their
        // text is read.
        AssistantAccueil assistant;
        QStringList textes;
        for (int id : assistant.pageIds()) {
            // The privacy page is left out, so its bold or quoted words need not name anything in
            // the window.
            if (assistant.page(id) == assistant.page_confidentialite) continue;
            for (QLabel* label : assistant.page(id)->findChildren<QLabel*>()) textes << label->text();
        }
        const QString tout = textes.join('\n');
        static const QRegularExpression gras("<b>(.*?)</b>");
        // The pattern expects non-breaking spaces inside the quotation marks; a name quoted with
        // ordinary spaces would not be found, and so not checked.
        static const QRegularExpression guillemets(QStringLiteral("«\u00a0(.*?)\u00a0»"));
        int cites = 0;
        // The counter sits in the loop's increment, so names that leave through continue are
        // counted too.
        for (auto it = gras.globalMatch(tout); it.hasNext(); ++cites) {
            const QString nom = it.next().captured(1);
            if (nom == QStringLiteral(".abx")) continue;
            // This name is a panel title, not a menu entry. It is compared without case because
            // the visit writes it in lower case inside a sentence.
            if (nom == QStringLiteral("tableau de bord")) {
                QVERIFY(f.findChild<QLabel*>("TitreTableau")->text().compare(nom, Qt::CaseInsensitive) == 0);
                continue;
            }
            // Shortcuts are tried before menu paths: whatever is not a known shortcut must be a
            // path. A bold name without an arrow becomes a path of one step, so it must be a title
            // in the menu bar itself.
            if (raccourcis.contains(QKeySequence(nom))) continue;
            QVERIFY2(chemin_existe(nom.split(QStringLiteral(" → "))), qPrintable(nom));
        }
        QStringList sections_citees;
        for (auto it = guillemets.globalMatch(tout); it.hasNext(); ++cites) {
            const QString nom = it.next().captured(1);
            QVERIFY2(sections.contains(nom) || boutons.contains(nom), qPrintable(nom));
            if (sections.contains(nom)) sections_citees << nom;
        }
        // Guards against an empty success: if the patterns stopped matching, both loops would
        // check nothing and still pass.
        QVERIFY(cites > 10);
        // Stricter than a mere presence check: every section must be quoted exactly once, in the
        // order in which the window lists them.
        QCOMPARE(sections_citees, sections);
    }

    void visite_passee_au_premier_demarrage() {
        // No stored value at all, so the window behaves as on a first launch.
        Banc banc;
        essai::QuandModale passer([](QWidget* b) {
            auto* assistant = qobject_cast<QWizard*>(b);
            QVERIFY(assistant != nullptr);
            cliquer(assistant->button(QWizard::CancelButton));
        });
        banc.f().afficher_accueil();
        QCOMPARE(passer.vues, 1);
        QCOMPARE(banc.reglages.value("onboarding_termine").toBool(), true);
        // Skipping the visit records only that it was seen. The privacy and OpenCL keys must stay
        // absent, not be written with default values, since the user chose nothing.
        for (const char* cle : {"pseudonymiser_imports", "sentry_consentement", "opencl"})
            QVERIFY2(!banc.reglages.contains(cle), cle);
        QCOMPARE(essai::actions_audit(banc.audit), QStringList({"onboarding"}));
        // The audit tells a skipped visit from a finished one, whereas the stored setting is true
        // in both cases.
        QCOMPARE(essai::derniere_ligne(banc.audit, "onboarding").value("termine"), QJsonValue(false));

        // Au démarrage suivant, elle ne revient pas.
        Banc suivant({{"onboarding_termine", banc.reglages.value("onboarding_termine")}});
        // Closes any dialog that would appear, so a regression shows up as a nonzero count instead
        // of a blocked test.
        essai::QuandModale rien([](QWidget* b) { b->close(); });
        suivant.f().afficher_accueil();
        // Leaves the event loop time to open a visit that would be deferred rather than shown at
        // once.
        QTest::qWait(50);
        QCOMPARE(rien.vues, 0);
        QVERIFY(essai::actions_audit(suivant.audit).isEmpty());
    }

    void visite_finie_depuis_l_aide_applique_les_choix() {
        // The visit is already marked as done, so this also checks that the menu action opens it
        // regardless. OpenCL is stored as off, against its usual default, to see whether the value
        // survives.
        Banc banc({{"onboarding_termine", true}, {"opencl", false}});
        essai::QuandModale finir([](QWidget* b) {
            auto* assistant = qobject_cast<AssistantAccueil*>(b);
            QVERIFY(assistant != nullptr);
            while (assistant->currentPage() != assistant->page_confidentialite)
                cliquer(assistant->button(QWizard::NextButton));
            // The box starts checked because nothing is stored for it; one click unchecks it,
            // hence the false expected below.
            cliquer(assistant->page_confidentialite->case_pseudo);
            cliquer(assistant->button(QWizard::NextButton));
            cliquer(assistant->button(QWizard::FinishButton));
        });
        enfant<QAction>(banc.f(), "act_visite")->trigger();
        QCOMPARE(finir.vues, 1);
        QCOMPARE(banc.reglages.value("pseudonymiser_imports").toBool(), false);
        QCOMPARE(banc.reglages.value("sentry_consentement").toBool(), false);
        // The visit returns only two choices, pseudonymisation and reports. The OpenCL setting
        // must come through unchanged, and the audit entry must repeat the stored value.
        QCOMPARE(banc.reglages.value("opencl").toBool(), false);
        // Order counts: the end of the visit is logged first, then the choices it led to.
        QCOMPARE(essai::actions_audit(banc.audit), QStringList({"onboarding", "consentement"}));
        QCOMPARE(essai::derniere_ligne(banc.audit, "onboarding").value("termine"), QJsonValue(true));
        const QJsonObject choix = essai::derniere_ligne(banc.audit, "consentement");
        QCOMPARE(choix.value("pseudonymisation"), QJsonValue(false));
        QCOMPARE(choix.value("rapports_erreur"), QJsonValue(false));
        QCOMPARE(choix.value("opencl"), QJsonValue(false));
    }

    void confidentialite_acceptee_ou_annulee_data() {
        QTest::addColumn<bool>("accepter");
        QTest::newRow("OK sans rien changer") << true;
        QTest::newRow("Annuler") << false;
    }
    void confidentialite_acceptee_ou_annulee() {
        QFETCH(bool, accepter);
        // Consentement enregistré alors qu'aucun service n'est configuré.
        Banc banc({{"onboarding_termine", true}, {"sentry_consentement", true}});
        essai::QuandModale reponse([accepter](QWidget* b) {
            QVERIFY(qobject_cast<BoiteConfidentialite*>(b) != nullptr);
            cliquer_boite(b, accepter ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        enfant<QAction>(banc.f(), "act_confidentialite")->trigger();
        QCOMPARE(reponse.vues, 1);
        const QString toast = QStringLiteral("Paramètres de confidentialité enregistrés.");
        // Cancel must leave no trace: no audit entry, the stored consent still true, no new key
        // and no status message.
        if (!accepter) {
            QVERIFY(essai::actions_audit(banc.audit).isEmpty());
            QCOMPARE(banc.reglages.value("sentry_consentement").toBool(), true);
            QVERIFY(!banc.reglages.contains("pseudonymiser_imports"));
            QVERIFY(banc.f().statusBar()->currentMessage() != toast);
            return;
        }
        // OK writes all three settings even when no box was touched: the absent keys receive their
        // defaults, true for both pseudonymisation and OpenCL.
        QCOMPARE(banc.reglages.value("pseudonymiser_imports").toBool(), true);
        QCOMPARE(banc.reglages.value("sentry_consentement").toBool(), false);
        QCOMPARE(banc.reglages.value("opencl").toBool(), true);
        const QJsonObject choix = essai::derniere_ligne(banc.audit, "consentement");
        QCOMPARE(choix.value("pseudonymisation"), QJsonValue(true));
        QCOMPARE(choix.value("rapports_erreur"), QJsonValue(false));
        QCOMPARE(choix.value("opencl"), QJsonValue(true));
        QCOMPARE(banc.f().statusBar()->currentMessage(), toast);
    }

    void ctrl_t_depuis_auto_puis_menu() {
        // The test needs "auto" to resolve to the dark theme, since the first key press is
        // expected to give the light one. On a system announcing a light theme the sequence would
        // be reversed, hence the skip.
        if (resoudre_theme("auto") != QStringLiteral("sombre")) QSKIP("le système annonce un thème clair");
        Banc banc({{"onboarding_termine", true}, {"theme", "auto"}});
        AnalyseurMarquageApp& f = banc.f();
        // The preference and the theme in place are two separate things: the first stays "auto"
        // while the window is drawn in dark colours.
        QCOMPARE(f.theme_prefere(), QString("auto"));
        QVERIFY(enfant<QAction>(f, "action_theme_auto")->isChecked());
        QCOMPARE(image_icone(enfant<QAction>(f, "act_theme")->icon()), image_icone(icone("soleil", 20)));
        // Keyboard shortcuts are only delivered to the active window; being shown is not enough.
        QVERIFY(QTest::qWaitForWindowActive(&f));

        const QString sombre_fond = QColor(palette("sombre").visionneur).name();
        const QString clair_fond = QColor(palette("clair").visionneur).name();
        // If both themes shared this colour, the background checks below could not notice a missed
        // switch.
        QVERIFY(sombre_fond != clair_fond);
        auto* visionneur = enfant<VisionneurInteractif>(f, "visionneur");
        const auto fond_visionneur = [visionneur] { return visionneur->backgroundBrush().color().name(); };
        QCOMPARE(fond_visionneur(), sombre_fond);

        // The shortcut alternates between the two explicit themes and does not return to "auto":
        // from auto shown as dark, the first press stores "clair" and the second "sombre". Each
        // press must update the setting, the theme in place, the checked menu entry, the icon and
        // the viewer background together.
        for (const char* attendu : {"clair", "sombre"}) {
            QTest::keyClick(&f, Qt::Key_T, Qt::ControlModifier);
            QCOMPARE(banc.reglages.value("theme").toString(), QString(attendu));
            QCOMPARE(theme_courant(), QString(attendu));
            QVERIFY(enfant<QAction>(f, QStringLiteral("action_theme_") + attendu)->isChecked());
            const bool clair = QString(attendu) == "clair";
            // Soleil dans le thème sombre, lune dans le clair, dessinés dans la palette en place.
            QCOMPARE(image_icone(enfant<QAction>(f, "act_theme")->icon()),
                     image_icone(icone(clair ? "lune" : "soleil", 20)));
            QCOMPARE(fond_visionneur(), clair ? clair_fond : sombre_fond);
        }

        // Choosing "auto" from the menu changes the stored preference but not the look, as it
        // resolves to the dark theme already in place.
        enfant<QAction>(f, "action_theme_auto")->trigger();
        QCOMPARE(banc.reglages.value("theme").toString(), QString("auto"));
        QCOMPARE(f.theme_prefere(), QString("auto"));
        QCOMPARE(theme_courant(), QString("sombre"));
    }

    void a_propos_montre_la_version() {
        Banc banc({{"onboarding_termine", true}});
        QString titre;
        QString texte;
        // The texts are copied out while the box is open and compared once it has closed. accept()
        // is what closes it and lets trigger() return.
        essai::QuandModale lire([&](QWidget* b) {
            auto* boite = qobject_cast<QMessageBox*>(b);
            QVERIFY(boite != nullptr);
            titre = boite->windowTitle();
            texte = boite->text();
            boite->accept();
        });
        enfant<QAction>(banc.f(), "act_a_propos")->trigger();
        QCOMPARE(titre, QString("À propos de Dalvexor"));
        // Only the start of the text is fixed, with the version taken from the constant, so a
        // version change does not require editing this test.
        QVERIFY2(texte.startsWith(QStringLiteral("<b>Dalvexor</b> %1<br>Analyse du marquage d'images.<br>")
                                      .arg(QString::fromLatin1(VERSION_APP))),
                 qPrintable(texte));
    }
};

// Supplies main() with the application object the widgets need. The .moc file is included below
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestAccueil)
#include "test_accueil.moc"
