#include "ui/document_analyse.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace dalvexor {

DocumentAnalyse::DocumentAnalyse(QObject* parent)
    : QObject(parent), pile_(new QUndoStack(this)), horloge_(&horloge_monotone) {
    pile_->setUndoLimit(LIMITE_HISTORIQUE);
    minuterie_.setSingleShot(true);
    connect(&minuterie_, &QTimer::timeout, this, &DocumentAnalyse::_sur_minuterie);
}

DocumentAnalyse::~DocumentAnalyse() {
    // La pile se vide en annonçant ses textes : plus personne ne doit les recevoir.
    pile_->disconnect();
}

void DocumentAnalyse::definir_horloge(Horloge horloge) {
    horloge_ = horloge ? std::move(horloge) : &horloge_monotone;
}

double DocumentAnalyse::maintenant() const { return horloge_(); }

bool DocumentAnalyse::modifie() const {
    if (!a_une_image()) return false;
    return !pile_->isClean() || validation_en_attente() || trait_en_cours_;
}

bool DocumentAnalyse::annulation_possible() const {
    // Une modification pas encore validée devient, à « Annuler », l'étape annulée.
    return a_une_image() && (pile_->canUndo() || validation_en_attente() || trait_en_cours_);
}

std::optional<EntreePasse> DocumentAnalyse::entree_passe(const std::string& nom_image) const {
    if (image_.empty() || masque_.empty()) return std::nullopt;
    return EntreePasse{image_, masque_, construire_parametres_analyse(parametres_, gomme_id_), centre_manuel_,
                       nom_image};
}

// ---------------------------------------------------------------- instantanés

void DocumentAnalyse::oublier_historique() {
    minuterie_.stop();
    pile_->clear();
    etat_valide_.reset();
    masque_instantane_.reset();
    masque_modifie_ = true;
}

void DocumentAnalyse::_prendre_etat_initial() {
    // Le masque vient d'être remplacé : la copie précédente ne le décrit plus.
    oublier_historique();
    trait_en_cours_ = false;
    if (a_une_image()) etat_valide_ = etat_actuel();
    pile_->setClean();
}

Etat DocumentAnalyse::etat_actuel() {
    if (!masque_.empty() && (masque_modifie_ || !masque_instantane_)) {
        // L'instantané partage les pixels du masque vivant : la gomme les copiera avant d'y peindre.
        masque_instantane_ = std::make_shared<const cv::Mat>(masque_);
        masque_modifie_ = false;
    }
    Etat etat;
    if (!masque_.empty()) etat.masque_exclusion = masque_instantane_;
    etat.centre_manuel = centre_manuel_;
    etat.parametres = parametres_;
    etat.echelle = echelle_;
    return etat;
}

void DocumentAnalyse::prendre_image(cv::Mat image) {
    image_ = std::move(image);
    masque_ = cv::Mat(image_.size(), CV_8UC1, cv::Scalar(255));
    centre_manuel_.reset();
    gomme_id_ = 0;
    _prendre_etat_initial();
}

void DocumentAnalyse::prendre_projet(const Projet& projet) {
    image_ = projet.image;
    masque_ = projet.masque;
    parametres_ = projet.parametres;
    echelle_ = projet.echelle;
    centre_manuel_ = projet.centre_manuel;
    ++gomme_id_;
    _prendre_etat_initial();
}

// ---------------------------------------------------------------- validation

void DocumentAnalyse::_noter_modification() {
    echeance_ = maintenant() + DELAI_VALIDATION_MS / 1000.0;
    minuterie_.start(DELAI_VALIDATION_MS);
    emit historique_change();
}

void DocumentAnalyse::_sur_minuterie() {
    const double reste_s = echeance_ - maintenant();
    if (reste_s <= 0.0) {
        valider();
        return;
    }
    // La minuterie a devancé l'horloge : elle attend le reste.
    minuterie_.start(std::max(1, static_cast<int>(std::ceil(reste_s * 1000.0))));
}

