// Écrit une archive de projet autour d'une image, pour les parcours de la fenêtre
// (scripts/captures.sh) et les mesures de vitesse. Usage : creer_projet IMAGE SORTIE.abx
// [CLE=VALEUR…], chaque paramètre réglé comme dans un profil (« ext_active=true »).
#include <cstdio>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "base/chemin_utf8.h"
#include "base/valeur.h"
#include "documents/projet.h"
#include "moteur/images.h"
#include "moteur/parametres.h"

namespace {

// « true », « false », ou un nombre entier ; le reste est laissé en texte (la validation l'écarte).
dalvexor::Valeur lire_valeur(const std::string& texte) {
    if (texte == "true") return dalvexor::Valeur(true);
    if (texte == "false") return dalvexor::Valeur(false);
    try {
        std::size_t lus = 0;
        const long long nombre = std::stoll(texte, &lus);
        if (lus == texte.size()) return dalvexor::Valeur(static_cast<std::int64_t>(nombre));
    } catch (const std::exception&) {
    }
    return dalvexor::Valeur(texte);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage : creer_projet IMAGE SORTIE.abx [CLE=VALEUR...]\n");
        return 2;
    }
    try {
        dalvexor::Valeur reglages = dalvexor::parametres_vers_valeur(dalvexor::PARAMS_DEFAUT);
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            const std::size_t egal = argument.find('=');
            if (egal == std::string::npos) throw std::invalid_argument("paramètre sans « = » : " + argument);
            reglages.definir(argument.substr(0, egal), lire_valeur(argument.substr(egal + 1)));
        }
        dalvexor::Projet projet;
        projet.image = dalvexor::charger_image(dalvexor::chemin_depuis_utf8(argv[1])).image;
        projet.masque = cv::Mat(projet.image.size(), CV_8UC1, cv::Scalar(255));
        projet.parametres = dalvexor::valider_parametres(reglages);
        projet.nom_image_origine = dalvexor::chemin_vers_utf8(dalvexor::chemin_depuis_utf8(argv[1]).filename());
        dalvexor::sauvegarder_projet(dalvexor::chemin_depuis_utf8(argv[2]), projet);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "creer_projet : %s\n", e.what());
        return 1;
    }
    return 0;
}
