// Écrit l'image d'exemple fournie avec l'application : tissu à cinq pétales,
// filaments marqués, fond sombre. Usage : generer_exemple SORTIE.png [GRAINE [LARGEUR HAUTEUR]]
// (sans graine : l'exemple fourni ; une graine et une taille donnent d'autres
// images de tissu, pour les essais qui en veulent plusieurs).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "synthese.h"

namespace {

template <typename Entier>
bool _lire(const char* texte, Entier& valeur) {
    const char* fin = texte + std::strlen(texte);
    const auto [pos, ec] = std::from_chars(texte, fin, valeur);
    return *texte != '\0' && ec == std::errc() && pos == fin;
}

}  // namespace

int main(int argc, char** argv) {
    dalvexor::synthese::OptionsTissu options;
    options.largeur = 1200;
    options.hauteur = 900;
    options.filaments = 35;
    const bool graine_ok = argc < 3 || _lire(argv[2], options.graine);
    const bool taille_ok = argc < 5 || (_lire(argv[3], options.largeur) && _lire(argv[4], options.hauteur) &&
                                        options.largeur >= 16 && options.hauteur >= 16);
    if ((argc != 2 && argc != 3 && argc != 5) || !graine_ok || !taille_ok) {
        std::fprintf(stderr, "Usage : generer_exemple SORTIE.png [GRAINE [LARGEUR HAUTEUR]]\n");
        return 2;
    }
    return cv::imwrite(argv[1], dalvexor::synthese::image_tissu(options)) ? 0 : 1;
}
