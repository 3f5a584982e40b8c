// Thèmes : palettes et contrastes, préférence, feuille de style, application du thème,
// propriétés dynamiques re-polies.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/icones.h"
#include "ui/styles.h"
#include "ui/widgets.h"

using namespace dalvexor;

namespace {

// Brings a computed ratio to the two decimals used in the expected values.
double deux_decimales(double x) { return std::round(x * 100.0) / 100.0; }

// Sélecteurs des règles, dans l'ordre où la feuille de style doit les donner.
const QStringList ORDRE_SELECTEURS = {
    "QWidget", "QMainWindow, QDialog, QMessageBox, QWizard", "QToolTip",
    "QMenuBar", "QMenuBar::item", "QMenuBar::item:selected", "QMenu", "QMenu::item", "QMenu::icon",
    "QMenu::item:selected", "QMenu::item:disabled", "QMenu::separator",
    "QPushButton", "QPushButton:hover", "QPushButton:pressed", "QPushButton:checked, QPushButton[primaire=\"true\"]",
    "QPushButton[primaire=\"true\"]:hover", "QPushButton:disabled", "QPushButton:focus", "QPushButton#BoutonReset",
    "QPushButton#BoutonReset:hover", "QPushButton[danger=\"true\"]",
    "QToolBar", "QToolBar::separator", "QToolBar QLabel", "QToolButton", "QToolButton:hover", "QToolButton:pressed",
    "QToolButton:checked", "QToolButton:disabled", "QToolButton:focus", "QToolButton::menu-indicator",
    "QToolButton[barre_etat=\"true\"]",
    "QStatusBar", "QStatusBar::item", "QLabel#Coordonnees, QLabel#ZoomValeur", "QLabel#EtapeAnalyse", "QProgressBar",
    "QProgressBar::chunk",
    "QComboBox, QSpinBox, QDoubleSpinBox, QLineEdit, QPlainTextEdit",
    "QComboBox:hover, QSpinBox:hover, QDoubleSpinBox:hover, QLineEdit:hover",
    "QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus, QPlainTextEdit:focus",
    "QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QLineEdit:disabled", "QComboBox::drop-down",
    "QComboBox::down-arrow", "QComboBox QAbstractItemView",
    "QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button",
    "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow",
    "QSpinBox#SpinValeur", "QCheckBox", "QCheckBox::indicator", "QCheckBox::indicator:hover",
    "QCheckBox::indicator:checked", "QCheckBox::indicator:disabled", "QCheckBox:disabled", "QCheckBox:focus",
    "QSlider::groove:horizontal", "QSlider::sub-page:horizontal", "QSlider::handle:horizontal",
    "QSlider::handle:horizontal:hover", "QSlider::handle:horizontal:disabled", "QSlider::sub-page:horizontal:disabled",
    "QSlider[en_focus=\"true\"]::handle:horizontal, QSlider[en_focus=\"true\"]::sub-page:horizontal",
    "QLabel[enFocus=\"true\"]",
    "QSplitter::handle", "QSplitter::handle:horizontal", "QSplitter::handle:vertical", "QSplitter::handle:hover",
    "QScrollArea", "QScrollBar:vertical", "QScrollBar::handle:vertical", "QScrollBar::handle:vertical:hover",
    "QScrollBar:horizontal", "QScrollBar::handle:horizontal", "QScrollBar::add-line, QScrollBar::sub-line",
    "QWidget#PanneauLateral", "QToolButton#EnteteSection", "QToolButton#EnteteSection:hover",
    "QToolButton#EnteteSection:checked", "QWidget#ContenuSection",
    "QWidget#TableauDeBord", "QLabel#TitreTableau", "QFrame#Carte", "QLabel#CarteTitre", "QLabel[carte=\"valeur\"]",
    "QLabel[carte=\"valeur\"][gros=\"true\"]", "QLabel[carte=\"valeur\"][role=\"succes\"]", "QLabel[carte=\"valeur\"][role=\"avert\"]",
    "QLabel[carte=\"valeur\"][role=\"ext\"]", "QLabel#AvertissementResultat",
    "QLabel#Pastille", "QFrame#OverlayCalcul", "QFrame#BoiteCalcul", "QLabel#TexteCalcul", "QLabel#DetailCalcul",
    "QLabel#InvitationVisionneur",
    "QFrame#Toast", "QFrame#Toast[niveau=\"succes\"]", "QFrame#Toast[niveau=\"attention\"]",
    "QFrame#Toast[niveau=\"erreur\"]", "QLabel#ToastTexte", "QToolButton#ToastFermer",
    "QAbstractItemView", "QHeaderView", "QHeaderView::section",
    "QLabel#TitreActivation", "QLabel#TitreDialogue", "QWizard QFrame, QWizard QWidget#qt_wizard_header",
    "QWizard QLabel"};

// Règles de la feuille : sélecteur -> corps, dans l'ordre.
QList<QPair<QString, QString>> regles(const QString& feuille) {
    // Comments are removed first, because a brace inside one would upset the split. The pattern
    // does not cross line breaks, so a comment must fit on one line.
    QString texte = feuille;
    texte.remove(QRegularExpression("/\\*.*?\\*/"));
    QList<QPair<QString, QString>> liste;
    // Splitting on the closing brace is enough as long as blocks are not nested. What follows the
    // last rule has no opening brace and is skipped.
    for (const auto& bloc : texte.split('}', Qt::SkipEmptyParts)) {
        const qsizetype accolade = bloc.indexOf('{');
        if (accolade < 0) continue;
        // Runs of whitespace are reduced to one space, so comparisons do not depend on how the
        // sheet is indented.
        liste.append({bloc.left(accolade).simplified(), bloc.mid(accolade + 1).simplified()});
    }
    return liste;
}

// The selector must be given exactly as in the sheet, a grouped one with all its members. The
// first match is returned; an unknown selector gives an empty string, which makes the comparison
// fail.
QString corps(const QString& feuille, const QString& selecteur) {
    for (const auto& [sel, c] : regles(feuille))
        if (sel == selecteur) return c;
    return {};
}

// Renders the widget and reads a pixel 6 px from the left edge at mid-height. On the 120 px wide
// buttons used below, that point is past the border and before the centred text, so it shows the
// background colour.
QColor couleur_au_centre_gauche(QWidget* w) {
    return w->grab().toImage().pixelColor(6, w->height() / 2);
}

}  // namespace

