#pragma once
// Commande d'analyse sans fenêtre `dalvexor-analyse` : lecture des options,
// texte d'aide, et exécution (images, projets, dossiers) avec le même moteur, les
// mêmes mesures et la même entrée de lot (documents/lot) que la fenêtre. Bibliothèque
// `dalvexor_commande`, que son `main` et les essais lancent dans leur propre processus. Une ligne JSON par image sur la sortie
// standard, dans l'ordre des entrées ; la progression et les erreurs d'usage sur
// la sortie d'erreur.
//
// Pour répartir un lot sur plusieurs machines : `--part K/N` n'analyse que la
// K-ième des N parts contiguës des entrées (leur concaténation dans l'ordre des
// parts redonne la sortie d'une seule exécution), et `--fusionner` réunit en un
// classeur les lignes JSON écrites par ces exécutions, sans rien analyser. `--pdf`
// écrit le rapport du lot, celui de la fenêtre, d'une analyse comme d'une fusion.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "documents/projet.h"
#include "moteur/metadonnees_image.h"
#include "base/valeur.h"

namespace dalvexor {

// Codes de sortie de la commande.
inline constexpr int SORTIE_SUCCES = 0;
inline constexpr int SORTIE_ECHECS = 1;
inline constexpr int SORTIE_USAGE = 2;

// Ligne de commande incorrecte : le message nomme le problème.
class ErreurUsage : public ErreurDalvexor {
public:
    explicit ErreurUsage(const std::string& message);
};

// Ligne refusée ou fichier illisible lors d'une fusion : le message nomme le
// fichier et, pour une ligne, son numéro (« part_1.jsonl:3 »).
class ErreurFusion : public ErreurDalvexor {
public:
    explicit ErreurFusion(const std::string& message);
};

// Part `indice` (compté de 0) sur `nombre` parts des entrées.
struct PartEntrees {
    int indice = 0;
    int nombre = 1;
};

struct OptionsAnalyse {
    std::vector<std::filesystem::path> chemins;
    std::optional<std::filesystem::path> profil;
    std::vector<std::pair<std::string, Valeur>> parametres;  // --parametre, dans l'ordre donné
    std::optional<cv::Point> centre;
    std::optional<Echelle> echelle;           // absent : celle du fichier ou du projet
    std::optional<Correspondance> canaux;     // --canaux B,V[,R]
    std::optional<std::filesystem::path> dossier_vues;
    std::optional<std::filesystem::path> classeur;
    std::optional<std::filesystem::path> rapport;  // --pdf : rapport du lot
    std::optional<bool> pseudonymiser;  // absent : préférence de l'utilisateur
    int threads = 0;                    // 0 : tous les processeurs
    std::optional<PartEntrees> part;    // --part K/N
    std::vector<std::filesystem::path> fusion;  // --fusionner : fichiers de lignes JSON, dans l'ordre
    bool aide = false;
};

// Lit les arguments (sans le nom du programme). Lève ErreurUsage.
OptionsAnalyse lire_options(const std::vector<std::string>& arguments);

std::string texte_aide();

// Bornes [début, fin) de la part parmi `total` entrées : parts contiguës, dans
// l'ordre, dont les tailles diffèrent d'une au plus (les premières ont l'entrée de plus).
std::pair<std::size_t, std::size_t> bornes_part(std::size_t total, const PartEntrees& part);

// Enregistrements des lignes JSON des fichiers, dans l'ordre des fichiers puis
// des lignes ; les lignes vides sont sautées. Lève ErreurFusion sur un fichier
// illisible ou sur la première ligne qui n'est pas un objet JSON.
std::vector<Valeur> lire_lignes_json(const std::vector<std::filesystem::path>& fichiers);

// Exécute la commande ; renvoie le code de sortie. `progression_terminal` :
// barre de progression plutôt que des lignes « [k/n] nom ».
int executer_commande(const OptionsAnalyse& options, std::ostream& sortie, std::ostream& erreurs,
                      bool progression_terminal = false);

// La commande entière, comme son `main` la lance : lit les arguments (une erreur d'usage est
// dite sur `erreurs` avec le renvoi à l'aide, code SORTIE_USAGE), puis exécute la commande.
int lancer_commande(const std::vector<std::string>& arguments, std::ostream& sortie, std::ostream& erreurs,
                    bool progression_terminal = false);

}  // namespace dalvexor
