/*
 * Draws the synthetic test images: a petal-shaped tissue crossed by filaments, and a bare filament
 * mask. Both entry points seed their own generator and pass it by reference to the same random
 * walk, so the sequence of draws is part of the result: adding or moving one draw changes what
 * follows for a given seed.
 */
#include "synthese.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace dalvexor::synthese {

namespace {

// The radius swings between 0.44 and 1.00 times rayon, once per petal, sampled every half degree.
// With rayon 360 the contour runs from about 158 to 360 pixels from the centre.
std::vector<cv::Point> contour_petales(cv::Point centre, double rayon, int petales) {
    std::vector<cv::Point> contour;
    constexpr int PAS = 720;
    for (int i = 0; i < PAS; ++i) {
        const double theta = 2.0 * CV_PI * i / PAS;
        const double r = rayon * (0.72 + 0.28 * std::cos(petales * theta));
        contour.emplace_back(centre.x + static_cast<int>(std::lround(r * std::cos(theta))),
                             centre.y + static_cast<int>(std::lround(r * std::sin(theta))));
    }
    return contour;
}

// Filament : marche aléatoire lissée partant d'un point, tracée en polyligne.
std::vector<cv::Point> trajet(cv::RNG& rng, cv::Point depart, double longueur, double pas) {
    std::vector<cv::Point> points{depart};
    double angle = rng.uniform(0.0, 2.0 * CV_PI);
    // The position stays in floating point and is rounded only when stored, so rounding errors do
    // not build up along the walk.
    cv::Point2d p(depart.x, depart.y);
    for (double parcouru = 0; parcouru < longueur; parcouru += pas) {
        angle += rng.gaussian(0.25);
        p += cv::Point2d(pas * std::cos(angle), pas * std::sin(angle));
        points.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    }
    return points;
}

}  // namespace

cv::Mat image_tissu(const OptionsTissu& o) {
    cv::RNG rng(o.graine);
    cv::Mat image(o.hauteur, o.largeur, CV_8UC3, cv::Scalar(3, 3, 4));
    const cv::Point centre(o.largeur / 2, o.hauteur / 2);
    const double rayon = 0.45 * std::min(o.largeur, o.hauteur);

    const std::vector<std::vector<cv::Point>> forme{contour_petales(centre, rayon, o.petales)};
    cv::fillPoly(image, forme, cv::Scalar(20, 22, 42), cv::LINE_AA);

    // Hard-edged mask used to clip the filaments: a start can lie at up to 0.6 rayon, beyond the
    // 0.44 rayon hollow between two petals.
    cv::Mat dans_tissu(image.size(), CV_8U, cv::Scalar(0));
    cv::fillPoly(dans_tissu, forme, cv::Scalar(255));
    const int epaisseur = std::max(2, std::min(o.largeur, o.hauteur) / 300);
    for (int f = 0; f < o.filaments; ++f) {
        const double a = rng.uniform(0.0, 2.0 * CV_PI);
        const double r = rng.uniform(0.0, 0.6) * rayon;
        const cv::Point depart(centre.x + static_cast<int>(r * std::cos(a)), centre.y + static_cast<int>(r * std::sin(a)));
        const std::vector<std::vector<cv::Point>> fil{trajet(rng, depart, rng.uniform(0.2, 0.6) * rayon, rayon / 40)};
        cv::Mat trace(image.size(), CV_8U, cv::Scalar(0));
        cv::polylines(trace, fil, false, cv::Scalar(255), epaisseur, cv::LINE_AA);
        cv::bitwise_and(trace, dans_tissu, trace);
        image.setTo(cv::Scalar(50, 215, 70), trace > 128);
    }

    if (o.bruit > 0) {
        // Signed 16-bit values keep the negative half of the noise; the final conversion saturates
        // the sum to 0..255.
        cv::Mat bruit(image.size(), CV_16SC3);
        rng.fill(bruit, cv::RNG::NORMAL, 0, o.bruit);
        cv::Mat somme;
        cv::add(image, bruit, somme, cv::noArray(), CV_16SC3);
        somme.convertTo(image, CV_8UC3);
    }
    return image;
}

cv::Mat masque_filaments(int largeur, int hauteur, int filaments, std::uint64_t graine) {
    cv::RNG rng(graine);
    cv::Mat masque(hauteur, largeur, CV_8U, cv::Scalar(0));
    const double echelle = std::min(largeur, hauteur);
    for (int f = 0; f < filaments; ++f) {
        const cv::Point depart(rng.uniform(0, largeur), rng.uniform(0, hauteur));
        const std::vector<std::vector<cv::Point>> fil{trajet(rng, depart, rng.uniform(0.1, 0.4) * echelle, echelle / 60)};
        // The upper bound is excluded, so thickness runs from 3 to 8, and LINE_8 keeps the mask
        // strictly 0 or 255.
        cv::polylines(masque, fil, false, cv::Scalar(255), rng.uniform(3, 9), cv::LINE_8);
    }
    return masque;
}

}  // namespace dalvexor::synthese
