/*
 * Turns pixel measurements into real units and builds the export row of an analysed image. An
 * Echelle gives the ratio in pixels per unit through calculer_ratio; lengths are divided by it and
 * areas by its square. The display text and the export row share these conversions, and both keep
 * plain pixels when the unit is "px". A pixel size read from a file enters through
 * echelle_depuis_taille_pixel, which picks a readable unit for it.
 */
#include "moteur/mesures.h"

#include <cmath>

#include "base/nombres.h"
#include "moteur/analyse.h"

namespace dalvexor {

namespace {

// A missing key and a value that is not a number both read as 0.0, so an absent area is exported
// as 0.
double nombre_ou_zero(const Valeur& donnees, std::string_view cle) {
    const Valeur* v = donnees.trouver(cle);
    return v && v->est_nombre() ? v->reel() : 0.0;
}

}  // namespace

double calculer_ratio(double px_ref, double reelle_ref, std::string_view unite) {
    if (unite == UNITE_PIXEL) return 1.0;
    const auto valide = [](double x) { return std::isfinite(x) && x > 0.0; };
    if (!valide(px_ref) || !valide(reelle_ref)) return 1.0;
    return px_ref / reelle_ref;
}

std::size_t nombre_points_code(std::string_view texte) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx. "µm" is C2 B5 6D: B5 is skipped and the
    // count is 2.
    for (char c : texte) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool unite_acceptable(std::string_view unite) {
    const std::size_t n = nombre_points_code(unite);
    return n >= 1 && n <= UNITE_CARACTERES_MAX;
}

std::optional<Echelle> echelle_depuis_taille_pixel(double taille_um) {
    if (!std::isfinite(taille_um) || taille_um <= 0.0) return std::nullopt;
    // Micromètres par unité, dans l'ordre de la liste (« px » exclu).
    struct Facteur {
        std::string_view unite;
        double um;
    };
    constexpr Facteur FACTEURS[] = {{"µm", 1.0}, {"nm", 1e-3}, {"mm", 1e3}, {"cm", 1e4}};
    // The first unit that fits wins, so 0.5 stays in µm although 500 nm would fit too; 0.05 fails
    // for µm and becomes 50 nm.
    for (const Facteur& f : FACTEURS) {
        const double t = taille_um / f.um;
        if (t >= 0.1 && t < 1000.0) return Echelle{1.0, t, std::string(f.unite)};
    }
    // Hors de toutes les plages : la plus proche, nm pour le très petit, cm pour le très grand.
    return taille_um < 1.0 ? Echelle{1.0, taille_um * 1e3, "nm"} : Echelle{1.0, taille_um / 1e4, "cm"};
}

// The ratio is squared because an area scales in both directions: at 2 px per unit, 400 px² give
// 100 unit².
double convertir_aire(double aire_px, double ratio) { return ratio > 0.0 ? aire_px / (ratio * ratio) : aire_px; }

double convertir_longueur(double longueur_px, double ratio) { return ratio > 0.0 ? longueur_px / ratio : longueur_px; }

std::string formater_aire(double aire_px, const Echelle& echelle) {
    if (!echelle.posee()) return ecrire_fixe_groupe(std::trunc(aire_px), 0) + " px²";
    return ecrire_fixe_groupe(convertir_aire(aire_px, echelle.ratio()), 2) + " " + echelle.unite + "²";
}

Valeur construire_ligne_export(const Valeur& donnees, const Echelle& echelle) {
    Valeur ligne = donnees.est_objet() ? donnees : Valeur::objet_vide();
    const std::string& u = echelle.unite;
    const double ratio = echelle.ratio();
    ligne.definir("Unité de mesure", u);
    ligne.definir("Échelle (Pixels de ref.)", echelle.px_ref);
    ligne.definir("Échelle (Valeur réelle)", echelle.reelle_ref);
    ligne.definir("Ratio (px par unité)", ratio);
    if (!echelle.posee()) return ligne;
    ligne.definir("Aire Forme (" + u + "²)", arrondir(convertir_aire(nombre_ou_zero(donnees, MESURE_AIRE_FORME), ratio), 2));
    ligne.definir("Aire Marquage (" + u + "²)",
                  arrondir(convertir_aire(nombre_ou_zero(donnees, MESURE_AIRE_MARQUAGE), ratio), 2));
    const Valeur* longueur = donnees.trouver(MESURE_LONGUEUR_MOYENNE);
    // Unlike the areas, a missing length adds no column instead of a zero.
    if (longueur && longueur->est_nombre()) {
        ligne.definir("Longueur Moy. (" + u + ")", arrondir(convertir_longueur(longueur->reel(), ratio), 2));
    }
    return ligne;
}

}  // namespace dalvexor
