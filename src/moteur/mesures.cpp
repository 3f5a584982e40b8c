#include "moteur/mesures.h"

#include <cmath>
#include <charconv>

#include "moteur/analyse.h"

namespace dalvexor {

namespace {

constexpr std::string_view UNITE_PIXEL = "px";

// Groupe par trois, avec une espace, les chiffres de la partie entière d'un nombre écrit en décimal.
std::string grouper_milliers(const std::string& nombre) {
    std::size_t debut = (!nombre.empty() && (nombre[0] == '-' || nombre[0] == '+')) ? 1 : 0;
    std::size_t fin = debut;
    while (fin < nombre.size() && nombre[fin] >= '0' && nombre[fin] <= '9') ++fin;
    std::string groupe = nombre.substr(0, debut);
    for (std::size_t i = debut; i < fin; ++i) {
        if (i > debut && (fin - i) % 3 == 0) groupe += ' ';
        groupe += nombre[i];
    }
    return groupe + nombre.substr(fin);
}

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

double convertir_aire(double aire_px, double ratio) { return ratio > 0.0 ? aire_px / (ratio * ratio) : aire_px; }

double convertir_longueur(double longueur_px, double ratio) { return ratio > 0.0 ? longueur_px / ratio : longueur_px; }

std::string formater_fixe(double x, int decimales) {
    // to_chars arrondit la valeur exacte du double (égalités au pair) et ignore la locale.
    char tampon[400];
    const auto r = std::to_chars(tampon, tampon + sizeof tampon, x, std::chars_format::fixed, decimales);
    return std::string(tampon, r.ptr);
}

std::string formater_aire(double aire_px, double ratio, std::string_view unite) {
    if (unite == UNITE_PIXEL) return grouper_milliers(formater_fixe(std::trunc(aire_px), 0)) + " px\u00b2";
    return grouper_milliers(formater_fixe(convertir_aire(aire_px, ratio), 2)) + " " + std::string(unite) + "\u00b2";
}

Valeur construire_ligne_export(const Valeur& donnees, double px_ref, double reelle_ref, std::string_view unite,
                               double ratio) {
    Valeur ligne = donnees.est_objet() ? donnees : Valeur::objet_vide();
    const std::string u(unite);
    ligne.definir("Unit\u00e9 de mesure", u);
    ligne.definir("\u00c9chelle (Pixels de ref.)", px_ref);
    ligne.definir("\u00c9chelle (Valeur r\u00e9elle)", reelle_ref);
    ligne.definir("Ratio (px par unit\u00e9)", ratio);
    if (unite == UNITE_PIXEL) return ligne;
    ligne.definir("Aire Forme (" + u + "\u00b2)", arrondir(convertir_aire(nombre_ou_zero(donnees, "Aire Forme (px)"), ratio), 2));
    ligne.definir("Aire Marquage (" + u + "\u00b2)",
                  arrondir(convertir_aire(nombre_ou_zero(donnees, "Aire Marquage (px)"), ratio), 2));
    const Valeur* longueur = donnees.trouver("Longueur Moyenne");
    if (longueur && longueur->est_nombre()) {
        ligne.definir("Longueur Moy. (" + u + ")", arrondir(convertir_longueur(longueur->reel(), ratio), 2));
    }
    return ligne;
}

}  // namespace dalvexor
