// Images neuves à zéro : petites (calloc) et grandes (réservation à grandes pages sous Linux).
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
