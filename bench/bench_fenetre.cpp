// La vraie fenêtre principale, hors écran, sur l'image de tissu synthétique de 12 Mpx :
// - ouverture_affichage : de l'ouverture du fichier au premier résultat affiché, en TIFF
//   non compressé (celui des caméras de microscope) et en PNG ;
// - decodage : la lecture seule des mêmes fichiers, part de l'ouverture qui revient au format ;
// - changement_vue : d'un autre choix dans la liste des vues à cette vue peinte (la vue est
//   faite à ce moment-là) ; changement_vue_75Mpx de même sur l'image de 75 Mpx que
//   scripts/bench.sh écrit et nomme par DALVEXOR_IMAGE_75MPX (sautée sans elle) ;
// - trait_gomme : un trait de gomme de 20 déplacements à travers le tissu, de l'appui au
//   résultat de la dernière passe à l'écran ; le compteur « passes » dit combien ont tourné.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <QMouseEvent>

#include <filesystem>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "base/chemin_utf8.h"
#include "commun.h"
#include "moteur/images.h"
#include "moteur/images_vierges.h"
#include "outils_fenetre.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/widgets.h"

namespace dalvexor::bench {

namespace {

constexpr int ATTENTE_MAX_MS = 600000;
constexpr int REVEIL_MS = 50;
constexpr int TIFF_SANS_COMPRESSION = 1;  // valeur COMPRESSION_NONE de libtiff
// Une main qui trace : un déplacement de souris toutes les 16 ms (60 images par seconde).
constexpr int INTERVALLE_MAIN_MS = 16;
constexpr int DEPLACEMENTS_TRAIT = 20;

// Application hors écran, réglages et données dans un dossier jetable, image écrite une fois.
// L'application est détruite la dernière, avant la sortie du programme (voir main).
struct Contexte {
    std::unique_ptr<QApplication> application;
    QTemporaryDir dossier;
    QString image;       // PNG
    QString image_tiff;  // TIFF non compressé, comme l'écrivent les caméras de microscope
    std::unique_ptr<QSettings> reglages;

    Contexte() {
        static int argc = 1;
        static char nom[] = "bench_fenetre";
        static char* argv[] = {nom, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        installer_allocateur_images();
        application = std::make_unique<QApplication>(argc, argv);
        image = dossier.filePath("tissu_12mpx.png");
        cv::imwrite(image.toStdString(), image_tissu());
        image_tiff = dossier.filePath("tissu_12mpx.tif");
        cv::imwrite(image_tiff.toStdString(), image_tissu(), {cv::IMWRITE_TIFF_COMPRESSION, TIFF_SANS_COMPRESSION});
        reglages = std::make_unique<QSettings>(dossier.filePath("reglages.ini"), QSettings::IniFormat);
        reglages->setValue("pseudonymiser_imports", false);
    }
};

std::unique_ptr<Contexte>& contexte_vivant() {
    static std::unique_ptr<Contexte> c;
    return c;
}

Contexte& contexte() {
    std::unique_ptr<Contexte>& c = contexte_vivant();
    if (!c) c = std::make_unique<Contexte>();
    return *c;
}

// Fait tourner la boucle jusqu'à ce que la fenêtre montre un résultat et ne calcule plus ;
// faux après ATTENTE_MAX_MS ou quand `refusee` devient vrai.
bool attendre_resultat(AnalyseurMarquageApp& fenetre, const bool& refusee = false) {
    // La boucle dort entre deux événements, comme celle de l'application : une attente active
    // prendrait aux passes l'un des processeurs. Le réveil borne chaque sommeil.
    QTimer reveil;
    reveil.start(REVEIL_MS);
    QElapsedTimer chrono;
    chrono.start();
    while (fenetre.analyse_en_cours() || fenetre.vues().empty()) {
        if (refusee || chrono.elapsed() > ATTENTE_MAX_MS) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    essai::enfant<VisionneurInteractif>(fenetre, "visionneur")->viewport()->repaint();
    return true;
}

// Ouvre l'image dans la fenêtre et attend son premier résultat à l'écran.
bool ouvrir_et_attendre(AnalyseurMarquageApp& fenetre, const QString& image) {
    bool refusee = false;
    const QMetaObject::Connection issue = QObject::connect(
        &fenetre, &AnalyseurMarquageApp::ouverture_image_terminee, [&refusee](bool ouverte) { refusee = !ouverte; });
    fenetre.ouvrir_image(image);
    const bool montre = attendre_resultat(fenetre, refusee);
    QObject::disconnect(issue);
    return montre;
}

// Une fenêtre montrée, l'image ouverte (celle de 12 Mpx par défaut) et son premier résultat à l'écran.
std::unique_ptr<AnalyseurMarquageApp> fenetre_ouverte(benchmark::State& etat, const QString& image = {}) {
    Contexte& c = contexte();
    auto fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), c.reglages.get());
    fenetre->show();
    if (ouvrir_et_attendre(*fenetre, image.isEmpty() ? c.image : image)) return fenetre;
    etat.SkipWithError("aucun résultat affiché");
    return nullptr;
}

void ouverture_affichage(benchmark::State& etat, const QString Contexte::*fichier) {
    Contexte& c = contexte();
    // Un tour hors mesure d'abord : comme passe_defaut, qui compte les passes d'un programme
    // déjà lancé, la mesure laisse de côté les initialisations paresseuses d'OpenCV et de Qt.
    if (!fenetre_ouverte(etat)) return;
    for (auto _ : etat) {
        etat.PauseTiming();
        auto fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), c.reglages.get());
        fenetre->show();
        QApplication::processEvents();
        etat.ResumeTiming();
        if (!ouvrir_et_attendre(*fenetre, c.*fichier)) {
            etat.SkipWithError("aucun résultat affiché");
            break;
        }
        etat.PauseTiming();
        fenetre.reset();
        etat.ResumeTiming();
    }
}

