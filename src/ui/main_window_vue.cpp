// Commandes de vue de la fenêtre principale : zoom et son étiquette, position du curseur
// dans l'image, panneau des réglages affiché ou caché, inspecteur de couches détaché dans
// sa fenêtre flottante ou rattaché à la colonne de droite.
#include "ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>

#include "base/nombres.h"
#include "moteur/mesures.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

// Applies the view commands to the main viewer and moves the inspector between two parents, the
// right-hand splitter and a floating window. The zoom commands delegate to the viewer, and the
// cursor readout takes pixels and scale directly from the document. The inspector's est_detache
// flag tells which parent holds it, so both moves test it first and update it last.
constexpr double FACTEUR_ZOOM_AVANT = 1.25;
// The inverse of the forward factor: 1.25 × 0.8 = 1, so one step in and one step out restore the
// zoom, apart from any limit or rounding.
constexpr double FACTEUR_ZOOM_ARRIERE = 0.8;

}  // namespace

void AnalyseurMarquageApp::_rafraichir_label_zoom(double facteur) { label_zoom->setText(texte_zoom(facteur)); }

void AnalyseurMarquageApp::zoom_ajuster() {
    visionneur->ajuster();
    if (act_comparer->isChecked()) visionneur_avant->ajuster();
}

void AnalyseurMarquageApp::zoom_100() { visionneur->definir_zoom(1.0); }

void AnalyseurMarquageApp::zoom_avant() { visionneur->zoom_relatif(FACTEUR_ZOOM_AVANT); }

void AnalyseurMarquageApp::zoom_arriere() { visionneur->zoom_relatif(FACTEUR_ZOOM_ARRIERE); }

void AnalyseurMarquageApp::afficher_coordonnees(int x, int y) {
    const cv::Mat& image = document_->image();
    // The bounds are tested before the pixel is read, since at does not check them in release
    // builds. Valid x runs from 0 to cols - 1; outside the image the label is emptied.
    if (image.empty() || x < 0 || y < 0 || x >= image.cols || y >= image.rows) {
        label_coordonnees->clear();
        return;
    }
    // at takes the row first, hence (y, x), and expects 8-bit, three-channel pixels. OpenCV order
    // is blue, green, red: (10, 20, 200) is shown as RVB 200 20 10.
    const cv::Vec3b bgr = image.at<cv::Vec3b>(y, x);
    QString texte = QStringLiteral("x %1  y %2  ·  RVB %3 %4 %5").arg(x).arg(y).arg(bgr[2]).arg(bgr[1]).arg(bgr[0]);
    if (const Echelle& echelle = document_->echelle(); echelle.posee()) {
        const double ratio = echelle.ratio();
        texte += QStringLiteral("  ·  %1 ; %2 %3")
                     .arg(QString::fromStdString(ecrire_fixe(convertir_longueur(x, ratio), 1)),
                          QString::fromStdString(ecrire_fixe(convertir_longueur(y, ratio), 1)),
                          QString::fromStdString(echelle.unite));
    }
    label_coordonnees->setText(texte);
}

void AnalyseurMarquageApp::basculer_panneau_reglages(std::optional<bool> visible) {
    const bool afficher = visible.value_or(act_panneau->isChecked());
    if (act_panneau->isChecked() != afficher) act_panneau->setChecked(afficher);
    panneau_gauche_scroll->setVisible(afficher);
}

void AnalyseurMarquageApp::detacher_inspecteur() {
    if (panneau_inspecteur->est_detache) return;
    fenetre_flottante->setCentralWidget(panneau_inspecteur);  // le retire de splitter_droite
    fenetre_flottante->show();
    // The zero gives the inspector's former place to the first pane.
    splitter_droite->setSizes({1000, 0});
    panneau_inspecteur->definir_detache(true);
}

void AnalyseurMarquageApp::attacher_inspecteur() {
    // The window is hidden even when the inspector is already attached, so closing it twice does
    // no harm.
    fenetre_flottante->hide();
    if (!panneau_inspecteur->est_detache) return;
    // takeCentralWidget rend la propriété de l'inspecteur sans le détruire.
    QWidget* inspecteur = fenetre_flottante->takeCentralWidget();
    splitter_droite->addWidget(inspecteur);
    // A change of parent can leave a widget hidden, so it is shown explicitly.
    inspecteur->show();
    splitter_droite->setSizes({600, 400});
    panneau_inspecteur->definir_detache(false);
}

}  // namespace dalvexor
