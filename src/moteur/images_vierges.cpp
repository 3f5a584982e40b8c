#include "moteur/images_vierges.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dalvexor {

namespace {

// Allocateur d'OpenCV : calloc, ou réservation anonyme alignée sur 2 Mio sous Linux.
// Des données fournies par l'appelant (avec leurs pas éventuels) sont seulement enveloppées.
class AllocateurVierge : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* tailles, int type, void* donnees, std::size_t* pas,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (pas != nullptr) {
                if (donnees != nullptr && pas[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= pas[i]);
                    total = pas[i];
                } else {
                    pas[i] = total;
                }
            }
            total *= static_cast<std::size_t>(tailles[i]);
        }
        auto* u = new cv::UMatData(this);  // rendu par deallocate
        u->size = total;
        if (donnees != nullptr) {
            u->data = u->origdata = static_cast<uchar*>(donnees);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u;
        }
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
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) liberer(u->origdata, u->size);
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

// Jamais détruit : une image peut survivre aux objets statiques.
AllocateurVierge* allocateur_vierge() {
    static AllocateurVierge* const allocateur = new AllocateurVierge;
    return allocateur;
}

}  // namespace

cv::Mat image_vierge(cv::Size taille, int type) {
    cv::Mat m;
    m.allocator = allocateur_vierge();
    m.create(taille, type);
    return m;
}

void installer_allocateur_images() { cv::Mat::setDefaultAllocator(allocateur_vierge()); }

}  // namespace dalvexor
