#include "moteur/images_vierges.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dalvexor {

namespace {

// Allocateur d'OpenCV : calloc, ou réservation anonyme alignée sur 2 Mio sous Linux.
class AllocateurVierge : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* tailles, int type, void* donnees, std::size_t* pas,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        CV_Assert(donnees == nullptr);
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (pas != nullptr) pas[i] = total;
            total *= static_cast<std::size_t>(tailles[i]);
        }
        auto* u = new cv::UMatData(this);  // rendu par deallocate
        u->size = total;
        u->origdata = allouer(total, u->data);
        if (u->origdata == nullptr) {
            delete u;
            CV_Error(cv::Error::StsNoMem, "allocation impossible");
        }
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        liberer(u->origdata, u->size);
        delete u;
    }

private:
#if defined(__linux__)
    static constexpr std::size_t GRANDE_PAGE = std::size_t{2} << 20;
    static std::size_t reservee(std::size_t total) { return total + GRANDE_PAGE; }

    // Bloc anonyme (à zéro) aligné sur 2 Mio dans une réservation un peu plus grande.
    static uchar* allouer(std::size_t total, uchar*& donnees) {
        if (total < GRANDE_PAGE) {
            donnees = static_cast<uchar*>(std::calloc(total == 0 ? 1 : total, 1));
            return donnees;
        }
        void* bloc = mmap(nullptr, reservee(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bloc == MAP_FAILED) return nullptr;
        const auto adresse = reinterpret_cast<std::uintptr_t>(bloc);
        donnees = reinterpret_cast<uchar*>((adresse + GRANDE_PAGE - 1) & ~(GRANDE_PAGE - 1));
        madvise(donnees, total, MADV_HUGEPAGE);  // simple conseil : sans effet si le noyau refuse
        return static_cast<uchar*>(bloc);
    }
    static void liberer(uchar* origine, std::size_t total) {
        if (total < GRANDE_PAGE) {
            std::free(origine);
        } else {
            munmap(origine, reservee(total));
        }
    }
#else
    static uchar* allouer(std::size_t total, uchar*& donnees) {
        donnees = static_cast<uchar*>(std::calloc(total == 0 ? 1 : total, 1));
        return donnees;
    }
    static void liberer(uchar* origine, std::size_t) { std::free(origine); }
#endif
};

}  // namespace

cv::Mat image_vierge(cv::Size taille, int type) {
    // Jamais détruit : une image peut survivre aux objets statiques.
    static const AllocateurVierge* const allocateur = new AllocateurVierge;
    cv::Mat m;
    m.allocator = const_cast<AllocateurVierge*>(allocateur);
    m.create(taille, type);
    return m;
}

}  // namespace dalvexor
