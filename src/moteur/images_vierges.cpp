#include "moteur/images_vierges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dalvexor {

namespace {

#if defined(__linux__)
constexpr std::size_t GRANDE_PAGE = std::size_t{2} << 20;
// Réserve des blocs rendus : au plus 8 blocs et 256 Mio, les plus anciens rendus au système d'abord.
constexpr std::size_t BLOCS_GARDES_MAX = 8;
constexpr std::size_t OCTETS_GARDES_MAX = std::size_t{256} << 20;

// Grands blocs rendus par les matrices, gardés pour la prochaine demande de même taille :
// une opération répétée sur des images de même taille ne paie plus ni la réservation ni
// les défauts de page de son résultat. Leur contenu n'est plus à zéro.
//
// La réserve ne fait jamais monter le pic : elle compte les grands blocs en usage, et les
// blocs en usage plus les blocs gardés ne dépassent jamais le plus haut usage atteint. Un
// bloc rendu qui ferait dépasser ce plafond retourne au système ; une réservation neuve
// rend d'abord au système les blocs gardés les plus anciens qui le feraient dépasser.
class ReserveBlocs {
public:
    // Un bloc gardé de cette taille réservée, ou nullptr.
    uchar* prendre(std::size_t taille) {
        const std::lock_guard<std::mutex> garde(verrou_);
        for (auto it = blocs_.rbegin(); it != blocs_.rend(); ++it) {
            if (it->second != taille) continue;
            uchar* bloc = it->first;
            blocs_.erase(std::next(it).base());
            octets_ -= taille;
            en_usage_ += taille;
            return bloc;
        }
        return nullptr;
    }
    // Une réservation neuve de cette taille va être faite : la place est libérée d'abord.
    void annoncer(std::size_t taille) {
        const std::lock_guard<std::mutex> garde(verrou_);
        en_usage_ += taille;
        pic_usage_ = std::max(pic_usage_, en_usage_);
        limiter();
    }
    // Une réservation neuve a échoué : elle n'est pas en usage.
    void annuler(std::size_t taille) {
        const std::lock_guard<std::mutex> garde(verrou_);
        en_usage_ -= taille;
    }
    // Garde le bloc si la limite le permet, sinon le rend au système ; rend au système
    // les plus anciens au-delà des limites.
    void rendre(uchar* bloc, std::size_t taille) {
        const std::lock_guard<std::mutex> garde(verrou_);
        en_usage_ -= taille;
        if (en_usage_ + octets_ + taille > pic_usage_ || taille > OCTETS_GARDES_MAX) {
            munmap(bloc, taille);
            return;
        }
        blocs_.emplace_back(bloc, taille);
        octets_ += taille;
        limiter();
    }

private:
    // Rend les blocs les plus anciens tant que la réserve dépasse ses limites ou le plafond.
    void limiter() {
        while (!blocs_.empty() && (blocs_.size() > BLOCS_GARDES_MAX || octets_ > OCTETS_GARDES_MAX ||
                                   en_usage_ + octets_ > pic_usage_)) {
            munmap(blocs_.front().first, blocs_.front().second);
            octets_ -= blocs_.front().second;
            blocs_.pop_front();
        }
    }

    std::mutex verrou_;
    std::deque<std::pair<uchar*, std::size_t>> blocs_;
    std::size_t octets_ = 0;      // gardés
    std::size_t en_usage_ = 0;    // réservés et pas encore rendus
    std::size_t pic_usage_ = 0;   // le plus haut en_usage_ atteint
};

// Jamais détruite : une matrice peut être rendue après les objets statiques.
ReserveBlocs& reserve_blocs() {
    static ReserveBlocs* const reserve = new ReserveBlocs;
    return *reserve;
}
#endif

// Allocateur d'OpenCV : calloc, ou réservation anonyme alignée sur 2 Mio sous Linux.
// Des données fournies par l'appelant (avec leurs pas éventuels) sont seulement enveloppées.
// Sous Linux, les grands blocs rendus vont à la réserve ; seul l'allocateur qui n'a pas à
// rendre des octets à zéro (`a_zero` faux) y puise.
class AllocateurVierge : public cv::MatAllocator {
public:
    explicit AllocateurVierge(bool a_zero) : a_zero_(a_zero) {}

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
        u->origdata = allouer(total, u->data, a_zero_);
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
    bool a_zero_;

#if defined(__linux__)
    static std::size_t reservee(std::size_t total) { return total + GRANDE_PAGE; }
    static uchar* aligner(void* bloc) {
        const auto adresse = reinterpret_cast<std::uintptr_t>(bloc);
        return reinterpret_cast<uchar*>((adresse + GRANDE_PAGE - 1) & ~(GRANDE_PAGE - 1));
    }

    // Bloc aligné sur 2 Mio dans une réservation un peu plus grande : pris dans la réserve
    // quand les octets n'ont pas à être nuls, sinon neuf (anonyme, donc à zéro).
    static uchar* allouer(std::size_t total, uchar*& donnees, bool a_zero) {
        if (total < GRANDE_PAGE) {
            donnees = static_cast<uchar*>(std::calloc(total == 0 ? 1 : total, 1));
            return donnees;
        }
        if (!a_zero) {
            if (uchar* bloc = reserve_blocs().prendre(reservee(total))) {
                donnees = aligner(bloc);
                return bloc;
            }
        }
        reserve_blocs().annoncer(reservee(total));
        void* bloc = mmap(nullptr, reservee(total), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bloc == MAP_FAILED) {
            reserve_blocs().annuler(reservee(total));
            return nullptr;
        }
        donnees = aligner(bloc);
        madvise(donnees, total, MADV_HUGEPAGE);  // simple conseil : sans effet si le noyau refuse
        return static_cast<uchar*>(bloc);
    }
    static void liberer(uchar* origine, std::size_t total) {
        if (total < GRANDE_PAGE) {
            std::free(origine);
        } else {
            reserve_blocs().rendre(origine, reservee(total));
        }
    }
#else
    static uchar* allouer(std::size_t total, uchar*& donnees, bool) {
        donnees = static_cast<uchar*>(std::calloc(total == 0 ? 1 : total, 1));
        return donnees;
    }
    static void liberer(uchar* origine, std::size_t) { std::free(origine); }
#endif
};

// Jamais détruits : une image peut survivre aux objets statiques.
AllocateurVierge* allocateur_vierge() {
    static AllocateurVierge* const allocateur = new AllocateurVierge(true);
    return allocateur;
}

AllocateurVierge* allocateur_images() {
    static AllocateurVierge* const allocateur = new AllocateurVierge(false);
    return allocateur;
}

}  // namespace

cv::Mat image_vierge(cv::Size taille, int type) {
    cv::Mat m;
    m.allocator = allocateur_vierge();
    m.create(taille, type);
    return m;
}

void installer_allocateur_images() { cv::Mat::setDefaultAllocator(allocateur_images()); }

}  // namespace dalvexor
