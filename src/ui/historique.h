#pragma once
// Historique d'annulation du document de la fenêtre : l'instantané `Etat` de ce
// que l'utilisateur modifie (masque d'exclusion, centre manuel, paramètres,
// échelle), l'égalité entre deux instantanés, le libellé d'une étape (« Gomme »,
// « Réglage « Contraste » »…) et la commande `CommandeEtat` poussée sur la
// QUndoStack. Le masque est tenu par une référence partagée en lecture seule :
// deux instantanés successifs partagent la même copie tant que le masque vivant
// n'a pas changé, et la comparaison teste l'identité avant les pixels.
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <QString>
#include <QUndoCommand>

#include <opencv2/core.hpp>

#include "moteur/parametres.h"
#include "documents/projet.h"
#include "moteur/mesures.h"

namespace dalvexor {

// Masque d'exclusion partagé, jamais modifié une fois pris ; nul quand aucune image n'est ouverte.
using MasquePartage = std::shared_ptr<const cv::Mat>;

struct Etat {
    MasquePartage masque_exclusion;
    std::optional<cv::Point> centre_manuel;
    ParamsUI parametres;
    Echelle echelle;
};

// Libellé affiché de chaque paramètre, dans l'ordre canonique (repris de la table des paramètres).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> ETIQUETTES_PARAMETRES = [] {
    std::array<std::pair<std::string_view, std::string_view>, 13> etiquettes{};
    for (std::size_t i = 0; i < PARAMETRES.size(); ++i) etiquettes[i] = {PARAMETRES[i].cle, PARAMETRES[i].libelle};
    return etiquettes;
}();

// Vrai quand les masques diffèrent : même objet (ou deux absents) → non ;
// un seul absent ou tailles différentes → oui ; sinon, au moins un pixel différent.
bool _masques_differents(const MasquePartage& a, const MasquePartage& b);

// Même masque, même centre, mêmes paramètres, même échelle (comparaison exacte).
bool etats_egaux(const Etat& a, const Etat& b);

// Libellé de l'étape qui mène de `avant` à `apres`.
QString decrire_difference(const Etat& avant, const Etat& apres);

// Ce qui sait montrer un instantané : le document d'analyse de la fenêtre.
class EtatRestaurable {
public:
    virtual ~EtatRestaurable() = default;
    // Montre exactement l'instantané et en fait le dernier état validé ; ne pousse jamais de commande.
    virtual void restaurer_etat(const Etat& etat) = 0;
};

// Une étape d'annulation. La modification est déjà appliquée quand la commande
// est poussée : le premier redo (appelé par push) ne fait rien ; ensuite undo
// restaure `avant` et redo restaure `apres`. Les étapes ne fusionnent jamais.
class CommandeEtat : public QUndoCommand {
public:
    CommandeEtat(EtatRestaurable& document, Etat avant, Etat apres, const QString& texte,
                 QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

    const Etat& avant() const { return avant_; }
    const Etat& apres() const { return apres_; }

private:
    EtatRestaurable& document_;
    Etat avant_;
    Etat apres_;
    bool _deja_applique = true;
};

}  // namespace dalvexor
