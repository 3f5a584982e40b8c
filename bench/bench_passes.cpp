// Passes du pipeline sur l'image de tissu synthétique. Compilé trois fois : avec la
// morphologie du projet (« projet ») et avec celle d'OpenCV (« stock »), toutes deux avec
// l'allocateur des images des programmes, puis « stock » avec l'allocateur d'OpenCV lui-même
// (DALVEXOR_ALLOCATEUR_OPENCV), tel que l'a un utilisateur d'OpenCV.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "moteur/analyse.h"
#include "moteur/images_vierges.h"
#include "commun.h"

#ifndef DALVEXOR_VARIANTE
#error "DALVEXOR_VARIANTE doit nommer la variante (projet ou stock)"
#endif

namespace dalvexor::bench {

namespace {

Params defaut() { return construire_parametres_analyse(PARAMS_DEFAUT, 0); }

Params pire_cas() {
    ParamsUI ui = PARAMS_DEFAUT;
    ui.lissage = 150;
    ui.retract = 150;
    ui.tophat = 100;
    ui.nettoyage = 21;
    ui.ext_active = true;
    ui.ext_connexion = 21;
    return construire_parametres_analyse(ui, 0);
}

// Les vues ne sont faites qu'à la demande : une passe compte ici avec son rendu final,
// la vue que la fenêtre montre à chaque résultat.
ResultatAnalyse passe(const cv::Mat& img, const Params& p, const std::optional<Params>& dp, Cache& cache) {
    const cv::Mat exclusion(img.size(), CV_8UC1, cv::Scalar(255));
    ResultatAnalyse r = executer_analyse(img, exclusion, p, dp, cache, std::nullopt, "bench.png");
    benchmark::DoNotOptimize(r.vues.vue("Rendu Final Complet").data);
    return r;
}

void premiere_passe(benchmark::State& etat, const Params& p) {
    const cv::Mat& img = image_tissu();
    for (auto _ : etat) {
        Cache cache;
        benchmark::DoNotOptimize(passe(img, p, std::nullopt, cache).vues.size());
    }
}

// Une passe après une première passe sur `avant` ; le cache de départ est recopié
// (en surface : les étapes rangent des images neuves) à chaque itération.
void passe_incrementale(benchmark::State& etat, const Params& avant, const Params& apres) {
    const cv::Mat& img = image_tissu();
    Cache initial;
    passe(img, avant, std::nullopt, initial);
    for (auto _ : etat) {
        Cache cache = initial;
        benchmark::DoNotOptimize(passe(img, apres, avant, cache).vues.size());
    }
}

void memoire(benchmark::State& etat, int largeur, int hauteur) {
    const cv::Mat& img = image_tissu(largeur, hauteur);
    PicMemoire pic;
    for (auto _ : etat) {
        pic.debut();
        Cache cache;
        benchmark::DoNotOptimize(passe(img, defaut(), std::nullopt, cache).vues.size());
    }
    etat.counters["image_Mo"] = img.total() * img.elemSize() / (1024.0 * 1024.0);
    etat.counters["avant_Mo"] = pic.avant_mo();
    etat.counters["pic_Mo"] = pic.pic_mo();
}

void enregistrer(const std::string& nom, void (*fonction)(benchmark::State&)) {
    benchmark::RegisterBenchmark((nom + "/" DALVEXOR_VARIANTE).c_str(), fonction)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

const bool enregistres = [] {
#ifndef DALVEXOR_ALLOCATEUR_OPENCV
    installer_allocateur_images();  // comme les deux programmes
#endif
    enregistrer("passe_defaut", [](benchmark::State& e) { premiere_passe(e, defaut()); });
    enregistrer("passe_pire_cas", [](benchmark::State& e) { premiere_passe(e, pire_cas()); });
    enregistrer("passe_fils", [](benchmark::State& e) {
        Params apres = defaut();
        apres.fils += 10;
        passe_incrementale(e, defaut(), apres);
    });
    enregistrer("passe_gomme_id", [](benchmark::State& e) {
        Params apres = defaut();
        apres.gomme_id += 1;
        passe_incrementale(e, defaut(), apres);
    });
    // Le curseur de distance ne sert qu'avec l'analyse des extrémités active.
    enregistrer("passe_ext_dist_min", [](benchmark::State& e) {
        Params avant = defaut();
        avant.ext_active = true;
        Params apres = avant;
        apres.ext_dist_min += 50;
        passe_incrementale(e, avant, apres);
    });
    benchmark::RegisterBenchmark("memoire_passe_12mpx/" DALVEXOR_VARIANTE,
                                 [](benchmark::State& e) { memoire(e, 4000, 3000); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("memoire_passe_40mpx/" DALVEXOR_VARIANTE,
                                 [](benchmark::State& e) { memoire(e, 7300, 5480); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    return true;
}();

}  // namespace

}  // namespace dalvexor::bench