class TestStyles : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function, since the current theme and the application sheet are global
    // and would otherwise leak from one test to the next. With nullptr, appliquer_theme changes
    // only the theme, so the sheet has to be cleared separately.
    void init() { appliquer_theme(nullptr, "sombre"); qApp->setStyleSheet({}); }

    void contraste_data() {
        QTest::addColumn<QString>("c1");
        QTest::addColumn<QString>("c2");
        QTest::addColumn<double>("attendu");
        // The largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21. The next row swaps the colours
        // and writes one in lower case, which must change nothing.
        QTest::newRow("blanc/noir") << "#FFFFFF" << "#000000" << 21.0;
        QTest::newRow("noir/blanc") << "#000000" << "#ffffff" << 21.0;
        // A colour against itself gives the smallest ratio, 1.
        QTest::newRow("soi-même") << "#60A5FA" << "#60A5FA" << 1.0;
        QTest::newRow("sombre texte/fond") << palette("sombre").texte << palette("sombre").fond << 14.48;
        QTest::newRow("sombre accent_texte/accent") << palette("sombre").accent_texte << palette("sombre").accent << 7.02;
        QTest::newRow("clair texte/surface") << palette("clair").texte << palette("clair").surface << 17.85;
        QTest::newRow("clair accent_texte/accent") << palette("clair").accent_texte << palette("clair").accent << 6.70;
        QTest::newRow("clair succes/fond") << palette("clair").succes << palette("clair").fond << 4.58;
        QTest::newRow("sombre bordure/surface") << palette("sombre").bordure << palette("sombre").surface << 3.07;
    }
    void contraste() {
        QFETCH(QString, c1);
        QFETCH(QString, c2);
        QFETCH(double, attendu);
        QCOMPARE(deux_decimales(ratio_contraste(c1, c2)), attendu);
        // The lighter colour goes on top of the fraction whatever the order of the arguments.
        QCOMPARE(ratio_contraste(c1, c2), ratio_contraste(c2, c1));
    }

    void contraste_refuse_autre_forme() {
        // Only "#" followed by six digits is accepted. The rgba() form of the overlay, the short
        // "#FFF" and a missing "#" must all throw, rather than give a ratio computed from a
        // misread colour.
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, ratio_contraste(palette("sombre").overlay, "#000000"));
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, ratio_contraste("#FFF", "#000000"));
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, ratio_contraste("FFFFFF", "#000000"));
    }

    void invariants_des_palettes() {
        // Upper-case digits are required here, although ratio_contraste also reads lower case.
        const QRegularExpression hexa("^#[0-9A-F]{6}$");
        for (const QString& theme : THEMES) {
            const Palette& p = palette(theme);
            for (const auto cle : Palette::CLES) {
                // The overlay is the one translucent colour and has the rgba() form, so it is
                // checked separately below.
                if (cle == "overlay") continue;
                QVERIFY2(hexa.match(p[cle]).hasMatch(), qPrintable(theme + " " + p[cle]));
            }
            QVERIFY(p.overlay.startsWith("rgba("));
            // These colours are used as text: 4.5 is the WCAG AA minimum for normal text, and it
            // must hold on both the window background and the surfaces. A new shade has to pass in
            // both themes.
            for (const auto cle : {"texte", "texte_att", "accent", "focus", "succes", "avert", "danger", "ext", "valeur"})
                for (const auto fond : {"fond", "surface"})
                    QVERIFY2(ratio_contraste(p[cle], p[fond]) >= 4.5, qPrintable(theme + " " + cle + " sur " + fond));
            QVERIFY(ratio_contraste(p.accent_texte, p.accent) >= 4.5);
            // Borders and disabled items are held to the lower limit of 3.0, the one WCAG sets for
            // graphical elements. The dark border, at 3.07 on the surface, leaves very little room
            // for change.
            for (const auto cle : {"bordure", "desactive"})
                for (const auto fond : {"fond", "surface"})
                    QVERIFY2(ratio_contraste(p[cle], p[fond]) >= 3.0, qPrintable(theme + " " + cle + " sur " + fond));
        }
        QCOMPARE(palette("sombre").fond, QString("#0F172A"));
        QCOMPARE(palette("clair").overlay, QString("rgba(241, 245, 249, 215)"));
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, palette("sombre")["inconnue"]);
    }

    void palette_du_theme_courant() {
        appliquer_theme(nullptr, "clair");
        // Without an argument, palette follows the last theme applied; with a name, it returns
        // that theme whatever the current one is.
        QCOMPARE(palette().fond, palette("clair").fond);
        QCOMPARE(palette("sombre").fond, QString("#0F172A"));
        // "auto" is a preference and not a theme: it has to go through resoudre_theme before a
        // palette can be requested.
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, palette("auto"));
        QVERIFY_THROWS_EXCEPTION(ErreurStyle, construire_stylesheet("bleu"));
    }

    void resolution_et_preference() {
        QCOMPARE(resoudre_theme("sombre"), QString("sombre"));
        QCOMPARE(resoudre_theme("clair"), QString("clair"));
        // La plateforme de test ne dit pas son schéma de couleurs : « auto » donne « sombre ».
        QCOMPARE(resoudre_theme("auto"), QString("sombre"));

        QTemporaryDir dossier;
        QSettings reglages(dossier.filePath("r.ini"), QSettings::IniFormat);
        // The settings file does not exist yet, so this reads the default.
        QCOMPARE(lire_preference(reglages), QString("sombre"));
        // "auto" is returned as stored, since resolving it is a separate step. An unknown or empty
        // value falls back to "sombre".
        const QList<QPair<QString, QString>> cas = {{"clair", "clair"}, {"auto", "auto"}, {"bleu", "sombre"}, {"", "sombre"}};
        for (const auto& [stockee, lue] : cas) {
            reglages.setValue(CLE_REGLAGE_THEME, stockee);
            QCOMPARE(lire_preference(reglages), lue);
        }
    }

    void ordre_des_regles() {
        for (const QString& theme : THEMES) {
            QStringList selecteurs;
            for (const auto& regle : regles(construire_stylesheet(theme))) selecteurs << regle.first;
            // The whole list is compared, so a missing, added or moved rule fails. Order matters
            // in a style sheet: between rules of equal specificity the last one wins, and moving a
            // :hover rule after :pressed would hide the pressed state.
            QCOMPARE(selecteurs, ORDRE_SELECTEURS);
        }
        const QString feuille = construire_stylesheet("sombre");
        QCOMPARE(corps(feuille, "QPushButton:focus"), QString("border: 2px solid #93C5FD; padding: 6px 13px;"));
        QCOMPARE(corps(feuille, "QFrame#Toast"),
                 QString("background-color: #1E293B; border: 1px solid #64748B; border-left: 5px solid #60A5FA; border-radius: 10px;"));
        // The badge background is the overlay of the light palette, with its opacity.
        QVERIFY(corps(construire_stylesheet("clair"), "QLabel#Pastille").startsWith("background-color: rgba(241, 245, 249, 215);"));
        QVERIFY(!feuille.contains('@'));
    }

    void images_absentes_ou_presentes() {
        const QString sans = construire_stylesheet("clair");
        // With no image paths, the image property must be left out entirely and not written with
        // an empty address; the arrows keep only their size.
        QVERIFY(!sans.contains("image: url("));
        QCOMPARE(corps(sans, "QComboBox::down-arrow"), QString("width: 12px; height: 12px;"));
        QCOMPARE(corps(sans, "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow"), QString("width: 10px; height: 10px;"));

        const QString avec = construire_stylesheet("clair", {{"coche", "C:/t/coche_clair.png"}});
        QVERIFY(corps(avec, "QCheckBox::indicator:checked").endsWith("image: url(\"C:/t/coche_clair.png\");"));
        // Only the path for "coche" was given, so one image and no more: the other rules stay as
        // they are without images.
        QCOMPARE(avec.count("image: url("), 1);
    }

    void appliquer_sans_application_ni_dossier() {
        QTemporaryDir dossier;
        // Without an application the theme is still recorded, but no sheet is installed and no
        // image is written, even though a folder was given.
        QCOMPARE(appliquer_theme(nullptr, "clair", dossier.path()), QString("clair"));
        QCOMPARE(theme_courant(), QString("clair"));
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(QDir(dossier.path()).isEmpty());
    }

    void appliquer_installe_feuille_et_images() {
        QTemporaryDir dossier;
        // This subfolder does not exist yet: appliquer_theme has to create it.
        const QString qss = dossier.filePath("qss");
        QCOMPARE(appliquer_theme(qApp, "clair", qss), QString("clair"));
        // The theme name is part of the image file name, so the images of the two themes can share
        // a folder.
        QVERIFY(qApp->styleSheet().contains("image: url(\"" + qss + "/coche_clair.png\")"));
        QVERIFY(qApp->styleSheet().contains(palette("clair").accent));
        // The return value is the theme actually applied, not the preference received.
        QCOMPARE(appliquer_theme(qApp, "auto", qss), QString("sombre"));
        // The count covers both calls above, light then dark, on the same folder.
        QCOMPARE(QDir(qss).entryList(QDir::Files).size(), 6);

        // Dossier impossible à créer : feuille installée sans images.
        QFile fichier(dossier.filePath("pas_un_dossier"));
        // Opening for writing creates an ordinary file. Since it is then used as a parent
        // directory, the folder cannot be created beneath it.
        QVERIFY(fichier.open(QIODevice::WriteOnly));
        fichier.close();
        // Failing to write the images must not prevent the theme from being applied: the sheet is
        // installed, only without its image addresses.
        QCOMPARE(appliquer_theme(qApp, "clair", fichier.fileName() + "/qss"), QString("clair"));
        QVERIFY(!qApp->styleSheet().isEmpty());
        QVERIFY(!qApp->styleSheet().contains("image: url("));
    }

    void propriete_repolie() {
        appliquer_theme(qApp, "sombre");
        QWidget fenetre;
        auto* sans_repolir = new QPushButton("Sans", &fenetre);
        auto* avec_repolir = new QPushButton("Avec", &fenetre);
        // Fixed rectangles that do not overlap, wide enough for the pixel read by
        // couleur_au_centre_gauche to miss the text.
        sans_repolir->setGeometry(10, 10, 120, 36);
        avec_repolir->setGeometry(10, 60, 120, 36);
        fenetre.show();
        // The buttons must have been styled once before the properties change; otherwise the first
        // styling would already take them into account and the difference would not show.
        QVERIFY(QTest::qWaitForWindowExposed(&fenetre));
        const QColor elevation(palette().elevation);
        // Starting point: an ordinary button has the raised background, so the accent seen later
        // can come only from the property.
        QCOMPARE(couleur_au_centre_gauche(avec_repolir), elevation);

        // definir_propriete sets the value and restyles the widget, so the rule for
        // [primaire="true"] takes effect at once.
        definir_propriete(avec_repolir, "primaire", true);
        QCOMPARE(couleur_au_centre_gauche(avec_repolir), QColor(palette().accent));
        sans_repolir->setProperty("primaire", true);
        // Qt does not re-evaluate property selectors when a dynamic property changes: after a
        // plain setProperty the old colour remains, until repolir is called below.
        QCOMPARE(couleur_au_centre_gauche(sans_repolir), elevation);
        repolir(sans_repolir);
        QCOMPARE(couleur_au_centre_gauche(sans_repolir), QColor(palette().accent));
    }

    void valeurs_de_carte() {
        appliquer_theme(qApp, "sombre");
        QLabel normale("12"), grosse("34"), succes("56");
        // All three labels share the base rule for card values; the properties set next select the
        // more specific rules.
        for (QLabel* l : {&normale, &grosse, &succes}) l->setProperty("carte", "valeur");
        // The sheet has no rule for the role "normal", so this label keeps the base colour and
        // size.
        normale.setProperty("role", "normal");
        grosse.setProperty("gros", true);
        succes.setProperty("role", "succes");
        // The labels are never shown, so styling has to be forced. Without this call the palette
        // and the font would still be the defaults.
        for (QLabel* l : {&normale, &grosse, &succes}) l->ensurePolished();
        QCOMPARE(normale.palette().color(QPalette::WindowText), QColor(palette().texte));
        QCOMPARE(succes.palette().color(QPalette::WindowText), QColor(palette().succes));
        QCOMPARE(normale.font().pixelSize(), 18);
        // The rule with [gros="true"] has one more attribute than the base rule and so overrides
        // its size: 28 px instead of 18.
        QCOMPARE(grosse.font().pixelSize(), 28);
    }
};

// These tests create widgets and use qApp, so they need the full QApplication that this macro sets
// up before running the class.
QTEST_MAIN(TestStyles)
#include "test_styles.moc"
