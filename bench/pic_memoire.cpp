// Pics de mémoire résidente mesurés dans un processus à part (lancé par scripts/bench.sh) :
// - « pic_memoire generer LARGEUR HAUTEUR FICHIER.tif » écrit l'image de tissu synthétique
//   de cette taille, en TIFF non compressé (celui des caméras de microscope) ;
// - « pic_memoire fenetre FICHIER NOM » ouvre l'image dans la vraie fenêtre, hors écran,
//   avec l'analyse des extrémités, jusqu'à son premier résultat affiché, puis déplace le
//   curseur du seuil du marquage et attend ce résultat ; imprime « pic_Mo NOM_ouverture »
//   et « pic_Mo NOM_edition », le pic du processus depuis son lancement à chaque étape.
// Sort avec 1 (et un message) si la fenêtre n'a pas pu montrer un résultat.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "commun.h"
#include "moteur/images_vierges.h"
#include "outils_fenetre.h"
#include "synthese.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/widgets.h"

namespace {

using namespace dalvexor;

constexpr int ATTENTE_MAX_MS = 1200000;
constexpr int REVEIL_MS = 50;
constexpr int TIFF_SANS_COMPRESSION = 1;  // valeur COMPRESSION_NONE de libtiff

int generer(int largeur, int hauteur, const char* fichier) {
    synthese::OptionsTissu o;
    o.largeur = largeur;
    o.hauteur = hauteur;
    o.filaments = 160;
    o.graine = 2024;
    if (!cv::imwrite(fichier, synthese::image_tissu(o), {cv::IMWRITE_TIFF_COMPRESSION, TIFF_SANS_COMPRESSION})) {
        std::fprintf(stderr, "écriture impossible : %s\n", fichier);
        return 1;
    }
    return 0;
}

// Fait tourner la boucle, endormie entre deux événements, jusqu'à `fini` ; faux après ATTENTE_MAX_MS.
template <typename Condition>
bool attendre(Condition&& fini) {
    QTimer reveil;
    reveil.start(REVEIL_MS);
    QElapsedTimer chrono;
    chrono.start();
    while (!fini()) {
        if (chrono.elapsed() > ATTENTE_MAX_MS) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int fenetre(const QString& image, const std::string& nom) {
    QTemporaryDir dossier;
    QSettings reglages(dossier.filePath("reglages.ini"), QSettings::IniFormat);
    reglages.setValue("pseudonymiser_imports", false);
    AnalyseurMarquageApp fenetre(QString(), &reglages);
    fenetre.show();
    essai::enfant<QCheckBox>(fenetre, "case_ext_active")->setChecked(true);

    bool refusee = false;
    QObject::connect(&fenetre, &AnalyseurMarquageApp::ouverture_image_terminee,
                     [&refusee](bool ouverte) { refusee = !ouverte; });
    // Une boîte modale (image refusée, mémoire insuffisante) est imprimée puis fermée : hors
    // écran, personne ne la fermerait. Sa minuterie tourne aussi dans la boucle de la boîte.
    QTimer boites;
    QObject::connect(&boites, &QTimer::timeout, [] {
        if (auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "boîte « %s » : %s\n", boite->windowTitle().toUtf8().constData(),
                         boite->text().toUtf8().constData());
            boite->reject();
        }
    });
    boites.start(REVEIL_MS);
    fenetre.ouvrir_image(image);
    const auto resultat_montre = [&fenetre] { return !fenetre.analyse_en_cours() && !fenetre.vues().empty(); };
    if (!attendre([&] { return refusee || resultat_montre(); }) || refusee) {
        std::fprintf(stderr, "%s : aucun résultat affiché\n", nom.c_str());
        return 1;
    }
    essai::enfant<VisionneurInteractif>(fenetre, "visionneur")->viewport()->repaint();
    const std::optional<Params>& montres = fenetre.session().derniers_params();
    if (!montres || !montres->ext_active) {
        std::fprintf(stderr, "%s : le résultat affiché n'a pas l'analyse des extrémités\n", nom.c_str());
        return 1;
    }
    std::printf("pic_Mo %s_ouverture %.0f\n", nom.c_str(), bench::PicMemoire().pic_mo());
    std::fflush(stdout);

    const int fils_avant = montres->fils;
    SliderControle* fils = essai::enfant<SliderControle>(fenetre, "controle_fils");
    fils->setValue(fils->value() + 5);
    const bool edite = attendre([&] {
        const std::optional<Params>& p = fenetre.session().derniers_params();
        return resultat_montre() && p && p->fils != fils_avant;
    });
    if (!edite) {
        std::fprintf(stderr, "%s : aucun résultat après le déplacement du curseur\n", nom.c_str());
        return 1;
    }
    essai::enfant<VisionneurInteractif>(fenetre, "visionneur")->viewport()->repaint();
    std::printf("pic_Mo %s_edition %.0f\n", nom.c_str(), bench::PicMemoire().pic_mo());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "generer") {
        return generer(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    if (argc == 4 && std::string(argv[1]) == "fenetre") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        installer_allocateur_images();
        QApplication application(argc, argv);
        return fenetre(QString::fromUtf8(argv[2]), argv[3]);
    }
    std::fprintf(stderr, "usage : pic_memoire generer LARGEUR HAUTEUR FICHIER.tif | fenetre FICHIER NOM\n");
    return 2;
}
