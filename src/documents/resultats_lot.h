#pragma once
// Résultats d'un lot terminé, sans rien de l'interface : les lignes telles que le
// classeur les écrit (une par entrée, dans l'ordre des entrées), les colonnes de
// mesure, le texte d'une cellule, les statistiques de chaque mesure sur les images
// analysées, et la table de correspondance code → nom de fichier, écrite seulement
// quand l'utilisateur la demande.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/valeur.h"
#include "documents/lot.h"
#include "documents/provenance.h"

namespace dalvexor {

inline constexpr std::string_view COLONNE_POURCENTAGE = "% Marquage";

// Un lot terminé : lignes du classeur, provenance (réglages, empreintes), et pour chaque
// ligne le fichier qu'elle décrit, qui ne sort jamais de la machine que sur demande.
struct BilanLot {
    std::vector<Valeur> lignes;
    Provenance provenance;
    std::vector<std::filesystem::path> chemins;  // même ordre et même taille que `lignes`
    std::optional<ParamsUI> parametres;          // ceux de l'analyse des images du lot
};

// Lignes et provenance des issues, chemins des entrées (issues et entrées dans le même ordre).
BilanLot bilan_lot(const IssuesLot& issues, const std::vector<EntreeLot>& entrees,
                           const Provenance& base, std::optional<ParamsUI> parametres);

// Le nom montré d'une ligne (sa cellule « Fichier »), vide sans elle.
std::string code_ligne(const Valeur& ligne);
// Message d'échec d'une ligne ; absent pour une ligne de mesures.
std::optional<std::string> erreur_ligne(const Valeur& ligne);

// Colonnes du classeur où au moins une ligne porte un nombre, dans l'ordre du classeur.
std::vector<std::string> colonnes_mesures(const std::vector<Valeur>& lignes);
// Nombre fini d'une cellule, absent pour une cellule vide, textuelle ou non finie.
std::optional<double> valeur_mesure(const Valeur& ligne, std::string_view colonne);
// Texte d'une cellule, le même à l'écran et dans le rapport : un réel sous sa forme la
// plus courte, un entier tel quel, « Oui » / « Non », vide quand la cellule manque.
std::string texte_cellule(const Valeur& ligne, std::string_view colonne);

// Statistiques d'une mesure sur les lignes qui en portent un nombre. Sans valeur, tout
// est NaN ; l'écart type (celui de l'échantillon, n − 1) est NaN sous deux valeurs.
struct StatistiquesMesure {
    std::string mesure;
    std::size_t n = 0;
    double moyenne = 0, ecart_type = 0, mediane = 0, minimum = 0, maximum = 0;
};
StatistiquesMesure statistiques_mesure(const std::vector<Valeur>& lignes, const std::string& colonne);
// Une par colonne de mesure, dans l'ordre de colonnes_mesures.
std::vector<StatistiquesMesure> statistiques_lot(const std::vector<Valeur>& lignes);

// Une ligne de la table de correspondance.
struct CorrespondanceNom {
    std::string code;
    std::string fichier;
    friend bool operator==(const CorrespondanceNom&, const CorrespondanceNom&) = default;
};
// Les paires code → nom du fichier (dernier composant du chemin) des lignes du lot.
std::vector<CorrespondanceNom> correspondances(const BilanLot& resultats);
// CSV (UTF-8 avec BOM, virgules, fins de ligne CRLF, champs entre guillemets au besoin),
// titres « Code » et « Fichier ».
std::string texte_correspondance_csv(const std::vector<CorrespondanceNom>& paires);
// Écrit le CSV de façon atomique ; lève std::filesystem::filesystem_error en cas d'échec.
void ecrire_correspondance_csv(const std::filesystem::path& chemin, const std::vector<CorrespondanceNom>& paires);

}  // namespace dalvexor
