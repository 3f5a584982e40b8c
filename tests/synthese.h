#pragma once
// Images de tissu synthétiques pour les tests, les bancs d'essai et l'exemple
// fourni : une forme à pétales sur fond sombre, parcourue de filaments verts
// brillants, avec un léger bruit. Déterministe pour une graine donnée.
#include <cstdint>

#include <opencv2/core.hpp>

namespace dalvexor::synthese {

struct OptionsTissu {
    int largeur = 1000;
    int hauteur = 800;
    int petales = 5;
    int filaments = 40;
    double bruit = 2.0;  // écart type du bruit gaussien, en niveaux de gris
    std::uint64_t graine = 42;
};

// Image couleur (bleu, vert, rouge).
cv::Mat image_tissu(const OptionsTissu& options = {});

// Masque 0/255 de filaments minces (pour l'amincissement et la morphologie).
cv::Mat masque_filaments(int largeur, int hauteur, int filaments, std::uint64_t graine = 7);

}  // namespace dalvexor::synthese
