#pragma once
// Grandes images neuves à bas coût. La mémoire vient du système déjà à zéro :
// seules les pages écrites coûtent un défaut de page (quelques disques sur un fond
// noir, un squelette clairsemé), au lieu de toute l'image comme avec
// cv::Mat::zeros. Sous Linux, les grandes images demandent en plus des pages de
// 2 Mio : une image de 36 Mo coûte alors une vingtaine de défauts au lieu de neuf
// mille. Ailleurs, calloc. Installé comme allocateur par défaut d'OpenCV, le même
// allocateur sert toutes les matrices des programmes (lecture, passes, affichage) ;
// celles-ci, qui n'ont pas à naître à zéro, reprennent d'abord un grand bloc de même
// taille rendu peu avant (une petite réserve bornée), sans nouveaux défauts de page.
#include <opencv2/core.hpp>

namespace dalvexor {

// Image de cette taille et de ce type, tous ses octets à zéro.
cv::Mat image_vierge(cv::Size taille, int type);

// Fait allouer toutes les matrices d'OpenCV comme image_vierge (les données fournies
// par l'appelant restent les siennes). Idempotent ; à appeler avant de lancer des threads.
void installer_allocateur_images();

}  // namespace dalvexor
