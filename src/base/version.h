#pragma once
// Version de l'application, source unique : écrite dans les projets, montrée dans
// la boîte « À propos » et le rapport, comparée au manifeste de mise à jour.
#include <cstdint>
#include <vector>

namespace dalvexor {

// Trois nombres entiers séparés par des points (majeure, mineure, correction).
extern const char VERSION_APP[];

// Seule comparaison de deux versions déjà lues en nombres : la plus courte est complétée
// de zéros (« 1.2 » vaut « 1.2.0 »), puis les nombres sont comparés de gauche à droite
// (« 1.10 » suit « 1.9 »). Négatif, nul ou positif comme `a` précède, égale ou suit `b`.
int comparer_versions(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b);

}  // namespace dalvexor
