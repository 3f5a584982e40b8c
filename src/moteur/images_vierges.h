#pragma once
// Grandes images neuves à bas coût. La mémoire vient du système déjà à zéro :
// seules les pages écrites coûtent un défaut de page (quelques disques sur un fond
// noir, un squelette clairsemé), au lieu de toute l'image comme avec
// cv::Mat::zeros. Sous Linux, les grandes images demandent en plus des pages de
// 2 Mio : une image de 36 Mo coûte alors une vingtaine de défauts au lieu de neuf
// mille. Ailleurs, calloc.
#include <opencv2/core.hpp>

namespace dalvexor {

// Image de cette taille et de ce type, tous ses octets à zéro.
cv::Mat image_vierge(cv::Size taille, int type);

}  // namespace dalvexor