// La lecture seule du même fichier (charger_image), pour dire la part du décodage dans l'ouverture.
void decodage(benchmark::State& etat, const QString Contexte::*fichier) {
    const std::filesystem::path chemin = chemin_depuis_qstring(contexte().*fichier);
    for (auto _ : etat) benchmark::DoNotOptimize(charger_image(chemin).image.data);
}

void changer_de_vue(benchmark::State& etat, const QString& image) {
    const std::unique_ptr<AnalyseurMarquageApp> ouverte = fenetre_ouverte(etat, image);
    if (!ouverte) return;
    AnalyseurMarquageApp& fenetre = *ouverte;
    QComboBox* liste = essai::enfant<QComboBox>(fenetre, "combo_vue_principale");
    const int rendu = liste->currentIndex();
    const int originale = liste->findText(VUE_AVANT);
    int tour = 0;
    for (auto _ : etat) {
        liste->setCurrentIndex(++tour % 2 == 0 ? rendu : originale);
        essai::enfant<VisionneurInteractif>(fenetre, "visionneur")->viewport()->repaint();
    }
}

void changement_vue(benchmark::State& etat) { changer_de_vue(etat, {}); }

void changement_vue_75Mpx(benchmark::State& etat) {
    const QByteArray image = qgetenv("DALVEXOR_IMAGE_75MPX");
    if (image.isEmpty()) {
        etat.SkipWithError("DALVEXOR_IMAGE_75MPX ne nomme aucune image");
        return;
    }
    changer_de_vue(etat, QString::fromUtf8(image));
}

// Événement de souris du bouton gauche sur la surface de la visionneuse, au pixel (x, y) de l'image.
void souris(VisionneurInteractif& visionneur, QEvent::Type type, double x, double y) {
    const QPointF local = visionneur.mapFromScene(QPointF(x, y));
    const Qt::MouseButton bouton = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons tenus = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent evenement(type, local, visionneur.viewport()->mapToGlobal(local), bouton, tenus, Qt::NoModifier);
    QApplication::sendEvent(visionneur.viewport(), &evenement);
}

// Laisse la boucle tourner pendant `duree_ms`, endormie entre deux événements.
void laisser_tourner(int duree_ms) {
    QEventLoop boucle;
    QTimer::singleShot(duree_ms, &boucle, &QEventLoop::quit);
    boucle.exec();
}

void trait_gomme(benchmark::State& etat) {
    const std::unique_ptr<AnalyseurMarquageApp> ouverte = fenetre_ouverte(etat);
    if (!ouverte) return;
    AnalyseurMarquageApp& fenetre = *ouverte;
    essai::enfant<QAction>(fenetre, "act_gomme")->trigger();
    fenetre.zoom_ajuster();
    VisionneurInteractif& visionneur = *essai::enfant<VisionneurInteractif>(fenetre, "visionneur");
    long passes = 0;
    QObject::connect(&fenetre.session(), &SessionAnalyse::passe_demarree, [&passes] { ++passes; });
    const double largeur = fenetre.document().image().cols;
    const double hauteur = fenetre.document().image().rows;
    int trait = 0;
    for (auto _ : etat) {
        // Un trait horizontal à travers le tissu, à une hauteur différente à chaque tour.
        const double y = hauteur * (0.35 + 0.05 * (trait++ % 6));
        const double debut = largeur * 0.15;
        const double pas = largeur * 0.7 / DEPLACEMENTS_TRAIT;
        souris(visionneur, QEvent::MouseButtonPress, debut, y);
        for (int i = 1; i <= DEPLACEMENTS_TRAIT; ++i) {
            laisser_tourner(INTERVALLE_MAIN_MS);
            souris(visionneur, QEvent::MouseMove, debut + i * pas, y);
        }
        souris(visionneur, QEvent::MouseButtonRelease, debut + DEPLACEMENTS_TRAIT * pas, y);
        if (!attendre_resultat(fenetre)) {
            etat.SkipWithError("aucun résultat affiché");
            return;
        }
        const std::optional<Params>& montres = fenetre.session().derniers_params();
        if (!montres || montres->gomme_id != fenetre.document().gomme_id()) {
            etat.SkipWithError("le résultat affiché n'est pas celui du dernier masque");
            return;
        }
    }
    etat.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(ouverture_affichage, tiff, &Contexte::image_tiff)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(ouverture_affichage, png, &Contexte::image)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(decodage, tiff, &Contexte::image_tiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decodage, png, &Contexte::image)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(changement_vue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(changement_vue_75Mpx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(trait_gomme)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace dalvexor::bench

// Les objets statiques de Qt (périphériques d'entrée…) ne survivent pas à une application
// détruite après la sortie de main : elle l'est donc ici, après les bancs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dalvexor::bench::contexte_vivant().reset();
    return 0;
}
