#pragma once
// Opérations morphologiques du pipeline, toutes avec l'élément elliptique
// ellipse(k) d'OpenCV, son ancre par défaut et la bordure par défaut, et
// l'amincissement de Zhang-Suen. Le résultat est toujours une image neuve ; les
// octets sont exactement ceux des opérations d'OpenCV du même nom.
#include <opencv2/core.hpp>

namespace dalvexor {

cv::Mat eroder_ellipse(const cv::Mat& src, int k);
cv::Mat dilater_ellipse(const cv::Mat& src, int k);
cv::Mat fermer_ellipse(const cv::Mat& src, int k);
cv::Mat ouvrir_ellipse(const cv::Mat& src, int k);
cv::Mat tophat_ellipse(const cv::Mat& src, int k);
// Amincissement de Zhang-Suen d'un masque 0/255.
cv::Mat amincir_zhang_suen(const cv::Mat& masque);
// Le même, qui rend le masque reçu dès qu'il est lu : sur une grande image, il ne reste
// pas en mémoire pendant l'amincissement.
cv::Mat amincir_zhang_suen(cv::Mat&& masque);

}  // namespace dalvexor
