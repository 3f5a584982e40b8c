// Projet de la fenêtre principale : état modifié et titre, question avant d'abandonner le
// travail, enregistrement et ouverture du projet, profils de réglages, menu des fichiers
// récents, et l'écriture gardée `_ecrire_avec_reessai` que les exports partagent (en cas
// d'échec : la raison, puis « Réessayer » ou « Annuler »).
#include "ui/main_window.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>

#include <exception>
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
#include "ui/session_analyse.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

// Moves the work between the document, the project archive and the window. Saving copies the
// document into a Projet, writes it through _ecrire_avec_reessai, and only then updates the
// current path, the undo stack, the recent files and the title. Opening goes in two steps:
// ouvrir_projet settles the question of unsaved work and starts the load, then _sur_projet_charge
// or _sur_projet_refuse deals with the outcome and emits ouverture_projet_terminee.
// verifier_sauvegarde guards the steps that would discard work, and relies on projet_modifie both
// before and after a save. Profiles carry the settings alone and leave the project path untouched.
const Journal journal("dalvexor.ui.projet");

const QString FILTRE_PROJET = QStringLiteral("Projet Dalvexor (*.abx);;Archive ZIP (*.zip)");
const QString FILTRE_OUVERTURE = QStringLiteral("Projets (*.abx *.zip)");
const QString FILTRE_PROFIL = QStringLiteral("JSON (*.json)");

// Decides what _ecrire_avec_reessai does with an exception: Systeme gets a message built from the
// path, Message shows the exception's own text, and AutreGenre is rethrown without offering a
// retry.
enum class EchecEcriture { Systeme, Message, AutreGenre };

// Les échecs qu'une nouvelle tentative peut réparer : système et composant manquant
// (message rédigé d'après le chemin), valeur et projet refusé (leur propre message).
EchecEcriture classer_echec(const std::exception& e) {
    const NatureErreur nature = nature_erreur(e);
    // Tested first, so an error that carries a system code gets the message built from the path
    // even if it would also match the next test.
    if (code_systeme(e) || dynamic_cast<const ComposantManquant*>(nature.dalvexor) != nullptr)
        return EchecEcriture::Systeme;
    if (nature.famille == NatureErreur::Famille::Valeur ||
        dynamic_cast<const ProjetInvalideError*>(nature.dalvexor) != nullptr)
        return EchecEcriture::Message;
    return EchecEcriture::AutreGenre;
}

// Texte d'une entrée du menu des récents : le chiffre en raccourci clavier, puis le nom,
// dont les « & » restent des caractères.
QString texte_entree_recente(int rang, const QString& chemin, bool introuvable) {
    QString nom = nom_sans_dossier(chemin);
    nom.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The name and the suffix go in through a single arg() call, so a "%3" in a file name stays as
    // it is. Rank 1 with "a&b.abx" gives "&1  a&&b.abx", which the menu shows as "1  a&b.abx".
    return QStringLiteral("&%1  %2%3").arg(rang).arg(nom, introuvable ? QStringLiteral("  (introuvable)") : QString());
}

// Ce qu'un projet illisible fait dire : le message pour l'utilisateur, et si le fichier manque.
struct RefusProjet {
    // Raw text of the error, which may quote the path: it has to go through masquer_nom before it
    // is logged.
    std::string journal;
    QString message;
    bool absent = false;
};

// The dialog gets the description of the code rather than what(), which is kept for the log.
// Comparing with std::errc goes through the portable error conditions, so it does not depend on
// the platform's own numbers.
RefusProjet refus_systeme(const std::exception& e, const std::error_code& code) {
    return {e.what(), QString::fromStdString(description_systeme(code)),
            code == std::errc::no_such_file_or_directory};
}

}  // namespace

// Only builds the path; nothing here checks that the folder exists or creates it.
QString dossier_documents() { return QDir::home().filePath(QStringLiteral("Documents")); }

// Without an image nothing counts as modified, so an empty window closes or opens a project
// without a question.
bool AnalyseurMarquageApp::projet_modifie() const {
    if (!a_une_image()) return false;
    return document_->modifie();
}

// Must be called again after any change to the path, the image or the modified state, since the
// title is computed only here. A modified "a.abx" gives "Dalvexor - a.abx*"; an image not yet
// saved as a project shows "Nouveau projet".
void AnalyseurMarquageApp::rafraichir_titre_fenetre() {
    if (!chemin_projet_actuel && !chemin_image) {
        setWindowTitle(QStringLiteral("Dalvexor"));
        return;
    }
    const QString nom =
        chemin_projet_actuel ? nom_sans_dossier(*chemin_projet_actuel) : QStringLiteral("Nouveau projet");
    setWindowTitle(QStringLiteral("Dalvexor - %1%2").arg(nom, projet_modifie() ? QStringLiteral("*") : QString()));
}

