#pragma once
// Dimensionnement du calcul selon la machine : threads d'OpenCV pour une
// analyse, partage d'un lot entre tâches parallèles et threads, bascule
// OpenCL d'OpenCV, et allocation des grands tampons d'image. Les tâches d'un
// lot fois leurs threads ne dépassent pas le nombre de processeurs.
#include <cstddef>
#include <string>

namespace dalvexor {

inline constexpr int THREADS_OPENCV_MAX = 8;  // threads OpenCV d'une analyse interactive
inline constexpr int WORKERS_LOT_MAX = 4;     // images analysées en même temps dans un lot

// Résultat de la configuration (seulement journalisé par les appelants).
struct InfosCalcul {
    int cpu = 1;
    int threads_opencv = 1;
    bool opencl_disponible = false;
    bool opencl_actif = false;
    std::string peripherique_opencl;
};

struct RepartitionLot {
    int taches = 1;
    int threads_par_tache = 1;
    friend bool operator==(const RepartitionLot&, const RepartitionLot&) = default;
};

// Processeurs logiques signalés par le système, au moins 1.
int nombre_cpu();
// Threads OpenCV d'une analyse : `cpu` borné à 1 … 8 ; 0 (ou moins) = nombre_cpu().
int threads_opencv(int cpu = 0);
// Tâches parallèles et threads par tâche d'un lot ; 0 (ou moins) = nombre_cpu().
RepartitionLot repartition_lot(int cpu = 0);

// Fixe le nombre de threads d'OpenCV et sa bascule OpenCL (DALVEXOR_OPENCL=0
// l'interdit), journalise l'issue et la rend.
InfosCalcul configurer_opencv(bool utiliser_opencl = true, int cpu = 0);

// Tampons d'au moins TAILLE_GRAND_TAMPON octets : sous Linux, alignés sur 2 Mio et
// proposés aux grandes pages du noyau, ce qui évite des milliers de défauts de page
// à la première écriture d'une image de plusieurs mégapixels ; ailleurs, l'allocation
// ordinaire d'OpenCV. allouer_grand_tampon lève std::bad_alloc.
inline constexpr std::size_t TAILLE_GRAND_TAMPON = std::size_t{4} << 20;
void* allouer_grand_tampon(std::size_t taille);
void liberer_grand_tampon(void* tampon) noexcept;
// Fait allouer les matrices d'OpenCV par allouer_grand_tampon (les petites gardent
// l'allocation ordinaire). Idempotent ; à appeler avant de lancer des threads.
void installer_allocateur_images();

}  // namespace dalvexor
