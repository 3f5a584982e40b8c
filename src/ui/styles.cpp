/*
 * Turns a theme preference into the colours and style sheet of the whole application.
 * appliquer_theme drives it: resoudre_theme reduces the preference to a concrete theme, kept in
 * theme_actuel, then palette_qt and construire_stylesheet draw on the same Palette, one for what
 * Qt paints itself, the other for the rules of GABARIT. Template tokens are looked up by key
 * through Palette::operator[]. An unknown theme, key or colour form raises ErreurStyle, whereas a
 * missing image only leaves its declaration out. theme_actuel is shared state: palette falls back
 * on it when given an empty name.
 */
#include "ui/styles.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QRegularExpression>
#include <QSettings>
#include <QStyleHints>

#include <cmath>

#include "base/journal.h"
#include "support/temporaire.h"
#include "ui/icones.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.styles");

// Values are given by position, so two swapped entries compile and silently exchange their roles.
// The last one is an rgba() string, a form that style sheets read but luminance_relative refuses.
// Both palettes are built during static initialisation, so a static object of another source file
// must not read them from its constructor.
const Palette PALETTE_SOMBRE{
    "#0F172A", "#1E293B", "#273449", "#334155", "#475569", "#020617", "#E2E8F0",
    "#94A3B8", "#64748B", "#64748B", "#334155", "#60A5FA", "#0F172A", "#93C5FD",
    "#4ADE80", "#FBBF24", "#F87171", "#F0ABFC", "#C4B5FD", "rgba(2, 6, 23, 205)"};

// Position n must play the same role here as in PALETTE_SOMBRE. A new role needs a value in both
// palettes, a key in CLES and an address at the same index in Palette::operator[].
const Palette PALETTE_CLAIR{
    "#F1F5F9", "#FFFFFF", "#E2E8F0", "#CBD5E1", "#94A3B8", "#DDE3EA", "#0F172A",
    "#475569", "#64748B", "#64748B", "#CBD5E1", "#1D4ED8", "#FFFFFF", "#1D4ED8",
    "#15803D", "#92400E", "#B91C1C", "#A21CAF", "#6D28D9", "rgba(241, 245, 249, 215)"};

// Seule valeur propre au module : le thème concret appliqué en dernier.
QString theme_actuel = QStringLiteral("sombre");

