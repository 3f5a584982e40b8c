/*
 * Converts pixel measurements to real units and formats areas for display. The ratio is in pixels
 * per unit, so lengths are divided by it once and areas twice: 100 px for 50 µm gives 2, and 400
 * px² becomes 100 µm².
 */
#include "mesures.h"

#include <cmath>
#include <cstdio>

namespace dalvexor {

namespace {

// Groupe les chiffres de la partie entière par trois, séparés d'une espace.
std::string grouper(const std::string& nombre) {
    const std::size_t debut = (!nombre.empty() && nombre[0] == '-') ? 1 : 0;
    std::size_t fin = nombre.find('.');
    if (fin == std::string::npos) fin = nombre.size();
    std::string resultat = nombre.substr(0, debut);
    for (std::size_t i = debut; i < fin; ++i) {
        // A space goes in where a multiple of three digits remains before the point: "1234567.89"
        // gives "1 234 567.89".
        if (i > debut && (fin - i) % 3 == 0) resultat += ' ';
        resultat += nombre[i];
    }
    return resultat + nombre.substr(fin);
}

std::string en_texte(double x, int decimales) {
    // The largest double has 309 digits before the point, so 512 bytes hold it with two decimals.
    char tampon[512];
    std::snprintf(tampon, sizeof tampon, "%.*f", decimales, x);
    return tampon;
}

}  // namespace

double calculer_ratio(double px_ref, double reelle_ref, std::string_view unite) {
    if (unite == "px") return 1.0;
    if (!std::isfinite(px_ref) || !std::isfinite(reelle_ref) || px_ref <= 0.0 || reelle_ref <= 0.0) return 1.0;
    return px_ref / reelle_ref;
}

double convertir_aire(double aire_px, double ratio) {
    return ratio > 0.0 ? aire_px / (ratio * ratio) : aire_px;
}

double convertir_longueur(double longueur_px, double ratio) {
    return ratio > 0.0 ? longueur_px / ratio : longueur_px;
}

std::string formater_aire(double aire_px, double ratio, std::string_view unite) {
    // Truncating first stops "%.0f" from rounding up: 1234.9 shows as 1 234.
    if (unite == "px") return grouper(en_texte(std::trunc(aire_px), 0)) + " px\u00b2";
    return grouper(en_texte(convertir_aire(aire_px, ratio), 2)) + " " + std::string(unite) + "\u00b2";
}

}  // namespace dalvexor
