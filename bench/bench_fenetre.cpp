// La vraie fenêtre principale, hors écran, sur l'image de tissu synthétique de 12 Mpx :
// - ouverture_affichage : de l'ouverture du fichier au premier résultat affiché ;
// - changement_vue : d'un autre choix dans la liste des vues à cette vue peinte.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "commun.h"
#include "moteur/ressources.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

namespace dalvexor::bench {

namespace {

constexpr int ATTENTE_MAX_MS = 600000;

// Application hors écran, réglages et données dans un dossier jetable, image écrite une fois.
struct Contexte {
    QTemporaryDir dossier;
    QString image;
    std::unique_ptr<QSettings> reglages;

    Contexte() {
        static int argc = 1;
        static char nom[] = "bench_fenetre";
        static char* argv[] = {nom, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        installer_allocateur_images();
        static QApplication application(argc, argv);
        image = dossier.filePath("tissu_12mpx.png");
        cv::imwrite(image.toStdString(), image_tissu());
        reglages = std::make_unique<QSettings>(dossier.filePath("reglages.ini"), QSettings::IniFormat);
        reglages->setValue("pseudonymiser_imports", false);
    }
};

Contexte& contexte() {
    static Contexte c;
    return c;
}

// Fait tourner la boucle jusqu'à ce que la fenêtre montre un résultat et ne calcule plus.
bool attendre_resultat(AnalyseurMarquageApp& fenetre) {
    QElapsedTimer chrono;
    chrono.start();
    while (fenetre.analyse_en_cours() || fenetre.images_actuelles.empty()) {
        if (chrono.elapsed() > ATTENTE_MAX_MS) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    fenetre.visionneur->viewport()->repaint();
    return true;
}

void ouverture_affichage(benchmark::State& etat) {
    Contexte& c = contexte();
    for (auto _ : etat) {
        etat.PauseTiming();
        auto fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), c.reglages.get());
        fenetre->show();
        QApplication::processEvents();
        etat.ResumeTiming();
        if (!fenetre->ouvrir_image(c.image) || !attendre_resultat(*fenetre)) {
            etat.SkipWithError("aucun résultat affiché");
            break;
        }
        etat.PauseTiming();
        fenetre.reset();
        etat.ResumeTiming();
    }
}

void changement_vue(benchmark::State& etat) {
    Contexte& c = contexte();
    AnalyseurMarquageApp fenetre(QString(), c.reglages.get());
    fenetre.show();
    if (!fenetre.ouvrir_image(c.image) || !attendre_resultat(fenetre)) {
        etat.SkipWithError("aucun résultat affiché");
        return;
    }
    QComboBox* liste = fenetre.combo_vue_principale;
    const int rendu = liste->currentIndex();
    const int originale = liste->findText(VUE_AVANT);
    int tour = 0;
    for (auto _ : etat) {
        liste->setCurrentIndex(++tour % 2 == 0 ? rendu : originale);
        fenetre.visionneur->viewport()->repaint();
    }
}

}  // namespace

BENCHMARK(ouverture_affichage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(changement_vue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace dalvexor::bench
