#pragma once
// Classeur Excel (XLSX) d'une liste d'enregistrements : une feuille « Sheet1 »,
// une ligne de titres (gras, bordure fine sur les quatre côtés, centrés, alignés
// en haut), puis une ligne par enregistrement, sans colonne d'index. Les colonnes
// sont toutes les clés de tous les enregistrements, dans l'ordre de leur première
// apparition ; une clé absente laisse la cellule vide. Nombres, textes et
// booléens gardent leur type. L'écriture est atomique (fichier « .tmp » renommé).
#include <filesystem>
#include <string>
#include <vector>

#include "base/valeur.h"

namespace dalvexor {

// Colonnes d'une liste d'enregistrements (objets), dans l'ordre de première apparition.
std::vector<std::string> colonnes_classeur(const std::vector<Valeur>& enregistrements);

// Écrit le classeur. Lève std::filesystem::filesystem_error (avec le code du
// système quand il est connu) si le fichier ne peut pas être écrit ; la
// destination garde alors son contenu antérieur et aucun « .tmp » ne reste.
void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements);

}  // namespace dalvexor
