#pragma once
// Échelle et mesures : conversion des pixels en unité réelle (ratio en pixels
// par unité) et forme affichée d'une aire. L'échelle ne change jamais l'analyse.
#include <string>
#include <string_view>

namespace dalvexor {

// Pixels par unité : 1.0 pour l'unité « px » ou une référence non finie ou non
// strictement positive, sinon px_ref ÷ reelle_ref.
double calculer_ratio(double px_ref, double reelle_ref, std::string_view unite);

// Aire en pixels² vers l'unité² (aire ÷ ratio²) ; l'aire telle quelle si le ratio n'est pas positif.
double convertir_aire(double aire_px, double ratio);

// Longueur en pixels vers l'unité (longueur ÷ ratio) ; telle quelle si le ratio n'est pas positif.
double convertir_longueur(double longueur_px, double ratio);

// « 1 234 567 px² » (tronqué) pour l'unité « px », sinon l'aire convertie à
// 2 décimales suivie de l'unité et de « ² » : « 1 234.57 µm² ».
std::string formater_aire(double aire_px, double ratio, std::string_view unite);

}  // namespace dalvexor
