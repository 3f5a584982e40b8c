/*
 * Draws the interface icons from SVG fragments kept in memory. A request goes from the name to its
 * fragment, then to a full SVG document in the wanted colour, then to a pixmap at the screen's
 * density, and the pixmaps are grouped into a QIcon by mode and state. The same rendering step
 * also writes the few PNG images used by the style sheet. Rendered pixmaps are kept in one cache
 * shared by all these paths, so calls belong on the interface thread.
 */
#include "ui/icones.h"

#include <QCache>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>

#include "base/journal.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.icones");

using Traces = std::vector<std::pair<std::string_view, std::string_view>>;

// Each fragment is drawn on a 24 by 24 grid and carries no colour or line width: the root element
// built by document_svg supplies them. The views point to string literals, so they stay valid for
// the whole run.
const Traces TRACES = {
    {"image", R"(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="8.5" cy="8.5" r="1.5"/><path d="M21 15l-5-5L5 21"/>)"},
    {"dossier", R"(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>)"},
    {"enregistrer", R"(<path d="M5 3h11l4 4v13a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/><path d="M8 3v5h7V3M8 21v-7h8v7"/>)"},
    {"annuler", R"(<path d="M9 14L4 9l5-5"/><path d="M4 9h11a5 5 0 0 1 0 10h-3"/>)"},
    {"retablir", R"(<path d="M15 14l5-5-5-5"/><path d="M20 9H9a5 5 0 0 0 0 10h3"/>)"},
    {"naviguer", R"(<path d="M5 9l-3 3 3 3M9 5l3-3 3 3M15 19l-3 3-3-3M19 9l3 3-3 3M2 12h20M12 2v20"/>)"},
    {"centre", R"(<circle cx="12" cy="12" r="7"/><path d="M12 2v5M12 17v5M2 12h5M17 12h5"/>)"},
    {"gomme", R"(<path d="M7 21h10"/><path d="M5.5 13.5l7-7a2 2 0 0 1 2.8 0l3.2 3.2a2 2 0 0 1 0 2.8L11 20H8l-2.5-2.5a2 2 0 0 1 0-2.8z"/>)"},
    // Retour au centre calculé : quatre flèches qui pointent vers un point.
    {"centre-auto", R"(<circle cx="12" cy="12" r="1.6"/><path d="M12 2v6M9.5 5.5L12 8l2.5-2.5M12 22v-6M9.5 18.5L12 16l2.5 2.5M2 12h6M5.5 9.5L8 12l-2.5 2.5M22 12h-6M18.5 9.5L16 12l2.5 2.5"/>)"},
    // Effacer les coups de gomme : la gomme barrée d'une croix.
    {"gomme-effacer", R"(<path d="M9 21h11"/><path d="M8.5 15.5l6-6a1.8 1.8 0 0 1 2.5 0l2.5 2.5a1.8 1.8 0 0 1 0 2.5L14 20h-3l-2.5-2.5a1.4 1.4 0 0 1 0-2z"/><path d="M3 3l6 6M9 3L3 9"/>)"},
    {"comparer", R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M12 4v16"/>)"},
    {"ajuster", R"(<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>)"},
    {"zoom-plus", R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3M11 8v6M8 11h6"/>)"},
    {"zoom-moins", R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3M8 11h6"/>)"},
    {"panneau", R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M9 4v16"/>)"},
    {"soleil", R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/>)"},
    {"lune", R"(<path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z"/>)"},
    {"tableur", R"(<path d="M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z"/><path d="M14 3v5h5M8 13h8M8 17h8M12 11v8"/>)"},
    {"document", R"(<path d="M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z"/><path d="M14 3v5h5M9 13h6M9 17h6"/>)"},
    {"lot", R"(<path d="M12 3l9 5-9 5-9-5z"/><path d="M3 13l9 5 9-5M3 17.5l9 5 9-5"/>)"},
    {"fermer", R"(<path d="M18 6L6 18M6 6l12 12"/>)"},
    {"valider", R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)"},
    {"info", R"(<circle cx="12" cy="12" r="9"/><path d="M12 16v-4M12 8h.01"/>)"},
    {"attention", R"(<path d="M12 3l10 18H2z"/><path d="M12 10v4M12 18h.01"/>)"},
    {"succes", R"(<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>)"},
    {"erreur", R"(<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>)"},
    {"chevron-bas", R"(<path d="M6 9l6 6 6-6"/>)"},
    {"chevron-haut", R"(<path d="M6 15l6-6 6 6"/>)"},
    {"chevron-droite", R"(<path d="M9 6l6 6-6 6"/>)"},
    // Bouton des outils qui ne tiennent pas dans la barre.
    {"debordement", R"(<path d="M6 7l5 5-5 5M13 7l5 5-5 5"/>)"},
    {"reglages", R"(<path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><path d="M14 4v4M8 10v4M16 16v4"/>)"},
    {"aide", R"(<circle cx="12" cy="12" r="9"/><path d="M9.5 9.2a2.6 2.6 0 1 1 3.6 2.4c-.7.4-1.1 1-1.1 1.8M12 17h.01"/>)"},
};