// Returns true when the caller may go on and drop the current work, false when it must stop and
// leave everything in place.
bool AnalyseurMarquageApp::verifier_sauvegarde() {
    if (!projet_modifie()) return true;
    QMessageBox boite(QMessageBox::Warning, QStringLiteral("Projet non sauvegardé"),
                      QStringLiteral("Vous avez des modifications non enregistrées.\n"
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
    // enregistrer_projet returns nothing, so success is read from the state: a cancelled file
    // dialog or an abandoned write leaves the project modified, and the caller is told to stop.
    return !projet_modifie();
}

void AnalyseurMarquageApp::enregistrer_projet() {
    if (!a_une_image()) {
        notifier(QStringLiteral("Aucune image ni projet ouvert : rien à enregistrer."), QStringLiteral("attention"));
        return;
    }
    // A project that already has a path is overwritten there without a dialog; the first save asks
    // for one.
    if (chemin_projet_actuel) _sauvegarder_archive_projet(*chemin_projet_actuel);
    else enregistrer_projet_sous();
}

void AnalyseurMarquageApp::enregistrer_projet_sous() {
    if (!a_une_image()) {
        notifier(QStringLiteral("Aucune image ni projet ouvert : rien à enregistrer."), QStringLiteral("attention"));
        return;
    }
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer le projet sous"),
                                                        dossier_depart(GenreDossier::Projet), FILTRE_PROJET);
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Projet, chemin);
    // The chosen path is not made current here: _sauvegarder_archive_projet does it once the
    // archive is written, so a failed "save as" keeps the former project path.
    _sauvegarder_archive_projet(chemin);
}

// Name stored in the archive as that of the original image; a missing or empty path gives a fixed
// name, so the field is never left empty for want of an image path.
QString AnalyseurMarquageApp::_nom_pour_projet() {
    if (!chemin_image || chemin_image->empty()) return QStringLiteral("image_sans_nom.png");
    return nom_image_importee(QString::fromStdString(*chemin_image));
}

// Returns true once ecriture has completed, false if the user gives up after a failure. Exceptions
// classed AutreGenre leave through the caller, so true and false do not cover every outcome. The
// function may run several times and must be able to start again from the beginning.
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
            journal.erreur("%s : échec d'écriture (%s)", titre.toStdString().c_str(),
                           genre_erreur(e).c_str());
            message = echec == EchecEcriture::Systeme
                          ? QString::fromStdString(message_fichier(e, chemin.toStdString()))
                          : QString::fromUtf8(e.what());
        }
        // The box opens after the catch block has ended: the message was copied out, and the
        // exception is no longer being handled while the dialog runs its own event loop.
        QMessageBox boite(QMessageBox::Critical, titre, message, QMessageBox::NoButton, this);
        QPushButton* reessayer = boite.addButton(QStringLiteral("Réessayer"), QMessageBox::AcceptRole);
        boite.setEscapeButton(boite.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole));
        boite.setDefaultButton(reessayer);
        boite.exec();
        if (boite.clickedButton() != reessayer) return false;
    }
}

void AnalyseurMarquageApp::_sauvegarder_archive_projet(const QString& chemin) {
    document_->valider();
    // An archive needs both the image and the mask; lacking either, the method leaves before it
    // touches the path, the undo stack or the recent files.
    if (document_->image().empty() || document_->masque().empty()) return;
    Projet projet;
    projet.image = document_->image();
    projet.masque = document_->masque();
    projet.parametres = document_->parametres();
    projet.echelle = document_->echelle();
    projet.centre_manuel = document_->centre_manuel();
    projet.canaux = canaux_image;
    projet.nom_image_origine = _nom_pour_projet().toStdString();
    const bool ecrit = _ecrire_avec_reessai(
        [&] { sauvegarder_projet(chemin_depuis_qstring(chemin), projet); }, chemin,
        QStringLiteral("Enregistrement du projet"));
    // Past this point the file exists. On a cancelled write nothing below runs, so the window
    // still shows the work as it was before the attempt.
    if (!ecrit) return;
    journal.info("Projet enregistré");
    enregistrer("enregistrement_projet", {{"projet", nom_montre(chemin, sel_anonymisation(), true).toStdString()}});
    chemin_projet_actuel = chemin;
    // Has to precede rafraichir_titre_fenetre, which reads the modified state to decide on the
    // asterisk.
    document_->pile().setClean();
    fichiers_recents_->ajouter(chemin);
    rafraichir_titre_fenetre();
    notifier(QStringLiteral("Projet enregistré : %1").arg(nom_sans_dossier(chemin)));
}


