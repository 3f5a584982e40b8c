// Dimensionnement du calcul : table des threads et des tâches de lot, configuration d'OpenCV.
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

// Each row pairs a core count with the expected batch split and the thread count for a single
// analysis. The rows fit one pattern: half the cores as tasks, kept between 1 and 4, then the
// cores divided among the tasks. With 12 cores that is 4 tasks of 3 threads, while a lone analysis
// stops at 8 threads.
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
        // A full batch must not ask for more threads than there are cores: 6 cores give 3 × 2 = 6.
        EXPECT_LE(l.taches * l.threads_tache, l.cpu);
    }
    EXPECT_GE(nombre_cpu(), 1);
    // The core count of the test machine is unknown, so the default forms are compared with the
    // explicit ones. For repartition_lot, 0 stands for the detected count.
    EXPECT_EQ(threads_opencv(), threads_opencv(nombre_cpu()));
    EXPECT_EQ(repartition_lot(0), repartition_lot(nombre_cpu()));
}

namespace {

// Collects journal entries for as long as it lives. The installed lambda holds this, so the
// destructor must remove it before the object disappears.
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
        // The variable is set only around the call. With "0" it wins over the true passed as
        // argument, and OpenCL stays off.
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
        EXPECT_EQ(capture.entrees[0].message, std::string("Calcul : 8 cœur(s), 8 thread(s) OpenCV, OpenCL ") +
                                                   (disponible ? "désactivé" : "indisponible"));
    }
    {
        Capture capture;
        const InfosCalcul infos = configurer_opencv(true, 3);
        EXPECT_EQ(infos.threads_opencv, 3);
        ASSERT_EQ(capture.entrees.size(), 1u);
        const std::string& m = capture.entrees[0].message;
        if (infos.opencl_actif) {
            EXPECT_EQ(m, "Calcul : 3 cœur(s), 3 thread(s) OpenCV, OpenCL actif" +
                             (infos.peripherique_opencl.empty() ? "" : " (" + infos.peripherique_opencl + ")"));
        } else if (!disponible) {
            EXPECT_EQ(m, "Calcul : 3 cœur(s), 3 thread(s) OpenCV, OpenCL indisponible");
        }
    }
    // The thread count is global to OpenCV. It is restored last because configurer_opencv sets it
    // too.
    configurer_opencv(false, 0);
    cv::setNumThreads(threads_avant);
}