// Linear search on the UTF-8 form of the name, case-sensitive. The returned view refers to the
// table's literal, not to the local buffer, so it remains valid after the return.
std::string_view trace(const QString& nom) {
    const QByteArray utf8 = nom.toUtf8();
    for (const auto& [cle, dessin] : TRACES)
        if (cle == std::string_view(utf8.constData(), std::size_t(utf8.size()))) return dessin;
    throw IconeInconnue(nom);
}

// Cache des pixmaps rendues, LRU (QCache rend à chaque accès l'entrée la plus récente).
QCache<QString, QPixmap>& cache() {
    // Entries are inserted with QCache's default cost of 1, so the limit is a number of pixmaps,
    // whatever their size.
    static QCache<QString, QPixmap> instance(TAILLE_CACHE_ICONES);
    return instance;
}

double ratio_ecran() {
    const QScreen* ecran = QGuiApplication::primaryScreen();
    return ecran != nullptr ? ecran->devicePixelRatio() : 1.0;
}

// `cle` names the image in the returned map and in its file name, `dessin` must be a key of TRACES
// or rendering throws IconeInconnue, and `couleur` is a palette key, not a colour value.
struct ImageQss {
    const char* cle;
    const char* dessin;
    std::string_view couleur;
};
constexpr ImageQss IMAGES_QSS[] = {
    {"coche", "valider", "accent_texte"},
    {"chevron_bas", "chevron-bas", "texte_att"},
    {"chevron_haut", "chevron-haut", "texte_att"},
};

}  // namespace

IconeInconnue::IconeInconnue(const QString& nom)
    : ErreurDalvexor("IconeInconnue", QStringLiteral("Icône inconnue : %1").arg(nom).toStdString()) {}

const std::vector<std::pair<std::string_view, std::string_view>>& traces() { return TRACES; }

QByteArray document_svg(const QString& nom, const QString& couleur) {
    const std::string_view dessin = trace(nom);
    // This literal stops just after the opening quote of the stroke attribute; the colour follows,
    // and the next literal begins with the closing quote.
    QByteArray document = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke=")";
    // Escaping keeps a quote or an angle bracket in the colour from ending the attribute early.
    // The fragment is added unescaped because it is markup itself.
    document += couleur.toHtmlEscaped().toUtf8();
    document += R"(" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round">)";
    document += QByteArray(dessin.data(), qsizetype(dessin.size()));
    document += "</svg>";
    return document;
}

