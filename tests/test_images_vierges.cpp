// Images neuves à zéro : petites (calloc) et grandes (réservation à grandes pages sous Linux).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "moteur/images_vierges.h"

using namespace dalvexor;

TEST(ImagesVierges, ToutesTaillesAZeroEtInscriptibles) {
    const struct {
        cv::Size taille;
        int type;
    } cas[] = {{{0, 0}, CV_8UC1}, {{1, 1}, CV_8UC3}, {{700, 500}, CV_8UC1}, {{4000, 3000}, CV_8UC3}, {{1449, 1449}, CV_8UC1}};
    for (const auto& c : cas) {
        cv::Mat m = image_vierge(c.taille, c.type);
        ASSERT_EQ(m.size(), c.taille);
        ASSERT_EQ(m.type(), c.type);
        if (m.empty()) continue;
        EXPECT_TRUE(m.isContinuous());
        EXPECT_EQ(cv::countNonZero(m.reshape(1)), 0) << c.taille;
        m.setTo(cv::Scalar::all(9));
        EXPECT_EQ(m.at<uchar>(m.rows - 1, m.cols * m.channels() - 1), 9);
        // Une copie partage les données ; la dernière libère la réservation.
        cv::Mat copie = m;
        m.release();
        EXPECT_EQ(copie.at<uchar>(0, 0), 9);
    }
}

// Installé par défaut, l'allocateur sert toutes les matrices : grandes pages pour les
// grandes, contenu intact, données de l'appelant (pas compris) enveloppées sans être libérées.
TEST(ImagesVierges, AllocateurParDefautDesMatrices) {
    installer_allocateur_images();
    cv::Mat grande(2048, 2048, CV_8UC3, cv::Scalar(1, 2, 3));
#if defined(__linux__)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grande.data) % (std::uintptr_t{2} << 20), 0u);
#endif
    EXPECT_EQ(cv::sum(grande)[2], 3.0 * 2048 * 2048);
    const cv::Mat petite(3, 5, CV_32FC1, cv::Scalar(0.5));
    EXPECT_EQ(cv::sum(petite)[0], 7.5);

    std::vector<unsigned char> octets(4 * 8, 9);
    {
        const cv::Mat vue(4, 4, CV_8UC1, octets.data(), 8);  // pas de 8 octets, lignes de 4
        EXPECT_EQ(vue.step[0], 8u);
        const cv::Mat copie = vue.clone();
        EXPECT_EQ(cv::countNonZero(copie == 9), 16);
    }
    EXPECT_EQ(octets.back(), 9);
    cv::Mat::setDefaultAllocator(nullptr);
}

// Un grand bloc rendu resert à la matrice suivante de même taille ; une image vierge, elle,
// naît toujours à zéro, même quand un bloc sali attend dans la réserve.
TEST(ImagesVierges, BlocRenduResertSaufAuxImagesVierges) {
    installer_allocateur_images();
    const uchar* adresse = nullptr;
    {
        const cv::Mat sale(2048, 2048, CV_8UC3, cv::Scalar(7, 7, 7));
        adresse = sale.data;
    }
    {
        const cv::Mat suivante(2048, 2048, CV_8UC3);
#if defined(__linux__)
        EXPECT_EQ(suivante.data, adresse);
#endif
    }
    { const cv::Mat sale(2048, 2048, CV_8UC3, cv::Scalar(7, 7, 7)); }
    const cv::Mat vierge = image_vierge(cv::Size(2048, 2048), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(vierge.reshape(1)), 0);
    cv::Mat::setDefaultAllocator(nullptr);
}
