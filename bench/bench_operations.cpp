// Opérations morphologiques et amincissement sur 4000 × 3000 : OpenCV (« stock ») contre le projet.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "commun.h"
#include "moteur/morphologie.h"

namespace dalvexor::bench {

namespace {

using Fonction = std::function<cv::Mat(const cv::Mat&, int)>;

// The lambda runs long after this function returns, so it captures the input getter, the function
// and k by copy. Calling entree() inside the benchmark but before the timed loop delays building
// the image until a benchmark needs it and keeps that cost out of the measurement.
void enregistrer(const std::string& nom, const cv::Mat& (*entree)(), Fonction fonction, int k) {
    benchmark::RegisterBenchmark(nom.c_str(),
                                 [=](benchmark::State& etat) {
                                     const cv::Mat& img = entree();
                                     for (auto _ : etat) benchmark::DoNotOptimize(fonction(img, k).data);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The structuring element is rebuilt on every call, so the stock timings include its construction.
Fonction stock(int operation) {
    return [operation](const cv::Mat& src, int k) {
        cv::Mat dst;
        cv::morphologyEx(src, dst, operation, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
        return dst;
    };
}

struct Operation {
    const char* nom;
    int code;
    Fonction projet;
    const cv::Mat& (*entree)();
};

// This initialiser runs before main, because benchmarks must be registered before they are run. It
// only stores function pointers, so no image is generated here. Four operations at four sizes in
// two variants give 32 benchmarks, named like "fermeture_25/stock", and thinning adds two more.
const bool enregistres = [] {
    const Operation operations[] = {
        {"fermeture", cv::MORPH_CLOSE, fermer_ellipse, masque_tissu},
        {"ouverture", cv::MORPH_OPEN, ouvrir_ellipse, masque_tissu},
        {"tophat", cv::MORPH_TOPHAT, tophat_ellipse, gris},
        {"erosion", cv::MORPH_ERODE, eroder_ellipse, masque_tissu},
    };
    for (const Operation& op : operations) {
        for (const int k : {25, 51, 101, 151}) {
            const std::string nom = std::string(op.nom) + "_" + std::to_string(k);
            enregistrer(nom + "/stock", op.entree, stock(op.code), k);
            enregistrer(nom + "/projet", op.entree, op.projet, k);
        }
    }
    // Thinning has no kernel size: the int is there only to fit Fonction, hence the 0 passed
    // below.
    const auto amincir_stock = [](const cv::Mat& m, int) {
        cv::Mat dst;
        cv::ximgproc::thinning(m, dst, cv::ximgproc::THINNING_ZHANGSUEN);
        return dst;
    };
    enregistrer("amincissement/stock", masque_filaments, amincir_stock, 0);
    enregistrer("amincissement/projet", masque_filaments, [](const cv::Mat& m, int) { return amincir_zhang_suen(m); }, 0);
    return true;
}();

}  // namespace

}  // namespace dalvexor::bench
