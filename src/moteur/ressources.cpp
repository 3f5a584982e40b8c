/*
 * Sizes parallel work from a processor count and applies the result to OpenCV. A count of zero or
 * less is replaced by the system's own before anything is clamped or divided. configurer_opencv
 * sets the thread count first, then settles the OpenCL switch, and returns what was really
 * obtained, not what was asked for.
 */
#include "moteur/ressources.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <QThread>
#include <QtGlobal>

#include "base/journal.h"

namespace dalvexor {

namespace {

int cpu_ou_systeme(int cpu) { return cpu > 0 ? cpu : nombre_cpu(); }

const char* mot_etat_opencl(const InfosCalcul& infos) {
    if (infos.opencl_actif) return "actif";
    return infos.opencl_disponible ? "désactivé" : "indisponible";
}

}  // namespace

int nombre_cpu() { return std::max(1, QThread::idealThreadCount()); }

int threads_opencv(int cpu) { return std::clamp(cpu_ou_systeme(cpu), 1, THREADS_OPENCV_MAX); }

RepartitionLot repartition_lot(int cpu) {
    const int c = cpu_ou_systeme(cpu);
    // Below 4 processors a single task takes them all: 3 gives 1 task of 3 threads. From 4 up,
    // half the count is capped at WORKERS_LOT_MAX: 6 gives 3 tasks of 2 threads, 16 gives 4 of 4.
    // The integer division rounds down, so 5 gives 2 of 2.
    const int taches = c < 4 ? 1 : std::min(c / 2, WORKERS_LOT_MAX);
    return {taches, std::max(1, c / taches)};
}

InfosCalcul configurer_opencv(bool utiliser_opencl, int cpu) {
    const Journal journal("dalvexor.ressources");
    InfosCalcul infos;
    infos.cpu = cpu_ou_systeme(cpu);
    infos.threads_opencv = threads_opencv(infos.cpu);
    cv::setNumThreads(infos.threads_opencv);
    if (qEnvironmentVariable("DALVEXOR_OPENCL") == QLatin1String("0")) utiliser_opencl = false;
    try {
        infos.opencl_disponible = cv::ocl::haveOpenCL();
        if (infos.opencl_disponible && utiliser_opencl) {
            cv::ocl::setUseOpenCL(true);
            // Read back because the request to enable OpenCL may not take effect.
            infos.opencl_actif = cv::ocl::useOpenCL();
            if (infos.opencl_actif) infos.peripherique_opencl = cv::ocl::Device::getDefault().name();
        } else {
            cv::ocl::setUseOpenCL(false);
        }
    } catch (const cv::Exception& e) {
        journal.avertissement("OpenCL inutilisable, repli sur le CPU : %s", e.what());
        // The exception can come from the device query, after the flag was already set to true, so
        // both fields are reset.
        infos.opencl_actif = false;
        infos.peripherique_opencl.clear();
        // Ne pas laisser OpenCL allumé alors qu'il est annoncé inactif.
        try {
            cv::ocl::setUseOpenCL(false);
        } catch (const cv::Exception&) {
        }
    }
    const std::string peripherique = infos.peripherique_opencl.empty() ? "" : " (" + infos.peripherique_opencl + ")";
    journal.info("Calcul : %d cœur(s), %d thread(s) OpenCV, OpenCL %s%s", infos.cpu, infos.threads_opencv,
                 mot_etat_opencl(infos), peripherique.c_str());
    return infos;
}

}  // namespace dalvexor
