// Dimensionnement du calcul : table des threads et des tâches de lot, configuration d'OpenCV.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <QByteArray>
#include <QtGlobal>

#include "base/journal.h"
#include "moteur/ressources.h"

using namespace dalvexor;

TEST(Ressources, TableDesThreads) {
    struct Ligne {
        int cpu, taches, threads_tache, threads_analyse;
    };
    const Ligne table[] = {{1, 1, 1, 1},  {2, 1, 2, 2},  {3, 1, 3, 3},   {4, 2, 2, 4},   {6, 3, 2, 6},
                           {8, 4, 2, 8},  {12, 4, 3, 8}, {16, 4, 4, 8}, {32, 4, 8, 8}, {64, 4, 16, 8}};
    for (const Ligne& l : table) {
        SCOPED_TRACE(l.cpu);
        EXPECT_EQ(repartition_lot(l.cpu), (RepartitionLot{l.taches, l.threads_tache}));
        EXPECT_EQ(threads_opencv(l.cpu), l.threads_analyse);
        EXPECT_LE(l.taches * l.threads_tache, l.cpu);
    }
    EXPECT_GE(nombre_cpu(), 1);
    EXPECT_EQ(threads_opencv(), threads_opencv(nombre_cpu()));
    EXPECT_EQ(repartition_lot(0), repartition_lot(nombre_cpu()));
}

namespace {

struct Capture {
    std::mutex verrou;
    std::vector<EntreeJournal> entrees;
    Capture() {
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> g(verrou);
            entrees.push_back(e);
        });
    }
    ~Capture() { installer_sortie_journal({}); }
};

}  // namespace

TEST(Ressources, ConfigurationEtLigneDuJournal) {
    const int threads_avant = cv::getNumThreads();
    const bool disponible = cv::ocl::haveOpenCL();
    {
        Capture capture;
        qputenv("DALVEXOR_OPENCL", QByteArray("0"));
        const InfosCalcul infos = configurer_opencv(true, 8);
        qunsetenv("DALVEXOR_OPENCL");
        EXPECT_EQ(infos.cpu, 8);
        EXPECT_EQ(infos.threads_opencv, 8);
        EXPECT_EQ(cv::getNumThreads(), 8);
        EXPECT_FALSE(infos.opencl_actif);
        EXPECT_FALSE(cv::ocl::useOpenCL());
        EXPECT_EQ(infos.opencl_disponible, disponible);
        EXPECT_TRUE(infos.peripherique_opencl.empty());
        ASSERT_EQ(capture.entrees.size(), 1u);
        EXPECT_EQ(capture.entrees[0].journal, "dalvexor.ressources");
        EXPECT_EQ(capture.entrees[0].niveau, NiveauJournal::Info);
        EXPECT_EQ(capture.entrees[0].message, std::string("Calcul : 8 c\u0153ur(s), 8 thread(s) OpenCV, OpenCL ") +
                                                   (disponible ? "d\u00e9sactiv\u00e9" : "indisponible"));
    }
    {
        Capture capture;
        const InfosCalcul infos = configurer_opencv(true, 3);
        EXPECT_EQ(infos.threads_opencv, 3);
        ASSERT_EQ(capture.entrees.size(), 1u);
        const std::string& m = capture.entrees[0].message;
        if (infos.opencl_actif) {
            EXPECT_EQ(m, "Calcul : 3 c\u0153ur(s), 3 thread(s) OpenCV, OpenCL actif" +
                             (infos.peripherique_opencl.empty() ? "" : " (" + infos.peripherique_opencl + ")"));
        } else if (!disponible) {
            EXPECT_EQ(m, "Calcul : 3 c\u0153ur(s), 3 thread(s) OpenCV, OpenCL indisponible");
        }
    }
    configurer_opencv(false, 0);
    cv::setNumThreads(threads_avant);
}

// Les matrices passent par l'allocateur des grands tampons : contenu intact, alignement
// au moins celui d'OpenCV, données fournies par l'appelant jamais libérées.
TEST(Ressources, AllocateurDesImages) {
    installer_allocateur_images();
    cv::Mat grande(2048, 2048, CV_8UC3, cv::Scalar(1, 2, 3));  // 12 Mio : grandes pages sous Linux
#if defined(__linux__)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grande.data) % (std::uintptr_t{2} << 20), 0u);
#endif
    EXPECT_EQ(cv::sum(grande)[2], 3.0 * 2048 * 2048);
    cv::Mat petite(3, 5, CV_32FC1, cv::Scalar(0.5));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(petite.data) % 64, 0u);
    EXPECT_EQ(cv::sum(petite)[0], 7.5);

    std::vector<unsigned char> octets(16, 9);
    {
        const cv::Mat vue(4, 4, CV_8UC1, octets.data());
        cv::Mat copie = vue.clone();
        EXPECT_EQ(cv::countNonZero(copie == 9), 16);
    }
    EXPECT_EQ(octets[15], 9);
}
