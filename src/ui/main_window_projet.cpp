// Projet de la fenêtre principale : état modifié et titre, question avant d'abandonner le
// travail, enregistrement du projet, et l'écriture gardée `_ecrire_avec_reessai` que les
// exports partagent (en cas d'échec : la raison, puis « Réessayer » ou « Annuler »).
#include "ui/main_window.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "documents/preferences.h"
#include "documents/projet.h"
#include "documents/recents.h"
#include "moteur/worker.h"
#include "support/audit.h"
#include "support/confidentialite.h"
#include "support/erreurs.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.projet");

const QString FILTRE_PROJET = QStringLiteral("Projet Dalvexor (*.abx);;Archive ZIP (*.zip)");

enum class EchecEcriture { Systeme, Message, AutreGenre };

// Les échecs qu'une nouvelle tentative peut réparer : système et composant manquant
// (message rédigé d'après le chemin), valeur et projet refusé (leur propre message).
EchecEcriture classer_echec(const std::exception& e) {
    if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const ErreurEntreeSortie*>(&e) ||
        dynamic_cast<const ComposantManquant*>(&e))
        return EchecEcriture::Systeme;
    if (dynamic_cast<const ProjetInvalideError*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
        dynamic_cast<const std::domain_error*>(&e))
        return EchecEcriture::Message;
    return EchecEcriture::AutreGenre;
}

}  // namespace

QString dossier_documents() { return QDir::home().filePath(QStringLiteral("Documents")); }

bool AnalyseurMarquageApp::projet_modifie() const {
    if (!a_une_image()) return false;
    const bool validation_en_attente = timer_validation != nullptr && timer_validation->isActive();
    return !pile_annulation->isClean() || validation_en_attente || visionneur->en_train_de_dessiner();
}

void AnalyseurMarquageApp::maj_titre_fenetre() {
    if (!chemin_projet_actuel && !chemin_image) {
        setWindowTitle(QStringLiteral("Dalvexor"));
        return;
    }
    const QString nom =
        chemin_projet_actuel ? QFileInfo(*chemin_projet_actuel).fileName() : QStringLiteral("Nouveau projet");
    setWindowTitle(QStringLiteral("Dalvexor - %1%2").arg(nom, projet_modifie() ? QStringLiteral("*") : QString()));
}

bool AnalyseurMarquageApp::verifier_sauvegarde() {
    if (!projet_modifie()) return true;
    QMessageBox boite(QMessageBox::Warning, QStringLiteral("Projet non sauvegard\u00e9"),
                      QStringLiteral("Vous avez des modifications non enregistr\u00e9es.\n"
                                     "Voulez-vous sauvegarder avant de continuer ?"),
                      QMessageBox::NoButton, this);
    QPushButton* sauvegarder = boite.addButton(QStringLiteral("Sauvegarder"), QMessageBox::AcceptRole);
    QPushButton* abandonner = boite.addButton(QStringLiteral("Ne pas sauvegarder"), QMessageBox::DestructiveRole);
    QPushButton* annuler = boite.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    boite.setDefaultButton(sauvegarder);
    boite.setEscapeButton(annuler);
    boite.exec();
    if (boite.clickedButton() == abandonner) return true;
    if (boite.clickedButton() != sauvegarder) return false;
    enregistrer_projet();
    return !projet_modifie();
}

void AnalyseurMarquageApp::enregistrer_projet() {
    if (!a_une_image()) {
        notifier(QStringLiteral("Aucune image ni projet ouvert : rien \u00e0 enregistrer."), QStringLiteral("attention"));
        return;
    }
    if (chemin_projet_actuel) _sauvegarder_archive_projet(*chemin_projet_actuel);
    else enregistrer_projet_sous();
}

void AnalyseurMarquageApp::enregistrer_projet_sous() {
    if (!a_une_image()) {
        notifier(QStringLiteral("Aucune image ni projet ouvert : rien \u00e0 enregistrer."), QStringLiteral("attention"));
        return;
    }
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer le projet sous"),
                                                        dossier_documents(), FILTRE_PROJET);
    if (!chemin.isEmpty()) _sauvegarder_archive_projet(chemin);
}

QString AnalyseurMarquageApp::_nom_pour_projet() {
    if (!chemin_image || chemin_image->empty()) return QStringLiteral("image_sans_nom.png");
    const QString nom = QString::fromStdString(_nom_sans_dossier(*chemin_image));
    return prefs->pseudonymiser_imports() ? pseudonymiser_nom(nom, sel_anonymisation()) : nom;
}

bool AnalyseurMarquageApp::_ecrire_avec_reessai(const std::function<void()>& ecriture, const QString& chemin,
                                                const QString& titre) {
    for (;;) {
        QString message;
        try {
            ecriture();
            return true;
        } catch (const std::exception& e) {
            const EchecEcriture echec = classer_echec(e);
            if (echec == EchecEcriture::AutreGenre) throw;
            // Le genre seul : le message d'une erreur système peut contenir un chemin.
            journal.erreur("%s : \u00e9chec d'\u00e9criture (%s)", titre.toStdString().c_str(),
                           genre_erreur(e).c_str());
            message = echec == EchecEcriture::Systeme
                          ? QString::fromStdString(message_fichier(e, chemin.toStdString()))
                          : QString::fromUtf8(e.what());
        }
        QMessageBox boite(QMessageBox::Critical, titre, message, QMessageBox::NoButton, this);
        QPushButton* reessayer = boite.addButton(QStringLiteral("R\u00e9essayer"), QMessageBox::AcceptRole);
        boite.setEscapeButton(boite.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole));
        boite.setDefaultButton(reessayer);
        boite.exec();
        if (boite.clickedButton() != reessayer) return false;
    }
}

void AnalyseurMarquageApp::_sauvegarder_archive_projet(const QString& chemin) {
    valider_modification();
    if (img_gris.empty() || masque_exclusion.empty()) return;
    Projet projet;
    projet.image = img_gris;
    projet.masque = masque_exclusion;
    projet.parametres = lire_parametres();
    projet.echelle = Echelle{echelle_px_ref, echelle_reelle_ref, unite_mesure.toStdString()};
    projet.centre_manuel = centre_manuel;
    projet.nom_image_origine = _nom_pour_projet().toStdString();
    const bool ecrit = _ecrire_avec_reessai(
        [&] { sauvegarder_projet(chemin_depuis_qstring(chemin), projet); }, chemin,
        QStringLiteral("Enregistrement du projet"));
    if (!ecrit) return;
    journal.info("Projet enregistr\u00e9");
    enregistrer("enregistrement_projet", {{"projet", pseudonymiser_nom(chemin, sel_anonymisation()).toStdString()}});
    chemin_projet_actuel = chemin;
    pile_annulation->setClean();
    fichiers_recents->ajouter(chemin);
    maj_titre_fenetre();
    notifier(QStringLiteral("Projet enregistr\u00e9 : %1").arg(QFileInfo(chemin).fileName()));
}

}  // namespace dalvexor