// ---------------------------------------------------------------- ouverture

bool AnalyseurMarquageApp::ouvrir_projet(const std::optional<QString>& chemin_donne) {
    // Returning true means that the load has been started, not that the project is open; the
    // result comes with ouverture_projet_terminee. False means that the user kept the current work
    // or chose no file.
    if (!verifier_sauvegarde()) return false;
    QString chemin = chemin_donne.value_or(QString());
    if (chemin.isEmpty()) {
        chemin = QFileDialog::getOpenFileName(this, QStringLiteral("Ouvrir un projet"),
                                              dossier_depart(GenreDossier::Projet), FILTRE_OUVERTURE);
        if (chemin.isEmpty()) return false;
        retenir_dossier(GenreDossier::Projet, chemin);
    }
    // Un chemin relatif (ligne de commande) vaut pour le dossier courant d'aujourd'hui seulement.
    chemin = QFileInfo(chemin).absoluteFilePath();
    // Undo position at the moment the load starts, just after the user has answered for the work
    // done so far.
    _etape_pile_a_l_ouverture = document_->pile().index();
    statusBar()->showMessage(QStringLiteral("Ouverture du projet…"));
    session_->charger_projet(chemin_depuis_qstring(chemin));
    return true;
}

void AnalyseurMarquageApp::_sur_projet_refuse(const std::filesystem::path& source, const std::exception_ptr& echec) {
    statusBar()->clearMessage();
    const QString chemin = chemin_vers_qstring(source);
    RefusProjet refus;
    try {
        // Rethrown to sort the failure by type: a refused project speaks with its own message, the
        // two system kinds go through their code. An exception of any other type is not caught and
        // leaves this method.
        std::rethrow_exception(echec);
    } catch (const ProjetInvalideError& e) {
        refus = RefusProjet{e.what(), QString::fromUtf8(e.what())};
    } catch (const ErreurEntreeSortie& e) {
        refus = refus_systeme(e, e.code());
    } catch (const std::system_error& e) {
        refus = refus_systeme(e, e.code());
    }
    // Le travail en cours reste tel quel ; un fichier disparu quitte les récents.
    // Le message d'une erreur système cite le chemin : le journal n'en garde que le nom montré.
    journal.erreur("Impossible d'ouvrir le projet : %s",
                   masquer_nom(refus.journal, chemin.toStdString(), nom_image_importee(chemin).toStdString()).c_str());
    // Other failures, such as a denied access, keep the entry, since the file is still there and
    // may open later.
    if (refus.absent) fichiers_recents_->retirer(chemin);
    QMessageBox::critical(this, QStringLiteral("Ouverture du projet"),
                          QStringLiteral("Impossible d'ouvrir « %1 » :\n%2").arg(nom_sans_dossier(chemin), refus.message));
    emit ouverture_projet_terminee(false);
}

void AnalyseurMarquageApp::_sur_projet_charge(const std::filesystem::path& source, const Projet& projet) {
    statusBar()->clearMessage();
    // The user's work is considered again here, because the window may have been used between the
    // request and the end of the load. A refusal leaves the document untouched and still emits the
    // signal, so whoever waits for it is answered.
    if (!_travail_laisse_par_l_utilisateur()) {
        emit ouverture_projet_terminee(false);
        return;
    }
    _attendre_empreinte_source(source, true);
    _prendre_projet(projet, chemin_vers_qstring(source));
    emit ouverture_projet_terminee(true);
}

// Replaces the whole state of the window, in an order that matters: the worker is given up and
// memory released before the document changes, and the analysis starts only after the settings,
// scale, channels and names have been set.
void AnalyseurMarquageApp::_prendre_projet(Projet projet, const QString& chemin) {
    journal.info("Projet ouvert");
    _abandonner_worker();
    liberer_memoire();
    document_->prendre_projet(projet);
    appliquer_parametres(projet.parametres, true, true);
    // The scale and the channels are assigned in both cases, present or not, so that nothing from
    // the previous image survives in a project that does not define them.
    if (projet.echelle.posee()) echelle_ouverture.emplace(projet.echelle, SOURCE_ECHELLE_PROJET);
    else echelle_ouverture.reset();
    canaux_image = projet.canaux;
    lecture_image = projet.canaux ? "canaux : " + decrire_correspondance(*projet.canaux) : std::string();
    chemin_projet_actuel = chemin;
    const QString nom_stocke = QString::fromStdString(projet.nom_image_origine);
    // The name comes from the archive and passes through nom_image_importee again rather than
    // being used as read. A later save takes it up through _nom_pour_projet.
    chemin_image = nom_image_importee(nom_stocke).toStdString();
    enregistrer("ouverture_projet", {{"projet", nom_montre(chemin, sel_anonymisation(), true).toStdString()}});
    fichiers_recents_->ajouter(chemin);
    _reinitialiser_session_analyse();
    rafraichir_titre_fenetre();
    etat_boutons_selon_image();
    lancer_analyse();
    for (const std::string& avertissement : projet.avertissements)
        notifier(QString::fromStdString(avertissement), QStringLiteral("attention"));
    notifier(QStringLiteral("Projet ouvert : %1").arg(nom_sans_dossier(chemin)), QStringLiteral("info"));
}

