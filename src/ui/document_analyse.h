#pragma once
// Le document d'analyse de la fenêtre principale, sans aucun widget : l'image ouverte, le
// masque de la gomme, le centre manuel, l'échelle, les réglages, le compteur des traits de
// gomme, le dernier instantané validé et la pile d'annulation qui en garde les étapes.
// Une modification continue (réglage, coup de gomme) arme la minuterie de validation ; à
// son échéance (lue sur une horloge remplaçable), à la fin d'un trait de gomme et autour de
// chaque commande ponctuelle, l'état du document est validé en une étape s'il diffère du
// dernier instantané validé. La fenêtre montre le document et lui transmet les gestes.
// Fil de l'interface.
#include <QObject>
#include <QTimer>
#include <QUndoStack>

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "documents/projet.h"
#include "moteur/mesures.h"
#include "moteur/parametres.h"
#include "ui/historique.h"
#include "ui/session_analyse.h"

namespace dalvexor {

inline constexpr int DELAI_VALIDATION_MS = 500;
inline constexpr int LIMITE_HISTORIQUE = 20;

class DocumentAnalyse : public QObject, public EtatRestaurable {
    Q_OBJECT
public:
    explicit DocumentAnalyse(QObject* parent = nullptr);
    ~DocumentAnalyse() override;

    // Secondes d'une horloge monotone, lue pour l'échéance de la validation.
    void definir_horloge(Horloge horloge);

    bool a_une_image() const { return !image_.empty(); }
    // Image couleur bleu-vert-rouge, jamais modifiée sur place.
    const cv::Mat& image() const { return image_; }
    // Masque de la gomme : 255 analysé, 0 effacé ; vide sans image. Ses pixels peuvent être
    // partagés (instantanés, passes, vues, projet écrit) : le document ne peint jamais dans
    // des pixels partagés, il les copie d'abord.
    const cv::Mat& masque() const { return masque_; }
    const std::optional<cv::Point>& centre_manuel() const { return centre_manuel_; }
    const Echelle& echelle() const { return echelle_; }
    const ParamsUI& parametres() const { return parametres_; }
    std::int64_t gomme_id() const { return gomme_id_; }
    QUndoStack& pile() { return *pile_; }
    const QUndoStack& pile() const { return *pile_; }
    const std::optional<Etat>& etat_valide() const { return etat_valide_; }
    // La minuterie de validation est armée.
    bool validation_en_attente() const { return minuterie_.isActive(); }
    // Un trait de gomme a commencé et n'est pas encore relâché.
    bool trait_en_cours() const { return trait_en_cours_; }
    // Une image est ouverte et la pile n'est pas propre, une validation est en attente ou un
    // trait de gomme est en cours.
    bool modifie() const;
    // « Annuler » a un effet : une étape à annuler, ou une modification pas encore validée.
    bool annulation_possible() const;
    // Instantané de l'état montré ; le masque est partagé tant qu'il n'a pas changé.
    Etat etat_actuel();
    // Entrée de la prochaine passe, ou rien sans image.
    std::optional<EntreePasse> entree_passe(const std::string& nom_image) const;

    // --- Ouverture
    // Nouvelle image : masque plein, pas de centre manuel, compteur à zéro, historique neuf
    // (l'instantané de départ, sans étape). Échelle et réglages restent.
    void prendre_image(cv::Mat image);
    // Projet lu : image, masque, réglages, échelle et centre du projet, historique neuf ; le
    // compteur avance pour que la première passe ne reprenne rien d'une autre image.
    void prendre_projet(const Projet& projet);
    // Oublie l'historique (pile, instantané validé, copie du masque) sans toucher au reste.
    void oublier_historique();
    // Pose l'échelle sans étape (lue dans le fichier à l'ouverture, ou reprise).
    void poser_echelle(const Echelle& echelle) { echelle_ = echelle; }
    // Pose les réglages sans étape ni minuterie.
    void poser_parametres(const ParamsUI& parametres) { parametres_ = parametres; }

    // --- Édition
    // Réglages changés par un contrôle : la validation attend la fin des changements.
    void modifier_parametres(const ParamsUI& parametres);
    // Réglages remplacés d'un coup (valeurs par défaut, profil chargé), en une étape.
    void remplacer_parametres(const ParamsUI& parametres);
    // Un point d'un trait de gomme : disque de rayon `rayon` (pixels image) peint à 0, centré
    // en (x, y). Vrai quand le compteur avance (une passe doit partir) : le disque touche
    // l'image ou son bord, même sans changer de pixel.
    bool appliquer_gomme(int x, int y, int rayon);
    // Relâchement du trait : il est validé entier, en une étape.
    void terminer_trait();
    // Masque plein en une étape ; faux sans image.
    bool effacer_gomme();
    // Centre manuel ramené dans l'image, en une étape ; faux sans image.
    bool definir_centre(int x, int y);
    // Plus de centre manuel, en une étape.
    void retirer_centre();
    // Nouvelle échelle, en une étape quand elle diffère.
    void changer_echelle(const Echelle& echelle);

    // --- Historique
    // Valide les modifications en attente en une étape (pendant un trait : plus tard).
    void valider();
    // Valide si l'échéance de la minuterie est passée sur l'horloge.
    void verifier_echeance();
    void annuler();
    void retablir();
    void restaurer_etat(const Etat& etat) override;

signals:
    // Un instantané vient d'être restauré (annuler, rétablir) : tout est à montrer de nouveau.
    void etat_restaure();
    // Pile, attente ou titre ont pu changer d'état.
    void historique_change();

private:
    double maintenant() const;
    void _noter_modification();
    void _prendre_etat_initial();
    void _sur_minuterie();
    // Copie le masque avant d'y peindre quand d'autres en tiennent les pixels.
    void _masque_a_soi();

    QUndoStack* pile_ = nullptr;
    QTimer minuterie_;
    Horloge horloge_;
    double echeance_ = 0.0;
    cv::Mat image_;
    cv::Mat masque_;
    std::optional<cv::Point> centre_manuel_;
    Echelle echelle_;  // « px » : pas d'échelle
    ParamsUI parametres_ = PARAMS_DEFAUT;
    std::int64_t gomme_id_ = 0;
    bool trait_en_cours_ = false;
    std::optional<Etat> etat_valide_;
    // Pixels du masque partagés par les instantanés tant que le masque vivant n'a pas changé.
    MasquePartage masque_instantane_;
    bool masque_modifie_ = true;
};

}  // namespace dalvexor
