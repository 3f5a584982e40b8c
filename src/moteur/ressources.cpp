#include "moteur/ressources.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <QThread>
#include <QtGlobal>

#include "base/journal.h"

namespace dalvexor {

namespace {

int cpu_ou_systeme(int cpu) { return cpu > 0 ? cpu : nombre_cpu(); }

const char* mot_etat_opencl(const InfosCalcul& infos) {
    if (infos.opencl_actif) return "actif";
    return infos.opencl_disponible ? "d\u00e9sactiv\u00e9" : "indisponible";
}

constexpr std::size_t ALIGNEMENT_GRANDES_PAGES = std::size_t{2} << 20;
constexpr std::size_t ALIGNEMENT_ORDINAIRE = 64;  // celui des matrices d'OpenCV

// Les matrices d'OpenCV, allouées comme par l'allocateur standard d'OpenCV mais
// par allouer_grand_tampon.
class AllocateurImages : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* donnees, size_t* pas, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (pas != nullptr) {
                if (donnees != nullptr && pas[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= pas[i]);
                    total = pas[i];
                } else {
                    pas[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        uchar* octets = static_cast<uchar*>(donnees);
        if (octets == nullptr) {
            try {
                octets = static_cast<uchar*>(allouer_grand_tampon(total));
            } catch (const std::bad_alloc&) {
                CV_Error(cv::Error::StsNoMem, "allocation impossible");  // comme l'allocateur d'OpenCV
            }
        }
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = octets;
        u->size = total;
        if (donnees != nullptr) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) liberer_grand_tampon(u->origdata);
        delete u;
    }
};

}  // namespace

void* allouer_grand_tampon(std::size_t taille) {
#if defined(__linux__)
    const bool grand = taille >= TAILLE_GRAND_TAMPON;
    const std::size_t alignement = grand ? ALIGNEMENT_GRANDES_PAGES : ALIGNEMENT_ORDINAIRE;
    const std::size_t arrondie = (std::max<std::size_t>(taille, 1) + alignement - 1) / alignement * alignement;
    void* tampon = nullptr;
    if (posix_memalign(&tampon, alignement, arrondie) != 0) throw std::bad_alloc();
    // Un simple conseil : sans grandes pages disponibles, le tampon reste ordinaire.
    if (grand) madvise(tampon, arrondie, MADV_HUGEPAGE);
    return tampon;
#else
    void* tampon = cv::fastMalloc(taille);
    if (tampon == nullptr) throw std::bad_alloc();
    return tampon;
#endif
}

void liberer_grand_tampon(void* tampon) noexcept {
#if defined(__linux__)
    std::free(tampon);
#else
    cv::fastFree(tampon);
#endif
}

void installer_allocateur_images() {
    static AllocateurImages allocateur;
    cv::Mat::setDefaultAllocator(&allocateur);
}

int nombre_cpu() { return std::max(1, QThread::idealThreadCount()); }

int threads_opencv(int cpu) { return std::clamp(cpu_ou_systeme(cpu), 1, THREADS_OPENCV_MAX); }

RepartitionLot repartition_lot(int cpu) {
    const int c = cpu_ou_systeme(cpu);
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
            infos.opencl_actif = cv::ocl::useOpenCL();
            if (infos.opencl_actif) infos.peripherique_opencl = cv::ocl::Device::getDefault().name();
        } else {
            cv::ocl::setUseOpenCL(false);
        }
    } catch (const cv::Exception& e) {
        journal.avertissement("OpenCL inutilisable, repli sur le CPU : %s", e.what());
        infos.opencl_actif = false;
        infos.peripherique_opencl.clear();
        // Ne pas laisser OpenCL allumé alors qu'il est annoncé inactif.
        try {
            cv::ocl::setUseOpenCL(false);
        } catch (const cv::Exception&) {
        }
    }
    const std::string peripherique = infos.peripherique_opencl.empty() ? "" : " (" + infos.peripherique_opencl + ")";
    journal.info("Calcul : %d c\u0153ur(s), %d thread(s) OpenCV, OpenCL %s%s", infos.cpu, infos.threads_opencv,
                 mot_etat_opencl(infos), peripherique.c_str());
    return infos;
}

}  // namespace dalvexor