void DocumentAnalyse::verifier_echeance() {
    if (minuterie_.isActive() && maintenant() >= echeance_) valider();
}

void DocumentAnalyse::valider() {
    if (trait_en_cours_) {
        // Le trait de gomme se valide entier à son relâchement.
        _noter_modification();
        return;
    }
    minuterie_.stop();
    if (a_une_image() && etat_valide_) {
        Etat actuel = etat_actuel();
        if (!etats_egaux(*etat_valide_, actuel)) {
            const QString texte = decrire_difference(*etat_valide_, actuel);
            pile_->push(new CommandeEtat(*this, *etat_valide_, actuel, texte));
            etat_valide_ = std::move(actuel);
        }
    }
    emit historique_change();
}

void DocumentAnalyse::restaurer_etat(const Etat& etat) {
    minuterie_.stop();
    if (etat.masque_exclusion) {
        // Partagé : la gomme peindra dans une copie, jamais dans l'instantané.
        masque_ = *etat.masque_exclusion;
        masque_instantane_ = etat.masque_exclusion;
        masque_modifie_ = false;
    }
    centre_manuel_ = etat.centre_manuel;
    parametres_ = etat.parametres;
    echelle_ = etat.echelle;
    etat_valide_ = etat;
    ++gomme_id_;
    emit etat_restaure();
}

void DocumentAnalyse::annuler() {
    valider();
    if (pile_->canUndo()) pile_->undo();
    emit historique_change();
}

void DocumentAnalyse::retablir() {
    valider();
    if (pile_->canRedo()) pile_->redo();
    emit historique_change();
}

// ---------------------------------------------------------------- édition

void DocumentAnalyse::_masque_a_soi() {
    // Partagé par un instantané, une passe, une vue montrée ou un projet en cours d'écriture,
    // le masque est copié : ceux qui le partagent gardent les pixels qu'ils ont reçus. Un
    // compte lu à 1 ne peut plus monter : personne d'autre ne tient ces pixels.
    if (masque_.u != nullptr && CV_XADD(&masque_.u->refcount, 0) > 1) masque_ = masque_.clone();
}

void DocumentAnalyse::modifier_parametres(const ParamsUI& parametres) {
    parametres_ = parametres;
    if (a_une_image()) _noter_modification();
}

void DocumentAnalyse::remplacer_parametres(const ParamsUI& parametres) {
    valider();
    parametres_ = parametres;
    valider();
}

bool DocumentAnalyse::appliquer_gomme(int x, int y, int rayon) {
    if (masque_.empty()) return false;
    trait_en_cours_ = true;
    // Calcul en 64 bits : ni le point ni le rayon venus de la visionneuse ne débordent.
    const long long px = x, py = y, r = rayon;
    if (px < -r || py < -r || px > masque_.cols + r || py > masque_.rows + r) return false;
    _masque_a_soi();
    cv::circle(masque_, cv::Point(x, y), std::max(rayon, 0), cv::Scalar(0), cv::FILLED);
    masque_modifie_ = true;
    ++gomme_id_;
    _noter_modification();
    return true;
}

void DocumentAnalyse::terminer_trait() {
    trait_en_cours_ = false;
    valider();
}

bool DocumentAnalyse::effacer_gomme() {
    if (!a_une_image()) return false;
    valider();
    masque_ = cv::Mat(image_.size(), CV_8UC1, cv::Scalar(255));
    masque_modifie_ = true;
    ++gomme_id_;
    valider();
    return true;
}

bool DocumentAnalyse::definir_centre(int x, int y) {
    if (!a_une_image()) return false;
    const cv::Point centre(std::clamp(x, 0, image_.cols - 1), std::clamp(y, 0, image_.rows - 1));
    valider();
    centre_manuel_ = centre;
    valider();
    return true;
}

void DocumentAnalyse::retirer_centre() {
    valider();
    centre_manuel_.reset();
    valider();
}

void DocumentAnalyse::changer_echelle(const Echelle& echelle) {
    valider();
    if (!(echelle == echelle_)) echelle_ = echelle;
    valider();
}

}  // namespace dalvexor
