#pragma once
// Conversion des mesures en pixels vers une unité réelle déclarée par une
// échelle (tant de pixels pour tant d'unités), texte d'affichage d'une aire et
// ligne d'export d'une image analysée. L'échelle ne touche jamais l'analyse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/valeur.h"

namespace dalvexor {

inline constexpr std::string_view UNITE_PIXEL = "px";

// Clés des mesures d'une passe, dans l'ordre où elles sont écrites ; les deux dernières
// seulement quand les extrémités sont calculées.
inline constexpr std::string_view MESURE_FICHIER = "Fichier";
inline constexpr std::string_view MESURE_AIRE_FORME = "Aire Forme (px)";
inline constexpr std::string_view MESURE_AIRE_MARQUAGE = "Aire Marquage (px)";
inline constexpr std::string_view MESURE_POURCENTAGE = "% Marquage";
inline constexpr std::string_view MESURE_INTENSITE = "Intensité moy.";
inline constexpr std::string_view MESURE_CENTRE_X = "Centre X";
inline constexpr std::string_view MESURE_CENTRE_Y = "Centre Y";
inline constexpr std::string_view MESURE_PETALES = "Pétales";
inline constexpr std::string_view MESURE_NB_EXTREMITES = "Nb Extrémités";
inline constexpr std::string_view MESURE_LONGUEUR_MOYENNE = "Longueur Moyenne";
// Une unité compte de 1 à 8 points de code (« µm » en compte deux).
inline constexpr std::size_t UNITE_CARACTERES_MAX = 8;

// Pixels par unité : 1.0 pour l'unité « px » ou une référence non finie ou non
// strictement positive, sinon px_ref ÷ reelle_ref.
double calculer_ratio(double px_ref, double reelle_ref, std::string_view unite);

// L'échelle de l'image : px_ref pixels valent reelle_ref unités ; « px » veut dire
// « pas d'échelle ». Une seule forme partout : fenêtre, historique, projet, rapport,
// commande et provenance.
struct Echelle {
    double px_ref = 1.0;
    double reelle_ref = 1.0;
    std::string unite = std::string(UNITE_PIXEL);

    // Pixels par unité (calculer_ratio).
    double ratio() const { return calculer_ratio(px_ref, reelle_ref, unite); }
    // Vrai quand une unité réelle est déclarée.
    bool posee() const { return unite != UNITE_PIXEL; }

    friend bool operator==(const Echelle&, const Echelle&) = default;
};

// Nombre de points de code d'un texte UTF-8 (les octets de suite ne comptent pas).
std::size_t nombre_points_code(std::string_view texte);
// Vrai quand le texte peut servir d'unité : de 1 à UNITE_CARACTERES_MAX points de code.
bool unite_acceptable(std::string_view unite);

// Unités proposées à l'utilisateur, dans l'ordre de la boîte de l'échelle.
inline constexpr std::string_view UNITES_ECHELLE[] = {"px", "µm", "nm", "mm", "cm"};

// Échelle « 1 px = t » d'une taille de pixel t donnée en micromètres, dans l'unité de
// UNITES_ECHELLE où t s'écrit le plus simplement (de 0,1 à moins de 1000) ; rien si t
// n'est pas un réel fini strictement positif.
std::optional<Echelle> echelle_depuis_taille_pixel(double taille_um);

// Aire en pixels² vers l'unité² (l'aire elle-même si le ratio n'est pas positif).
double convertir_aire(double aire_px, double ratio);
// Longueur en pixels vers l'unité (la longueur elle-même si le ratio n'est pas positif).
double convertir_longueur(double longueur_px, double ratio);

// « 1 234 567 px² » pour l'unité « px », « 1 234.57 µm² » sinon (espace entre milliers).
std::string formater_aire(double aire_px, const Echelle& echelle);

// Enregistrement des mesures suivi de l'unité, de l'échelle, du ratio et, pour une
// unité réelle, des aires (et de la longueur moyenne si présente) converties.
Valeur construire_ligne_export(const Valeur& donnees, const Echelle& echelle);

}  // namespace dalvexor
