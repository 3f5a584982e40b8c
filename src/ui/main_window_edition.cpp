// Édition dans la fenêtre principale : réglages, gomme, centre manuel, échelle, et les
// étapes d'annulation qui les suivent. Une modification continue (curseur, coup de gomme)
// relance `timer_validation` ; à son échéance, à la fin d'un coup de gomme et autour de
// chaque commande ponctuelle, l'état montré est validé en une étape s'il diffère du
// dernier instantané validé. Fil de l'interface.
#include "ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "ui/session_analyse.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

bool _resultats_presents(const Valeur& donnees) { return donnees.est_objet() && !donnees.objet().empty(); }

}  // namespace

void AnalyseurMarquageApp::_brancher_edition() {
    timer_validation = new QTimer(this);
    timer_validation->setSingleShot(true);
    timer_validation->setInterval(DELAI_VALIDATION_MS);
    connect(timer_validation, &QTimer::timeout, this, &AnalyseurMarquageApp::valider_modification);
    connect(visionneur, &VisionneurInteractif::action_gomme, this, &AnalyseurMarquageApp::appliquer_gomme);
    connect(visionneur, &VisionneurInteractif::gomme_terminee, this, &AnalyseurMarquageApp::valider_modification);
    connect(visionneur, &VisionneurInteractif::coordonnees_centre, this,
            &AnalyseurMarquageApp::definir_centre_manuel);
}

// ---------------------------------------------------------------- instantanés

void AnalyseurMarquageApp::_oublier_etats() {
    if (timer_validation != nullptr) timer_validation->stop();
    etat_valide.reset();
    _masque_instantane.reset();
    _masque_modifie = true;
}

void AnalyseurMarquageApp::_prendre_etat_initial() {
    // Le masque vient d'être remplacé : la copie précédente ne le décrit plus.
    _oublier_etats();
    if (a_une_image()) etat_valide = recuperer_etat_actuel();
    pile_annulation->setClean();
}

Etat AnalyseurMarquageApp::recuperer_etat_actuel() {
    if (!masque_exclusion.empty() && (_masque_modifie || !_masque_instantane)) {
        _masque_instantane = std::make_shared<const cv::Mat>(masque_exclusion.clone());
        _masque_modifie = false;
    }
    Etat etat;
    if (!masque_exclusion.empty()) etat.masque_exclusion = _masque_instantane;
    etat.centre_manuel = centre_manuel;
    etat.parametres = lire_parametres();
    etat.echelle = echelle;
    return etat;
}

void AnalyseurMarquageApp::valider_modification() {
    if (visionneur->en_train_de_dessiner()) {
        // Le coup de gomme se valide entier à son relâchement.
        timer_validation->start();
        return;
    }
    timer_validation->stop();
    if (!a_une_image() || !etat_valide) return;
    Etat actuel = recuperer_etat_actuel();
    if (!etats_egaux(*etat_valide, actuel)) {
        const QString texte = decrire_difference(*etat_valide, actuel);
        pile_annulation->push(new CommandeEtat(*this, *etat_valide, actuel, texte));
        etat_valide = std::move(actuel);
    }
    maj_titre_fenetre();
    _maj_actions_historique();
}

void AnalyseurMarquageApp::restaurer_etat(const Etat& etat) {
    timer_validation->stop();
    if (etat.masque_exclusion) {
        // La gomme peindra dans une copie neuve, jamais dans l'instantané.
        masque_exclusion = etat.masque_exclusion->clone();
        _masque_instantane = etat.masque_exclusion;
        _masque_modifie = false;
    }
    centre_manuel = etat.centre_manuel;
    appliquer_parametres(etat.parametres, false, true);
    _appliquer_echelle(etat.echelle);
    etat_valide = etat;
    ++gomme_id;
    if (_resultats_presents(donnees_resultats)) maj_tableau_bord(donnees_resultats);
    maj_titre_fenetre();
    lancer_analyse();
}

// ---------------------------------------------------------------- historique

void AnalyseurMarquageApp::_maj_actions_historique() {
    etat_boutons_selon_image();
    // Une modification pas encore validée devient, à « Annuler », l'étape annulée.
    const bool en_attente = timer_validation->isActive() || visionneur->en_train_de_dessiner();
    action_annuler->setEnabled(a_une_image() && (pile_annulation->canUndo() || en_attente));
}