QPixmap _pixmap(const QString& nom, const QString& couleur, int taille, double ratio) {
    // The key holds everything that affects the result, so a theme change finds other entries
    // through its colours without emptying the cache. Seventeen significant digits keep two
    // different ratios from sharing a key.
    const QString cle = QStringLiteral("%1|%2|%3|%4").arg(nom, couleur).arg(taille).arg(ratio, 0, 'g', 17);
    // The cache owns the object and may evict it at a later insertion, so a copy is returned
    // rather than the pointer.
    if (const QPixmap* memorisee = cache().object(cle)) return *memorisee;

    QSvgRenderer rendu(document_svg(nom, couleur));
    // Côté physique arrondi au plus proche, égalité vers le pair (mode d'arrondi par défaut).
    const int cote = std::max(1, int(std::nearbyint(taille * ratio)));
    // An 18-pixel icon at ratio 1.25 gives 22.5, hence a side of 22. The minimum of 1 avoids a
    // null pixmap, on which nothing can be painted.
    QPixmap pixmap(cote, cote);
    // A new pixmap has undefined content, and the strokes cover only part of it.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is altered, copied and returned.
        QPainter peintre(&pixmap);
        peintre.setRenderHint(QPainter::Antialiasing);
        rendu.render(&peintre);
    }
    // Set after drawing, so that the painter works in physical pixels: a side of 40 at ratio 2 is
    // then shown as 20.
    pixmap.setDevicePixelRatio(ratio);
    // The cache takes ownership of this heap copy. The local pixmap is the one returned, so the
    // result holds even if the entry is dropped at once; both share their pixels.
    cache().insert(cle, new QPixmap(pixmap));
    return pixmap;
}

// Only the unchecked colour is chosen by the caller; the checked state takes the palette's accent
// text colour.
QIcon icone(const QString& nom, int taille, const QString& couleur) {
    return icone_bicolore(nom, taille, couleur, palette().accent_texte);
}

QIcon icone_bicolore(const QString& nom, int taille, const QString& couleur_eteinte, const QString& couleur_allumee) {
    trace(nom);  // refuse un nom inconnu avant tout rendu
    const Palette& p = palette();
    // Read once, so that all the pixmaps of an icon have the same density.
    const double ratio = ratio_ecran();
    QIcon resultat;
    // An empty colour means the theme's normal text colour.
    resultat.addPixmap(_pixmap(nom, couleur_eteinte.isEmpty() ? p.texte : couleur_eteinte, taille, ratio),
                       QIcon::Normal, QIcon::Off);
    resultat.addPixmap(_pixmap(nom, couleur_allumee, taille, ratio), QIcon::Normal, QIcon::On);
    // Supplying the disabled pixmaps makes Qt use the palette's colour instead of deriving a
    // greyed version. Both states ask for the same cache key, so they share one drawing.
    resultat.addPixmap(_pixmap(nom, p.desactive, taille, ratio), QIcon::Disabled, QIcon::Off);
    resultat.addPixmap(_pixmap(nom, p.desactive, taille, ratio), QIcon::Disabled, QIcon::On);
    return resultat;
}

QSize taille_icone(int taille) { return {taille, taille}; }

// The map lists only the images really written: it is empty if the folder cannot be created, and a
// failed save leaves out its own key without stopping the others.
ImagesQss ressources_qss(const QString& dossier) {
    ImagesQss chemins;
    if (!QDir().mkpath(dossier)) {
        journal.avertissement("Dossier des images de style impossible à créer");
        return chemins;
    }
    const QString theme = theme_courant();
    const Palette& p = palette();
    for (const ImageQss& image : IMAGES_QSS) {
        const QString cle = QString::fromLatin1(image.cle);
        // The theme is part of the file name, so the images of one theme do not overwrite those of
        // another.
        const QString chemin = QDir(dossier).filePath(QStringLiteral("%1_%2.png").arg(cle, theme));
        // Size and ratio are fixed, so the file measures 16 by 16 pixels on any screen. The stored
        // path uses forward slashes because a backslash is an escape character in a style sheet.
        if (_pixmap(QString::fromLatin1(image.dessin), p[image.couleur], 16, 1.0).save(chemin, "PNG"))
            chemins.insert(cle, QDir::fromNativeSeparators(chemin).replace(QLatin1Char('\\'), QLatin1Char('/')));
        else
            journal.avertissement("Image de style « %s » non écrite", image.cle);
    }
    return chemins;
}

}  // namespace dalvexor
