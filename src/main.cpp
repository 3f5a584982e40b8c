// Point d'entrée provisoire : analyse une image (par défaut l'exemple fourni)
// avec les paramètres par défaut et affiche ses mesures en JSON.
#include <cstdio>
#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "analyse.h"

int main(int argc, char** argv) {
    using namespace dalvexor;
    const std::string chemin = argc > 1 ? argv[1] : "assets/exemples/echantillon.png";
    try {
        const cv::Mat image = cv::imread(chemin, cv::IMREAD_COLOR);
        if (image.empty()) {
            std::fprintf(stderr, "Impossible de lire l'image : %s\n", chemin.c_str());
            return 1;
        }
        const cv::Mat masque(image.size(), CV_8U, cv::Scalar(255));
        ParamsUI ui = PARAMS_DEFAUT;
        ui.ext_active = true;
        Cache cache;
        const ResultatAnalyse r =
            executer_analyse(image, masque, construire_parametres_analyse(ui, 0), std::nullopt, cache, std::nullopt, chemin);
        std::printf("%s\n", ecrire_json(r.mesures, FormatJson::indente(4)).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erreur : %s\n", e.what());
        return 1;
    }
}
