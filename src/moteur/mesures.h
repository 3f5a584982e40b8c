#pragma once
// Conversion des mesures en pixels vers une unité réelle déclarée par une
// échelle (tant de pixels pour tant d'unités), texte d'affichage d'une aire et
// ligne d'export d'une image analysée. L'échelle ne touche jamais l'analyse.
#include <string>
#include <string_view>

#include "base/valeur.h"

namespace dalvexor {

// Pixels par unité : 1.0 pour l'unité « px » ou une référence non finie ou non
// strictement positive, sinon px_ref ÷ reelle_ref.
double calculer_ratio(double px_ref, double reelle_ref, std::string_view unite);

// Aire en pixels² vers l'unité² (l'aire elle-même si le ratio n'est pas positif).
double convertir_aire(double aire_px, double ratio);
// Longueur en pixels vers l'unité (la longueur elle-même si le ratio n'est pas positif).
double convertir_longueur(double longueur_px, double ratio);

// Nombre écrit avec `decimales` chiffres après le point : le décimal le plus proche de la
// valeur exacte du double, égalités au pair, sans dépendre de la locale (« 12.5 »).
std::string formater_fixe(double x, int decimales);
// « 1 234 567 px² » pour l'unité « px », « 1 234.57 µm² » sinon (espace entre milliers).
std::string formater_aire(double aire_px, double ratio, std::string_view unite);

// Enregistrement des mesures suivi de l'unité, de l'échelle, du ratio et, pour une
// unité réelle, des aires (et de la longueur moyenne si présente) converties.
Valeur construire_ligne_export(const Valeur& donnees, double px_ref, double reelle_ref, std::string_view unite,
                               double ratio);

}  // namespace dalvexor