void AnalyseurMarquageApp::_noter_modification() {
    timer_validation->start();
    maj_titre_fenetre();
    action_annuler->setEnabled(true);
}

void AnalyseurMarquageApp::annuler() {
    valider_modification();
    if (pile_annulation->canUndo()) pile_annulation->undo();
    _maj_actions_historique();
}

void AnalyseurMarquageApp::retablir() {
    valider_modification();
    if (pile_annulation->canRedo()) pile_annulation->redo();
    _maj_actions_historique();
}

// ---------------------------------------------------------------- réglages

void AnalyseurMarquageApp::declencher_analyse_differee() {
    if (a_une_image()) _noter_modification();
    session->differer();
}

void AnalyseurMarquageApp::reinitialiser_reglages() {
    valider_modification();
    appliquer_parametres(PARAMS_DEFAUT, false, true);
    valider_modification();
    lancer_analyse();
}

// ---------------------------------------------------------------- gomme

void AnalyseurMarquageApp::_maj_taille_gomme(int valeur) {
    visionneur->taille_gomme = valeur;
    label_taille_gomme->setText(QStringLiteral("%1 px").arg(valeur));
}

void AnalyseurMarquageApp::appliquer_gomme(int x, int y, int rayon) {
    if (masque_exclusion.empty()) return;
    // Calcul en 64 bits : ni le point ni le rayon venus de la visionneuse ne débordent.
    const long long px = x, py = y, r = rayon;
    if (px < -r || py < -r || px > masque_exclusion.cols + r || py > masque_exclusion.rows + r) return;
    cv::circle(masque_exclusion, cv::Point(x, y), std::max(rayon, 0), cv::Scalar(0), cv::FILLED);
    _masque_modifie = true;
    ++gomme_id;
    _noter_modification();
    lancer_analyse();
}

void AnalyseurMarquageApp::reset_gomme() {
    if (!a_une_image()) return;
    QMessageBox boite(QMessageBox::Question, QStringLiteral("Confirmation"),
                      QStringLiteral("Voulez-vous vraiment effacer tous vos coups de gomme ?"), QMessageBox::NoButton,
                      this);
    QPushButton* oui = boite.addButton(QStringLiteral("Oui, effacer"), QMessageBox::YesRole);
    QPushButton* non = boite.addButton(QStringLiteral("Non, annuler"), QMessageBox::NoRole);
    boite.setDefaultButton(non);
    boite.setEscapeButton(non);
    boite.exec();
    if (boite.clickedButton() != oui) return;
    valider_modification();
    masque_exclusion = cv::Mat(img_gris.size(), CV_8UC1, cv::Scalar(255));
    _masque_modifie = true;
    ++gomme_id;
    valider_modification();
    lancer_analyse();
}

// ---------------------------------------------------------------- centre

void AnalyseurMarquageApp::definir_centre_manuel(int x, int y) {
    if (!a_une_image()) return;
    const cv::Point centre(std::clamp(x, 0, img_gris.cols - 1), std::clamp(y, 0, img_gris.rows - 1));
    valider_modification();
    centre_manuel = centre;
    valider_modification();
    lancer_analyse();
}

void AnalyseurMarquageApp::reset_centre() {
    valider_modification();
    centre_manuel.reset();
    valider_modification();
    lancer_analyse();
}

// ---------------------------------------------------------------- échelle

void AnalyseurMarquageApp::ouvrir_dialogue_echelle() {
    BoiteEchelle boite(echelle, this);
    // La boîte arrondit ce qu'elle montre (une décimale pour les pixels) et ne connaît que
    // ses unités : confirmée telle quelle, elle laisse l'échelle exacte en place.
    const Echelle montree = boite.get_valeurs();
    if (boite.exec() != QDialog::Accepted) return;
    const Echelle choisie = boite.get_valeurs();
    valider_modification();
    if (!(choisie == montree)) _appliquer_echelle(choisie);
    valider_modification();
    if (_resultats_presents(donnees_resultats)) maj_tableau_bord(donnees_resultats);
}

}  // namespace dalvexor
