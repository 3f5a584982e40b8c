// Écrit l'image d'exemple fournie avec l'application : tissu à cinq pétales,
// filaments marqués, fond sombre. Usage : generer_exemple SORTIE.png
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "synthese.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage : generer_exemple SORTIE.png\n");
        return 2;
    }
    dalvexor::synthese::OptionsTissu options;
    options.largeur = 1200;
    options.hauteur = 900;
    options.filaments = 35;
    return cv::imwrite(argv[1], dalvexor::synthese::image_tissu(options)) ? 0 : 1;
}
