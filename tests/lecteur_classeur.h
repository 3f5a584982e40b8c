#pragma once
// Lecteur de classeur XLSX pour les essais : relit ce qu'un tableur montrerait
// (noms des feuilles dans leur ordre, cellules typées : nombre, texte, booléen)
// à partir des membres de l'archive, sans rien supposer de la façon dont
// l'écrivain a rangé son XML. Un XML mal formé fait échouer la lecture.
#include <QVariant>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalvexor::essais {

struct FeuilleLue {
    std::string nom;
    // Cellules par ligne puis colonne (à partir de 0) ; un QVariant invalide est une cellule vide.
    std::vector<std::vector<QVariant>> lignes;

    QVariant cellule(std::size_t ligne, std::size_t colonne) const;
    // Textes de la ligne (cellules vides en fin de ligne ôtées) ; nombres et booléens écrits avec toString().
    std::vector<std::string> textes(std::size_t ligne) const;
    // Première ligne dont la première cellule vaut `texte`.
    std::optional<std::size_t> trouver_ligne(const std::string& texte) const;
};

struct ClasseurLu {
    std::vector<FeuilleLue> feuilles;
    const FeuilleLue& feuille(const std::string& nom) const;  // lève std::out_of_range si absente
};

// Lève std::runtime_error si l'archive ou l'un de ses membres ne se lit pas.
ClasseurLu lire_classeur(const std::filesystem::path& chemin);

}  // namespace dalvexor::essais