// ---------------------------------------------------------------- fichiers récents

void AnalyseurMarquageApp::reconstruire_menu_recents() {
    // clear() also deletes the actions the menu owns, so no pointer to an entry may be kept from
    // one rebuild to the next.
    menu_recents->clear();
    menu_recents->setToolTipsVisible(true);
    const QStringList chemins = fichiers_recents_->liste();
    if (chemins.isEmpty()) {
        menu_recents->addAction(QStringLiteral("Aucun fichier récent"))->setEnabled(false);
        return;
    }
    int rang = 0;
    for (const QString& chemin : chemins) {
        // Checked at each rebuild: a missing file stays in the list, greyed and marked, so an
        // entry on an unplugged drive becomes usable again once the menu is rebuilt with the drive
        // back.
        const bool introuvable = !QFileInfo::exists(chemin);
        QAction* entree = menu_recents->addAction(texte_entree_recente(++rang, chemin, introuvable));
        // The entry shows the bare name; the full path here tells apart two files with the same
        // name in different folders.
        entree->setToolTip(chemin);
        entree->setStatusTip(chemin);
        entree->setEnabled(!introuvable);
        // Différé : l'ouverture peut reconstruire ce menu, et donc détruire l'entrée qui l'a lancée.
        connect(entree, &QAction::triggered, this, [this, chemin] { ouvrir_projet(chemin); }, Qt::QueuedConnection);
    }
    menu_recents->addSeparator();
    menu_recents->addAction(QStringLiteral("Vider la liste"), this, [this] { fichiers_recents_->vider(); });
}

// ---------------------------------------------------------------- profils

void AnalyseurMarquageApp::sauvegarder_profil() {
    const QString chemin = QFileDialog::getSaveFileName(
        this, QStringLiteral("Sauvegarder"), QDir(dossier_depart(GenreDossier::Projet)).filePath(QStringLiteral("profil.json")),
        FILTRE_PROFIL);
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Projet, chemin);
    // Copied before the write so that a retry, offered after a dialog, saves the settings as they
    // were when the user asked.
    const ParamsUI parametres = document_->parametres();
    const bool ecrit = _ecrire_avec_reessai(
        [&] { dalvexor::sauvegarder_profil(chemin_depuis_qstring(chemin), parametres); }, chemin,
        QStringLiteral("Sauvegarde du profil"));
    if (ecrit) notifier(QStringLiteral("Profil enregistré : %1").arg(nom_sans_dossier(chemin)));
}

void AnalyseurMarquageApp::charger_profil() {
    const QString chemin =
        QFileDialog::getOpenFileName(this, QStringLiteral("Charger"), dossier_depart(GenreDossier::Projet),
                                     FILTRE_PROFIL);
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Projet, chemin);
    ParamsUI parametres;
    try {
        // The dalvexor:: prefix is required: inside this method the bare name would find the
        // member, which hides the free function. Only ProjetInvalideError is handled here; other
        // exceptions go up to the caller.
        parametres = dalvexor::charger_profil(chemin_depuis_qstring(chemin));
    } catch (const ProjetInvalideError& e) {
        // Le détail reste au journal : il peut citer le contenu du fichier.
        journal.erreur("Profil illisible : %s",
                       masquer_nom(e.what(), chemin.toStdString(), nom_image_importee(chemin).toStdString()).c_str());
        QMessageBox::critical(this, QStringLiteral("Chargement du profil"), QStringLiteral("Fichier profil illisible."));
        return;
    }
    // Kept to compare after the replacement. The values are then read back from the document
    // rather than from the file, so the controls and the comparison follow what the document
    // really holds. Loading a profile equal to the current settings therefore asks for no new
    // analysis.
    const ParamsUI avant = document_->parametres();
    document_->remplacer_parametres(parametres);
    appliquer_parametres(document_->parametres(), true, true);
    if (!(document_->parametres() == avant)) session_->differer();
    notifier(QStringLiteral("Profil chargé."));
}

}  // namespace dalvexor