// Relative luminance in the WCAG sense, from 0 for black to 1 for white. Each channel is made
// linear before the weighted sum; the weights add up to 1, with green counting most.
double luminance_relative(const QString& couleur) {
    // Exactly six hexadecimal digits are required, so the conversions below cannot fail. Short
    // forms such as #FFF, colour names and rgba() strings are refused instead of being read as 0.
    static const QRegularExpression forme("^#[0-9A-Fa-f]{6}$");
    if (!forme.match(couleur).hasMatch())
        throw ErreurStyle(QStringLiteral("Couleur hors du format #RRGGBB : %1").arg(couleur));
    // debut is the index of the channel's first digit: 1 for red, 3 for green and 5 for blue,
    // since '#' takes index 0.
    auto canal = [&](int debut) {
        const double c = couleur.mid(debut, 2).toInt(nullptr, 16) / 255.0;
        // Linear near black, a power curve above. A channel of 80 in hexadecimal is 128 / 255 ≈
        // 0.502, which gives ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(1) + 0.7152 * canal(3) + 0.0722 * canal(5);
}

// Règles de la feuille de style, dans l'ordre où elles doivent s'appliquer (à spécificité
// égale, la dernière gagne). @cle@ est la couleur de la palette ; @image:cle@ la
// déclaration d'image, ou rien quand l'image manque.
constexpr const char* GABARIT = R"QSS(
/* Base */
QWidget { color: @texte@; font-family: 'Segoe UI Variable Text', 'Segoe UI', 'Noto Sans', Arial, sans-serif; font-size: 13px; }
QMainWindow, QDialog, QMessageBox, QWizard { background-color: @fond@; }
QToolTip { background-color: @surface@; color: @texte@; border: 1px solid @bordure@; border-radius: 6px; padding: 6px 8px; }

/* Menus */
QMenuBar { background-color: @fond@; padding: 2px 6px; }
QMenuBar::item { background-color: transparent; padding: 6px 10px; border-radius: 6px; }
QMenuBar::item:selected { background-color: @survol@; }
QMenu { background-color: @surface@; border: 1px solid @separateur@; border-radius: 10px; padding: 6px; }
QMenu::item { padding: 7px 28px 7px 12px; border-radius: 6px; }
QMenu::icon { padding-left: 8px; }
QMenu::item:selected { background-color: @survol@; color: @texte@; }
QMenu::item:disabled { color: @desactive@; }
QMenu::separator { background-color: @separateur@; height: 1px; margin: 6px 8px; }

/* Boutons */
QPushButton { background-color: @elevation@; color: @texte@; border: 1px solid @separateur@; border-radius: 8px; padding: 7px 14px; font-weight: 600; }
QPushButton:hover { background-color: @survol@; border-color: @bordure@; }
QPushButton:pressed { background-color: @appuye@; }
QPushButton:checked, QPushButton[primaire="true"] { background-color: @accent@; color: @accent_texte@; border-color: @accent@; }
QPushButton[primaire="true"]:hover { background-color: @focus@; border-color: @focus@; }
QPushButton:disabled { background-color: transparent; color: @desactive@; border-color: @separateur@; }
QPushButton:focus { border: 2px solid @focus@; padding: 6px 13px; }
QPushButton#BoutonReset { padding: 0px; min-width: 28px; max-width: 28px; min-height: 28px; max-height: 28px; }
QPushButton#BoutonReset:hover { color: @danger@; }
QPushButton[danger="true"] { color: @danger@; }

/* Barre d'outils */
QToolBar { background-color: @surface@; border: none; border-bottom: 1px solid @separateur@; spacing: 2px; padding: 6px 8px; }
QToolBar::separator { background-color: @separateur@; width: 1px; margin: 6px 8px; }
QToolBar QLabel { color: @texte_att@; padding: 0px 4px; }
QToolButton { background-color: transparent; color: @texte@; border: 1px solid transparent; border-radius: 8px; padding: 6px 8px; font-weight: 600; }
QToolButton:hover { background-color: @survol@; }
QToolButton:pressed { background-color: @appuye@; }
QToolButton:checked { background-color: @accent@; color: @accent_texte@; }
QToolButton:disabled { color: @desactive@; }
QToolButton:focus { border: 2px solid @focus@; padding: 5px 7px; }
QToolButton::menu-indicator { image: none; width: 0px; }
QToolButton[barre_etat="true"] { padding: 3px 6px; border-radius: 6px; }

/* Barre d'état */
QStatusBar { background-color: @surface@; border-top: 1px solid @separateur@; color: @texte_att@; }
QStatusBar::item { border: none; }
QLabel#Coordonnees, QLabel#ZoomValeur { color: @texte_att@; font-family: 'Cascadia Mono', Consolas, monospace; font-size: 12px; padding: 0px 6px; }
QLabel#EtapeAnalyse { color: @texte_att@; padding: 0px 6px; }
QProgressBar { background-color: @elevation@; border: none; color: transparent; border-radius: 4px; min-height: 8px; max-height: 8px; text-align: center; }
QProgressBar::chunk { background-color: @accent@; border-radius: 4px; }

/* Champs de saisie et cases à cocher */
QComboBox, QSpinBox, QDoubleSpinBox, QLineEdit, QPlainTextEdit { background-color: @fond@; color: @texte@; border: 1px solid @bordure@; selection-background-color: @accent@; selection-color: @accent_texte@; border-radius: 8px; padding: 6px 10px; min-height: 18px; }
QComboBox:hover, QSpinBox:hover, QDoubleSpinBox:hover, QLineEdit:hover { border-color: @texte_att@; }
QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid @focus@; padding: 5px 9px; }
QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QLineEdit:disabled { color: @desactive@; background-color: transparent; border-color: @separateur@; }
QComboBox::drop-down { border: none; width: 26px; }
QComboBox::down-arrow { @image:chevron_bas@ width: 12px; height: 12px; }
QComboBox QAbstractItemView { background-color: @surface@; color: @texte@; border: 1px solid @separateur@; selection-background-color: @survol@; selection-color: @texte@; outline: 0; border-radius: 8px; padding: 4px; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { border: none; background-color: transparent; width: 18px; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { @image:chevron_haut@ width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { @image:chevron_bas@ width: 10px; height: 10px; }
QSpinBox#SpinValeur { color: @valeur@; background-color: @fond@; font-weight: bold; padding: 3px 4px; min-height: 0px; }
QCheckBox { spacing: 10px; }
QCheckBox::indicator { border: 1.5px solid @bordure@; background-color: @fond@; width: 18px; height: 18px; border-radius: 5px; }
QCheckBox::indicator:hover { border-color: @accent@; }
QCheckBox::indicator:checked { background-color: @accent@; border-color: @accent@; @image:coche@ }
QCheckBox::indicator:disabled { border-color: @separateur@; background-color: transparent; }
QCheckBox:disabled { color: @desactive@; }
QCheckBox:focus { color: @accent@; }

/* Curseurs */
QSlider::groove:horizontal { background-color: @elevation@; height: 4px; border-radius: 2px; }
QSlider::sub-page:horizontal { background-color: @appuye@; border-radius: 2px; }
QSlider::handle:horizontal { background-color: @texte@; width: 16px; height: 16px; margin: -6px 0px; border-radius: 8px; }
QSlider::handle:horizontal:hover { background-color: @focus@; }
QSlider::handle:horizontal:disabled { background-color: @desactive@; }
QSlider::sub-page:horizontal:disabled { background-color: @elevation@; }
QSlider[en_focus="true"]::handle:horizontal, QSlider[en_focus="true"]::sub-page:horizontal { background-color: @accent@; }
QLabel[enFocus="true"] { color: @accent@; font-weight: bold; }

/* Séparateurs et défilement */
QSplitter::handle { background-color: @fond@; }
QSplitter::handle:horizontal { width: 6px; }
QSplitter::handle:vertical { height: 6px; }
QSplitter::handle:hover { background-color: @accent@; }
QScrollArea { border: none; background-color: transparent; }
QScrollBar:vertical { background-color: transparent; width: 12px; margin: 2px; }
QScrollBar::handle:vertical { background-color: @appuye@; border-radius: 4px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background-color: @bordure@; }
QScrollBar:horizontal { background-color: transparent; height: 12px; margin: 2px; }
QScrollBar::handle:horizontal { background-color: @appuye@; border-radius: 4px; min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }

/* Panneau des réglages (accordéon) */
QWidget#PanneauLateral { background-color: @fond@; }
QToolButton#EnteteSection { background-color: @surface@; border: 1px solid @separateur@; border-radius: 10px; padding: 9px 12px; text-align: left; font-weight: 700; }
QToolButton#EnteteSection:hover { background-color: @elevation@; }
QToolButton#EnteteSection:checked { background-color: @surface@; color: @accent@; border-bottom-left-radius: 0px; border-bottom-right-radius: 0px; }
QWidget#ContenuSection { background-color: @surface@; border: 1px solid @separateur@; border-top: none; border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }

/* Tableau de bord */
QWidget#TableauDeBord { background-color: @fond@; }
QLabel#TitreTableau { color: @texte_att@; font-size: 12px; font-weight: 700; letter-spacing: 1px; padding: 6px 4px; }
QFrame#Carte { background-color: @surface@; border: 1px solid @separateur@; border-radius: 12px; }
QLabel#CarteTitre { color: @texte_att@; font-weight: 600; font-size: 12px; }
QLabel[carte="valeur"] { color: @texte@; font-weight: 700; font-size: 18px; }
QLabel[carte="valeur"][gros="true"] { font-size: 28px; }
QLabel[carte="valeur"][role="succes"] { color: @succes@; }
QLabel[carte="valeur"][role="avert"] { color: @avert@; }
QLabel[carte="valeur"][role="ext"] { color: @ext@; }
QLabel#AvertissementResultat { color: @avert@; background-color: @surface@; border: 1px solid @separateur@; border-left: 4px solid @avert@; border-radius: 8px; padding: 8px 10px; }

/* Pastille, voile de calcul et notifications */
QLabel#Pastille { background-color: @overlay@; color: @texte@; border: 1px solid @separateur@; border-radius: 12px; padding: 3px 12px; font-weight: 600; }
QFrame#OverlayCalcul { background-color: @overlay@; }
QFrame#BoiteCalcul { background-color: @surface@; border: 1px solid @separateur@; border-radius: 14px; }
QLabel#TexteCalcul { font-size: 14px; font-weight: 700; }
QLabel#DetailCalcul { color: @texte_att@; }
QLabel#InvitationVisionneur { color: @texte_att@; background-color: transparent; font-size: 14px; }
QFrame#Toast { background-color: @surface@; border: 1px solid @bordure@; border-left: 5px solid @accent@; border-radius: 10px; }
QFrame#Toast[niveau="succes"] { border-left-color: @succes@; }
QFrame#Toast[niveau="attention"] { border-left-color: @avert@; }
QFrame#Toast[niveau="erreur"] { border-left-color: @danger@; }
QLabel#ToastTexte { color: @texte@; background-color: transparent; }
QToolButton#ToastFermer { padding: 3px; border-radius: 6px; }

/* Listes et en-têtes (boîtes de fichiers) */
QAbstractItemView { background-color: @fond@; color: @texte@; alternate-background-color: @surface@; selection-background-color: @accent@; selection-color: @accent_texte@; border: 1px solid @separateur@; }
QHeaderView { background-color: @surface@; border: none; }
QHeaderView::section { background-color: @surface@; color: @texte_att@; border: none; border-right: 1px solid @separateur@; border-bottom: 1px solid @separateur@; padding: 4px 8px; }

/* Dialogues */
QLabel#TitreActivation { color: @accent@; font-size: 16px; font-weight: bold; }
QLabel#TitreDialogue { font-weight: bold; }
/* Le style moderne de l'assistant peint ses cadres avec la couleur de base : le thème la remplace. */
QWizard QFrame, QWizard QWidget#qt_wizard_header { background-color: @fond@; }
QWizard QLabel { background-color: transparent; }
)QSS";

}  // namespace

// toStdString gives UTF-8, so the accents of the messages survive the conversion.
ErreurStyle::ErreurStyle(const QString& message) : ErreurDalvexor("ErreurStyle", message.toStdString()) {}

// Finds a colour by its key with a linear search. The reference returned points into this Palette
// and lives no longer than it does.
const QString& Palette::operator[](std::string_view cle) const {
    // Paired with CLES by index alone: the order here must follow that of CLES, and CLES must not
    // hold more than these twenty entries, or the loop would read past the array.
    const QString* champs[] = {&fond,      &surface,   &elevation,    &survol, &appuye,
                               &visionneur, &texte,     &texte_att,    &desactive, &bordure,
                               &separateur, &accent,    &accent_texte, &focus,  &succes,
                               &avert,      &danger,    &ext,          &valeur, &overlay};
    for (std::size_t i = 0; i < CLES.size(); ++i)
        if (CLES[i] == cle) return *champs[i];
    // A string_view need not end with a null character, so its size is passed along with its data.
    throw ErreurStyle(QStringLiteral("Clé de palette inconnue : %1").arg(QString::fromUtf8(cle.data(), qsizetype(cle.size()))));
}

// Gives "sombre" until appliquer_theme has run once.
QString theme_courant() { return theme_actuel; }

// Takes concrete themes only: a preference that has not gone through resoudre_theme throws here
// unless it already is "sombre" or "clair". The reference is to a constant of this module, so
// callers may keep it, but it does not follow a later change of theme.
const Palette& palette(const QString& theme) {
    const QString nom = theme.isEmpty() ? theme_actuel : theme;
    if (nom == QLatin1String("sombre")) return PALETTE_SOMBRE;
    if (nom == QLatin1String("clair")) return PALETTE_CLAIR;
    throw ErreurStyle(QStringLiteral("Thème inconnu : %1").arg(nom));
}

// Contrast ratio in the WCAG sense. The lighter colour always goes on top, so the order of the
// arguments does not matter: black and white give 1.05 / 0.05 = 21, two equal colours give 1.
// Either colour may raise ErreurStyle if it is not in the #RRGGBB form.
double ratio_contraste(const QString& couleur1, const QString& couleur2) {
    const double l1 = luminance_relative(couleur1);
    const double l2 = luminance_relative(couleur2);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

QString resoudre_theme(const QString& preference) {
    // A concrete theme wins over the system's scheme. Anything else, even an empty or unknown
    // word, goes on to the detection below and never raises an error.
    if (THEMES.contains(preference)) return preference;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // styleHints needs a QGuiApplication. The cast yields null when there is no application or
    // only a QCoreApplication, and the answer is then the dark theme. colorScheme exists from Qt
    // 6.5 on, hence the version guard.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Light)
        return QStringLiteral("clair");
#endif
    // Schéma sombre, inconnu, ou plateforme qui ne le dit pas.
    return QStringLiteral("sombre");
}

// Returns a preference, not a theme: the result still has to go through resoudre_theme. An absent
// setting and a stored word outside PREFERENCES both read as "sombre", so an edited or outdated
// setting cannot stop the start.
QString lire_preference(const QSettings& reglages) {
    const QString valeur = reglages.value(CLE_REGLAGE_THEME, QStringLiteral("sombre")).toString();
    return PREFERENCES.contains(valeur) ? valeur : QStringLiteral("sombre");
}

// Copies GABARIT in one pass, replacing each token on the way. Inserted text is not scanned again,
// so an image path containing '@' cannot be taken for a token.
QString construire_stylesheet(const QString& theme, const ImagesQss& images) {
    // palette would read an empty name as the current theme. Here the theme must be explicit, so
    // an empty one is turned into a name that palette rejects with ErreurStyle.
    const Palette& couleurs = palette(theme.isEmpty() ? QStringLiteral("?") : theme);
    // "@texte_att@" leaves group 1 empty and puts "texte_att" in group 2; "@image:coche@" gives
    // "image:" and "coche". Keys may only use lower-case letters and underscores: a token with a
    // digit or a capital would stay in the sheet as it is.
    static const QRegularExpression jeton("@(image:)?([a-z_]+)@");
    const QString gabarit = QString::fromUtf8(GABARIT);
    QString resultat;
    // Only spares reallocations, as most values are about as long as their tokens; a longer result
    // still grows as needed.
    resultat.reserve(gabarit.size() + 2048);
    qsizetype fin_precedente = 0;
    for (auto it = jeton.globalMatch(gabarit); it.hasNext();) {
        const auto m = it.next();
        // The text between the previous token and this one is copied unchanged.
        resultat += QStringView(gabarit).mid(fin_precedente, m.capturedStart() - fin_precedente);
        const QString cle = m.captured(2);
        // A colour key unknown to the palette throws, so a misspelt token shows up the first time
        // the sheet is built. An image key that is absent adds nothing, and the rule stays valid
        // with its width and height alone.
        if (m.captured(1).isEmpty())
            resultat += couleurs[cle.toStdString()];
        else if (images.contains(cle))
            resultat += QStringLiteral("image: url(\"%1\");").arg(images.value(cle));
        fin_precedente = m.capturedEnd();
    }
    // The rest after the last token; without it the sheet would lose its final rules.
    resultat += QStringView(gabarit).mid(fin_precedente);
    return resultat;
}

// Gives Qt the same colours as the style sheet, for what is painted without a matching rule.
// Unlike construire_stylesheet, it accepts an empty theme, which means the current one.
QPalette palette_qt(const QString& theme) {
    const Palette& c = palette(theme);
    // QColor does not read rgba() strings and would give an invalid colour, so the overlay entry
    // must stay out of this function.
    const auto couleur = [](const QString& valeur) { return QColor(valeur); };
    QPalette p;
    p.setColor(QPalette::Window, couleur(c.fond));
    p.setColor(QPalette::WindowText, couleur(c.texte));
    // Base takes the window's background and AlternateBase the surface colour, as the
    // QAbstractItemView rule of the template does. The two need to change together, or lists would
    // differ depending on which one paints them.
    p.setColor(QPalette::Base, couleur(c.fond));
    p.setColor(QPalette::AlternateBase, couleur(c.surface));
    p.setColor(QPalette::Text, couleur(c.texte));
    p.setColor(QPalette::PlaceholderText, couleur(c.texte_att));
    p.setColor(QPalette::Button, couleur(c.elevation));
    p.setColor(QPalette::ButtonText, couleur(c.texte));
    p.setColor(QPalette::BrightText, couleur(c.danger));
    // The same pair as the selection colours of the input fields and lists in the template.
    p.setColor(QPalette::Highlight, couleur(c.accent));
    p.setColor(QPalette::HighlightedText, couleur(c.accent_texte));
    p.setColor(QPalette::ToolTipBase, couleur(c.surface));
    p.setColor(QPalette::ToolTipText, couleur(c.texte));
    p.setColor(QPalette::Link, couleur(c.accent));
    // Light to Shadow are the roles with which styles draw bevels and frames. Left out, they would
    // keep the default palette's tones, foreign to the theme.
    p.setColor(QPalette::Light, couleur(c.survol));
    p.setColor(QPalette::Midlight, couleur(c.elevation));
    p.setColor(QPalette::Mid, couleur(c.separateur));
    p.setColor(QPalette::Dark, couleur(c.surface));
    p.setColor(QPalette::Shadow, couleur(c.visionneur));
    // setColor without a group writes all the groups, Disabled included, so this loop has to come
    // after the calls above or they would erase it.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, couleur(c.desactive));
    return p;
}

// Only puts the path together, under the session's folder; the images themselves come from
// ressources_qss.
QString dossier_images_qss() { return QDir(dossier_session()).filePath(QStringLiteral("qss")); }

// Applies a preference and returns the concrete theme chosen, which may differ from the preference
// when that one leaves the choice to the system. Can be called again at any time to change theme:
// palette and sheet are both replaced as a whole.
QString appliquer_theme(QCoreApplication* app, const QString& preference, const QString& dossier_images) {
    // Stored before the application is examined, so theme_courant and palette with an empty name
    // are right even when there is nothing to paint.
    theme_actuel = resoudre_theme(preference);
    auto* application = qobject_cast<QApplication*>(app);
    // With a null pointer or an application without widgets, the call ends here: no image is
    // prepared and no sheet is set.
    if (application == nullptr) return theme_actuel;
    ImagesQss images;
    if (!dossier_images.isEmpty()) images = ressources_qss(dossier_images);
    // The template uses three images: chevron_bas, chevron_haut and coche. An empty folder name
    // leads here with 0 out of 3; the theme is applied all the same, without the missing drawings.
    // A fourth image in the template means raising this number.
    if (images.size() < 3)
        journal.avertissement("Images de la feuille de style incomplètes (%d sur 3)", int(images.size()));
    // La palette d'abord : ce que la feuille ne nomme pas (cadres de l'assistant, listes des
    // boîtes de fichiers, fond des fenêtres déroulantes) prend aussi les couleurs du thème.
    QApplication::setPalette(palette_qt(theme_actuel));
    // Set on the application, the sheet reaches every widget, including those created later.
    application->setStyleSheet(construire_stylesheet(theme_actuel, images));
    journal.info("Thème appliqué : %s (préférence %s)", qUtf8Printable(theme_actuel), qUtf8Printable(preference));
    return theme_actuel;
}

}  // namespace dalvexor
