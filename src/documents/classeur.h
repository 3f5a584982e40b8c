#pragma once
// Classeur Excel (XLSX) d'une liste d'enregistrements : une feuille « Sheet1 »,
// une ligne de titres (gras, bordure fine sur les quatre côtés, centrés, alignés
// en haut), puis une ligne par enregistrement, sans colonne d'index. Les colonnes
// sont toutes les clés de tous les enregistrements, dans l'ordre de leur première
// apparition ; une clé absente laisse la cellule vide. Nombres, textes et
// booléens gardent leur type ; un nombre non fini laisse sa cellule vide, et un
// texte perd ce que XML 1.0 ne sait pas porter (remplacé par U+FFFD).
// Une seconde feuille « Paramètres » peut dire d'où viennent les mesures : le bloc
// « Réglage » / « Valeur » des réglages communs, une ligne vide, puis le tableau
// des fichiers analysés (« Fichier », « SHA-256 », « Empreinte de » quand un projet en
// est, réglages propres).
// L'écriture est atomique (fichier « .tmp » renommé).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/valeur.h"
#include "documents/provenance.h"

namespace dalvexor {

// Texte tel qu'il est écrit dans une cellule : UTF-8 valide, sans caractère que
// XML 1.0 interdit (contrôles autres que tabulation et fins de ligne, NUL compris,
// U+FFFE, U+FFFF) ; chacun devient U+FFFD.
std::string texte_classeur(std::string_view texte);

// Colonnes d'une liste d'enregistrements (objets), dans l'ordre de première apparition.
std::vector<std::string> colonnes_classeur(const std::vector<Valeur>& enregistrements);

// Écrit le classeur. Lève std::filesystem::filesystem_error (avec le code du
// système quand il est connu) si le fichier ne peut pas être écrit ; la
// destination garde alors son contenu antérieur et aucun « .tmp » ne reste.
void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements);
// Même chose, avec la feuille « Paramètres » de la provenance après celle des mesures.
void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements,
                     const Provenance& provenance);

}  // namespace dalvexor
