/*
 * Compares two snapshots, names the step between them and replays that step by handing a whole
 * snapshot back to the document. The equality test and the label use the same mask comparison, so
 * they agree on whether the mask changed. A command owns its two snapshots but only refers to the
 * document, which must outlive it.
 */
#include "ui/historique.h"

#include <QStringList>

namespace dalvexor {

bool _masques_differents(const MasquePartage& a, const MasquePartage& b) {
    if (a == b) return false;
    if (!a || !b) return true;
    if (a->size != b->size || a->type() != b->type()) return true;
    // Two separate headers can describe one buffer; with size and type already equal, the same
    // address and row step prove equality without reading a pixel.
    if (a->empty() || (a->data == b->data && a->step[0] == b->step[0])) return false;  // mêmes pixels partagés
    // Comparaison pixel à pixel sur toutes les composantes.
    const cv::Mat difference = *a != *b;
    // The comparison yields one byte per component, and countNonZero accepts a single channel
    // only: reshape(1) turns 10 columns of 3 channels into 30 columns of one.
    return cv::countNonZero(difference.reshape(1)) > 0;
}

bool etats_egaux(const Etat& a, const Etat& b) {
    return !_masques_differents(a.masque_exclusion, b.masque_exclusion) && a.centre_manuel == b.centre_manuel &&
           a.parametres == b.parametres && a.echelle == b.echelle;
}

namespace {

QString vers_qstring(std::string_view texte) {
    // The length is passed explicitly because a string_view need not end with a null character.
    return QString::fromUtf8(texte.data(), static_cast<qsizetype>(texte.size()));
}

}  // namespace

QString decrire_difference(const Etat& avant, const Etat& apres) {
    QStringList categories;
    if (_masques_differents(avant.masque_exclusion, apres.masque_exclusion)) categories << QStringLiteral("Gomme");
    if (avant.centre_manuel != apres.centre_manuel) {
        categories << (apres.centre_manuel ? QStringLiteral("Placement du centre")
                                           : QStringLiteral("Centre automatique"));
    }
    if (!(avant.echelle == apres.echelle)) categories << QString::fromUtf8("Changement d'échelle");

    // Changed settings count as one category however many they are: two settings alone give
    // "Réglages multiples", while one setting plus a moved centre gives "Modifications multiples".
    std::vector<const DescripteurParametre*> changes;
    for (const DescripteurParametre& d : PARAMETRES) {
        if (!(lire_parametre(apres.parametres, d) == lire_parametre(avant.parametres, d))) changes.push_back(&d);
    }
    if (changes.size() == 1) {
        categories << QString::fromUtf8("Réglage « ") + vers_qstring(changes.front()->libelle) + QString::fromUtf8(" »");
    } else if (changes.size() > 1) {
        categories << QString::fromUtf8("Réglages multiples");
    }

    if (categories.isEmpty()) return QStringLiteral("Modification");
    if (categories.size() == 1) return categories.front();
    return QStringLiteral("Modifications multiples");
}

CommandeEtat::CommandeEtat(EtatRestaurable& document, Etat avant, Etat apres, const QString& texte,
                           QUndoCommand* parent)
    : QUndoCommand(texte, parent), document_(document), avant_(std::move(avant)), apres_(std::move(apres)) {}

void CommandeEtat::undo() { document_.restaurer_etat(avant_); }

void CommandeEtat::redo() {
    // Without this flag, push would restore a state already on display, advance the eraser counter
    // and emit etat_restaure for nothing.
    if (_deja_applique) {
        _deja_applique = false;
        return;
    }
    document_.restaurer_etat(apres_);
}

}  // namespace dalvexor
