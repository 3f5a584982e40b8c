#pragma once
// Commande d'analyse sans fenêtre `dalvexor-analyse` : lecture des options,
// texte d'aide, et exécution (images, projets, dossiers) avec le même moteur et
// les mêmes mesures que la fenêtre. Une ligne JSON par image sur la sortie
// standard, dans l'ordre des entrées ; la progression et les erreurs d'usage sur
// la sortie d'erreur.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "documents/projet.h"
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

struct OptionsAnalyse {
    std::vector<std::filesystem::path> chemins;
    std::optional<std::filesystem::path> profil;
    std::vector<std::pair<std::string, Valeur>> parametres;  // --parametre, dans l'ordre donné
    std::optional<cv::Point> centre;
    std::optional<Echelle> echelle;
    std::optional<std::filesystem::path> dossier_vues;
    std::optional<std::filesystem::path> classeur;
    std::optional<bool> pseudonymiser;  // absent : préférence de l'utilisateur
    int threads = 0;                    // 0 : tous les processeurs
    bool aide = false;
};

// Lit les arguments (sans le nom du programme). Lève ErreurUsage.
OptionsAnalyse lire_options(const std::vector<std::string>& arguments);

std::string texte_aide();

// Exécute la commande ; renvoie le code de sortie. `progression_terminal` :
// barre de progression plutôt que des lignes « [k/n] nom ».
int executer_commande(const OptionsAnalyse& options, std::ostream& sortie, std::ostream& erreurs,
                      bool progression_terminal = false);

}  // namespace dalvexor
