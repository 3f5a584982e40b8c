// Édition dans la fenêtre principale : les gestes et les commandes (réglages, gomme, centre
// manuel, échelle, annuler / rétablir) passés au document d'analyse, qui en tient l'état et
// l'historique ; la fenêtre montre ce qu'il devient et relance la passe. Fil de l'interface.
#include "ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUndoStack>

#include "ui/document_analyse.h"
#include "ui/session_analyse.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

// The order counts: objet() is read only after est_objet() has confirmed the type. An empty object
// is treated as no result at all.
bool _resultats_presents(const Valeur& donnees) { return donnees.est_objet() && !donnees.objet().empty(); }

}  // namespace

// Gestures go from the viewer to the document, and changes come back from the document through its
// signals. visionneur and document_ must therefore both exist before this call.
void AnalyseurMarquageApp::_brancher_edition() {
    connect(visionneur, &VisionneurInteractif::action_gomme, this, &AnalyseurMarquageApp::appliquer_gomme);
    connect(visionneur, &VisionneurInteractif::gomme_terminee, document_, &DocumentAnalyse::terminer_trait);
    connect(visionneur, &VisionneurInteractif::coordonnees_centre, this,
            &AnalyseurMarquageApp::definir_centre_manuel);
    connect(document_, &DocumentAnalyse::historique_change, this, [this] {
        rafraichir_titre_fenetre();
        _rafraichir_actions_historique();
    });
    connect(document_, &DocumentAnalyse::etat_restaure, this, &AnalyseurMarquageApp::_montrer_etat_restaure);
}

// Puts the restored settings back in the panel, redraws the measures already at hand so that the
// display is not left stale, then starts the pass that will replace them.
void AnalyseurMarquageApp::_montrer_etat_restaure() {
    _montrer_parametres();
    if (_resultats_presents(donnees_resultats)) rafraichir_tableau_bord(donnees_resultats);
    rafraichir_titre_fenetre();
    lancer_analyse();
}

// ---------------------------------------------------------------- historique

void AnalyseurMarquageApp::_rafraichir_actions_historique() {
    // The general state of the buttons comes first; annulation_possible() then has the last word
    // on the undo action.
    etat_boutons_selon_image();
    action_annuler->setEnabled(document_->annulation_possible());
}

// Nothing is refreshed here, nor in retablir: the document's signals do it.
void AnalyseurMarquageApp::annuler() { document_->annuler(); }

void AnalyseurMarquageApp::retablir() { document_->retablir(); }

// ---------------------------------------------------------------- réglages

void AnalyseurMarquageApp::_sur_reglage_modifie() {
    // The document receives the new settings before the pass is requested. Unlike the other edits,
    // this one goes through differer() and not lancer_analyse().
    document_->modifier_parametres(lire_parametres());
    session_->differer();
}

void AnalyseurMarquageApp::_montrer_parametres() { appliquer_parametres(document_->parametres(), false, true); }

void AnalyseurMarquageApp::reinitialiser_reglages() {
    // The document is changed first because _montrer_parametres reads the settings back from it.
    document_->remplacer_parametres(PARAMS_DEFAUT);
    _montrer_parametres();
    lancer_analyse();
}

// ---------------------------------------------------------------- gomme

void AnalyseurMarquageApp::_rafraichir_taille_gomme(int valeur) {
    visionneur->taille_gomme = valeur;
    label_taille_gomme->setText(QStringLiteral("%1 px").arg(valeur));
}

void AnalyseurMarquageApp::appliquer_gomme(int x, int y, int rayon) {
    // The document says whether the stroke had an effect; if not, no pass is started.
    if (document_->appliquer_gomme(x, y, rayon)) lancer_analyse();
}

void AnalyseurMarquageApp::reset_gomme() {
    if (!a_une_image()) return;
    QMessageBox boite(QMessageBox::Question, QStringLiteral("Confirmation"),
                      QStringLiteral("Voulez-vous vraiment effacer tous vos coups de gomme ?"), QMessageBox::NoButton,
                      this);
    QPushButton* oui = boite.addButton(QStringLiteral("Oui, effacer"), QMessageBox::YesRole);
    QPushButton* non = boite.addButton(QStringLiteral("Non, annuler"), QMessageBox::NoRole);
    // Enter and Escape both lead to « Non », so erasing requires an explicit click or key on the
    // other button.
    boite.setDefaultButton(non);
    boite.setEscapeButton(non);
    boite.exec();
    // Compared with « Oui » and not with « Non »: any other way out of the box keeps the strokes.
    if (boite.clickedButton() != oui) return;
    if (document_->effacer_gomme()) lancer_analyse();
}

// ---------------------------------------------------------------- centre

void AnalyseurMarquageApp::definir_centre_manuel(int x, int y) {
    if (document_->definir_centre(x, y)) lancer_analyse();
}

void AnalyseurMarquageApp::reset_centre() {
    document_->retirer_centre();
    lancer_analyse();
}

// ---------------------------------------------------------------- échelle

void AnalyseurMarquageApp::ouvrir_dialogue_echelle() {
    BoiteEchelle boite(document_->echelle(), this);
    // La boîte arrondit ce qu'elle montre (une décimale pour les pixels) et ne connaît que
    // ses unités : confirmée telle quelle, elle laisse l'échelle exacte en place.
    const Echelle montree = boite.get_valeurs();
    if (boite.exec() != QDialog::Accepted) return;
    const Echelle choisie = boite.get_valeurs();
    // For example, an exact length of 12.34 px is shown as 12.3. Confirmed unchanged, the box
    // returns what it returned before opening, so 12.34 is kept and not replaced by 12.3.
    document_->changer_echelle(choisie == montree ? document_->echelle() : choisie);
    // Only the dashboard is redrawn: changing the scale starts no new pass.
    if (_resultats_presents(donnees_resultats)) rafraichir_tableau_bord(donnees_resultats);
}

}  // namespace dalvexor
