#pragma once
// Version de l'application, source unique : écrite dans les projets, montrée dans
// la boîte « À propos » et le rapport, comparée au manifeste de mise à jour.

namespace dalvexor {

// Trois nombres entiers séparés par des points (majeure, mineure, correction).
extern const char VERSION_APP[];

}  // namespace dalvexor
