#pragma once
// Données et mesures partagées par les bancs d'essai : l'image de tissu
// synthétique de 4000 × 3000 (et ses dérivés), et le pic de mémoire résidente.
#include <opencv2/core.hpp>

namespace dalvexor::bench {

// Image couleur de tissu (pétales, filaments, bruit), générée une fois par taille.
const cv::Mat& image_tissu(int largeur = 4000, int hauteur = 3000);
// Gris de l'image de 4000 × 3000, et son masque du tissu (seuil 8).
const cv::Mat& gris();
const cv::Mat& masque_tissu();
// Masque 0/255 de filaments épais de 4000 × 3000.
const cv::Mat& masque_filaments();

// Pic de mémoire résidente d'un intervalle : remis à zéro par debut() là où le
// système le permet (Linux), sinon pic depuis le lancement du processus.
class PicMemoire {
public:
    void debut();
    double avant_mo() const { return avant_mo_; }
    double pic_mo() const;

private:
    double avant_mo_ = 0.0;
};

}  // namespace dalvexor::bench
