// Les opérations d'OpenCV telles quelles, derrière l'interface de morphologie.h :
// le pipeline lié à cette unité sert de référence aux bancs d'essai.
#include "moteur/morphologie.h"

#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace dalvexor {

namespace {

cv::Mat element(int k) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)); }

cv::Mat morpho(const cv::Mat& src, int operation, int k) {
    cv::Mat dst;
    cv::morphologyEx(src, dst, operation, element(k));
    return dst;
}

}  // namespace

cv::Mat eroder_ellipse(const cv::Mat& src, int k) { return morpho(src, cv::MORPH_ERODE, k); }
cv::Mat dilater_ellipse(const cv::Mat& src, int k) { return morpho(src, cv::MORPH_DILATE, k); }
cv::Mat fermer_ellipse(const cv::Mat& src, int k) { return morpho(src, cv::MORPH_CLOSE, k); }
cv::Mat ouvrir_ellipse(const cv::Mat& src, int k) { return morpho(src, cv::MORPH_OPEN, k); }
cv::Mat tophat_ellipse(const cv::Mat& src, int k) { return morpho(src, cv::MORPH_TOPHAT, k); }

cv::Mat amincir_zhang_suen(const cv::Mat& masque) {
    cv::Mat dst;
    cv::ximgproc::thinning(masque, dst, cv::ximgproc::THINNING_ZHANGSUEN);
    return dst;
}

cv::Mat amincir_zhang_suen(cv::Mat&& masque) { return amincir_zhang_suen(std::as_const(masque)); }

}  // namespace dalvexor
