/*
 * Runs an update from check to installation as a chain of signals. A check worker reports its
 * outcome, a new version opens a modal dialog, and a request from that dialog starts a download
 * worker. The path of the downloaded installer is parked in _chemin_installeur until the dialog
 * has closed, and only then installed. _manuel decides whether the outcome of a check is shown or
 * kept quiet, and is read when the result arrives, not when the check starts.
 */
#include "ui/maj.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <system_error>
#include <utility>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/version.h"
#include "support/audit.h"
#include "ui/dialogues.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.maj");

const QString TITRE_VERIFICATION = QStringLiteral("Mises à jour");
const QString TITRE_INSTALLATION = QStringLiteral("Mise à jour");

void lancer_avec_le_systeme(const std::filesystem::path& chemin) { lancer_installeur(chemin); }

// Retire un installeur qui ne sera pas lancé, avec son dossier de téléchargement.
void retirer_installeur(const QString& chemin) {
    // The recursive delete is kept for folders whose name carries the download prefix. An
    // installer lying anywhere else loses just its own file, so its neighbours in that folder
    // survive. The error_code overloads keep a failed delete from throwing.
    const std::filesystem::path fichier = chemin_depuis_qstring(chemin);
    const std::filesystem::path dossier = fichier.parent_path();
    std::error_code erreur;
    if (chemin_vers_qstring(dossier.filename()).startsWith(QLatin1String(PREFIXE_DOSSIER_MAJ)))
        std::filesystem::remove_all(dossier, erreur);
    else
        std::filesystem::remove(fichier, erreur);
}

// The null test comes first because a QPointer empties itself once its worker has been destroyed.
bool en_cours(const QPointer<UpdateWorker>& worker) { return worker && worker->isRunning(); }

}  // namespace

GestionnaireMiseAJour::GestionnaireMiseAJour(QWidget* fenetre, QSettings& reglages, OperationsFenetreMaj operations)
    : QObject(fenetre),
      version(QString::fromLatin1(VERSION_APP)),
      url(QString::fromStdString(URL_VERSION)),
      _fenetre(fenetre),
      _reglages(reglages),
      _operations(std::move(operations)),
      _lanceur(lancer_avec_le_systeme) {}

GestionnaireMiseAJour::~GestionnaireMiseAJour() {
    attendre_fin();
    // Un worker encore bloqué sur le réseau n'est pas tué : il se supprimera à sa fin.
    for (const QPointer<UpdateWorker>& worker : {_worker_verif, _worker_dl}) {
        if (!en_cours(worker)) continue;
        journal.avertissement("Worker de mise à jour (%s) toujours en cours : détaché",
                              worker->mode().toUtf8().constData());
        // Without this, the QObject destructor would delete the worker as a child, and destroying
        // a QThread that still runs aborts the program. Workers that have ended stay children and
        // go with the manager.
        worker->setParent(nullptr);
        connect(worker.data(), &QThread::finished, worker.data(), &QObject::deleteLater);
    }
}

// Works in two passes: every running worker is asked to stop before the first wait, so both wind
// down at the same time. The delay applies to each wait in turn: with 5000 ms and two stuck
// workers, the interface thread can be held for about 10 seconds.
int GestionnaireMiseAJour::attendre_fin(int delai_ms) {
    int restants = 0;
    for (const QPointer<UpdateWorker>& worker : {_worker_verif, _worker_dl})
        if (en_cours(worker)) worker->requestInterruption();
    for (const QPointer<UpdateWorker>& worker : {_worker_verif, _worker_dl}) {
        if (!en_cours(worker) || worker->wait(QDeadlineTimer(delai_ms))) continue;
        journal.avertissement("Worker de mise à jour (%s) non terminé après %d ms",
                              worker->mode().toUtf8().constData(), delai_ms);
        ++restants;
    }
    return restants;
}

void GestionnaireMiseAJour::definir_lanceur(Lanceur lanceur) { _lanceur = std::move(lanceur); }

void GestionnaireMiseAJour::definir_fabrique_client(UpdateWorker::FabriqueClient fabrique) {
    // Read by _creer_worker, so it applies to workers created after this call.
    fabrique_client_ = std::move(fabrique);
}

void GestionnaireMiseAJour::definir_mode_installation(ModeInstallation mode) { _mode_installation = mode; }

// ---------------------------------------------------------------- réglage

bool GestionnaireMiseAJour::verification_auto() const { return _reglages.value(CLE_AUTO, true).toBool(); }

void GestionnaireMiseAJour::definir_verification_auto(bool actif) {
    _reglages.setValue(CLE_AUTO, actif);
    // Writes the setting out at once instead of leaving it to the event loop.
    _reglages.sync();
}

// ---------------------------------------------------------------- vérification

void GestionnaireMiseAJour::planifier_verification_silencieuse(int delai_ms) {
    // The setting is read when the check is scheduled, not when the timer fires.
    if (!verification_auto()) return;
    // With this as context, the pending call is dropped if the manager is destroyed before the
    // delay ends.
    QTimer::singleShot(delai_ms, this, &GestionnaireMiseAJour::verifier_silencieusement);
}

void GestionnaireMiseAJour::verifier_silencieusement() { _lancer_verification(false); }

void GestionnaireMiseAJour::verifier_manuellement() { _lancer_verification(true); }

BoiteMiseAJour* GestionnaireMiseAJour::dialogue() const { return _dialogue; }

bool GestionnaireMiseAJour::verification_en_cours() const { return en_cours(_worker_verif); }

bool GestionnaireMiseAJour::telechargement_en_cours() const { return en_cours(_worker_dl); }

void GestionnaireMiseAJour::_lancer_verification(bool manuel) {
    // Example: a silent check is running and the user asks for one. The first request turns
    // _manuel to true and the running check will answer it; a second request finds _manuel already
    // true and gets the message box. A silent request does nothing here.
    if (verification_en_cours()) {
        if (manuel && !_manuel) {
            // La vérification silencieuse en cours répondra à la demande : son issue sera montrée.
            _manuel = true;
            journal.info("Vérification silencieuse en cours : son résultat sera montré");
        } else if (manuel) {
            QMessageBox::information(_fenetre, TITRE_VERIFICATION,
                                     QStringLiteral("Une vérification est déjà en cours."));
        }
        return;
    }
    // _proposer may still be inside its modal loop. A second check could open another dialog over
    // the first and overwrite _dialogue.
    if (_dialogue) return;
    _manuel = manuel;
    UpdateWorker* worker = _creer_worker(QString::fromLatin1(MODE_VERIFIER), std::nullopt);
    connect(worker, &UpdateWorker::a_jour, this, &GestionnaireMiseAJour::_sur_a_jour);
    connect(worker, &UpdateWorker::nouvelle_version, this, &GestionnaireMiseAJour::_sur_nouvelle_version);
    connect(worker, &UpdateWorker::echec, this, &GestionnaireMiseAJour::_sur_echec_verification);
    _worker_verif = worker;
    journal.info("Vérification des mises à jour (%s)", manuel ? "manuelle" : "silencieuse");
    worker->start();
}

// Connections common to both modes are made here; the caller adds those of its own mode, then
// starts the worker, so that no signal is emitted before someone listens.
UpdateWorker* GestionnaireMiseAJour::_creer_worker(const QString& mode, std::optional<Manifeste> manifeste) {
    auto* worker = new UpdateWorker(mode, version, url, std::move(manifeste), this);
    if (fabrique_client_) worker->utiliser_client(fabrique_client_);
    connect(worker, &QThread::finished, this, [this, worker] { _oublier(worker); });
    return worker;
}

void GestionnaireMiseAJour::_oublier(UpdateWorker* worker) {
    // Compared before clearing, because a new worker may have taken the slot between the end of
    // this one and this call.
    if (_worker_verif == worker) _worker_verif = nullptr;
    if (_worker_dl == worker) _worker_dl = nullptr;
    // finished est émis juste avant la sortie du thread : wait() rend la main aussitôt.
    worker->wait();
    // Deferred, since this runs in response to the worker's own signal.
    worker->deleteLater();
}

void GestionnaireMiseAJour::_sur_a_jour() {
    if (!_manuel) return;
    QMessageBox::information(_fenetre, TITRE_VERIFICATION, QStringLiteral("Dalvexor %1 est à jour.").arg(version));
}

void GestionnaireMiseAJour::_sur_echec_verification(const QString& message) {
    if (!_manuel) return;  // le worker l'a déjà journalisé
    QMessageBox::warning(_fenetre, TITRE_VERIFICATION,
                         QStringLiteral("Impossible de vérifier les mises à jour :\n") + message);
}

void GestionnaireMiseAJour::_sur_nouvelle_version(const Manifeste& manifeste) {
    const QString nouvelle = QString::fromStdString(manifeste.version);
    // An ignored version silences only the silent check, and only on exact equality: with 2.1.0
    // ignored, 2.2.0 is still proposed, and a manual check proposes 2.1.0 again.
    if (!_manuel && nouvelle == _reglages.value(CLE_IGNOREE).toString()) {
        journal.info("Version %s ignorée par l'utilisateur", manifeste.version.c_str());
        return;
    }
    _proposer(manifeste);
}

// ---------------------------------------------------------------- boîte et téléchargement

void GestionnaireMiseAJour::_proposer(const Manifeste& manifeste) {
    if (_mode_installation == ModeInstallation::GestionnairePaquets)
        journal.info("Version %s à installer par le gestionnaire de paquets", manifeste.version.c_str());
    // The parent window can destroy the dialog while exec() runs its nested loop. The QPointer
    // then becomes null and the delete below has no effect.
    QPointer<BoiteMiseAJour> boite = new BoiteMiseAJour(manifeste, version, _fenetre, _mode_installation);
    _dialogue = boite;
    // The manifest is captured by copy, so the lambda does not depend on the lifetime of the
    // reference received here.
    connect(boite, &BoiteMiseAJour::mise_a_jour_demandee, this, [this, manifeste] { _telecharger(manifeste); });
    connect(boite, &BoiteMiseAJour::annulation_demandee, this, &GestionnaireMiseAJour::_annuler_telechargement);
    connect(boite, &BoiteMiseAJour::version_ignoree, this, [this](const QString& ignoree) {
        journal.info("Version %s ignorée", ignoree.toUtf8().constData());
        _reglages.setValue(CLE_IGNOREE, ignoree);
        _reglages.sync();
    });
    boite->exec();
    _dialogue = nullptr;
    delete boite.data();

    if (_chemin_installeur) {
        // Emptied before installing, so that a later dialog closed without a download cannot start
        // this installer again.
        const QString chemin = *std::exchange(_chemin_installeur, std::nullopt);
        _installer(chemin);
    }
}

void GestionnaireMiseAJour::_telecharger(const Manifeste& manifeste) {
    UpdateWorker* worker = _creer_worker(QString::fromLatin1(MODE_TELECHARGER), manifeste);
    if (_dialogue) {
        // The dialog is the receiver, so these connections vanish with it and a late progress or
        // error signal reaches nobody.
        connect(worker, &UpdateWorker::progression, _dialogue.data(), &BoiteMiseAJour::rafraichir_progression);
        connect(worker, &UpdateWorker::echec, _dialogue.data(), &BoiteMiseAJour::afficher_erreur);
    }
    connect(worker, &UpdateWorker::telecharge, this, &GestionnaireMiseAJour::_telechargement_termine);
    _worker_dl = worker;
    journal.info("Téléchargement de la version %s", manifeste.version.c_str());
    worker->start();
}

// Only asks for the stop and returns. A download that completes anyway is discarded by
// _telechargement_termine.
void GestionnaireMiseAJour::_annuler_telechargement() {
    // Le worker s'arrête avant son prochain bloc et efface son fichier partiel.
    if (telechargement_en_cours()) _worker_dl->requestInterruption();
}

void GestionnaireMiseAJour::_telechargement_termine(const QString& chemin) {
    // Fini après l'annulation (boîte déjà refermée) : le fichier vérifié n'est pas installé.
    if (!_dialogue || !_dialogue->isVisible()) {
        journal.info("Installeur vérifié après la fermeture de la boîte : non installé");
        retirer_installeur(chemin);
        return;
    }
    // Stored before accept(), which ends the exec() in _proposer; that method reads the path next.
    _chemin_installeur = chemin;
    _dialogue->afficher_installation();
    _dialogue->accept();
}

// ---------------------------------------------------------------- installation

void GestionnaireMiseAJour::_installer(const QString& chemin) {
    // Without a callback there is nothing to save, which counts as consent.
    const bool peut_fermer = !_operations.verifier_sauvegarde || _operations.verifier_sauvegarde();
    if (!peut_fermer) {
        journal.info("Installation reportée par l'utilisateur");
        QMessageBox::information(_fenetre, TITRE_INSTALLATION,
                                 QStringLiteral("Mise à jour reportée. L'installeur téléchargé et "
                                                "vérifié reste disponible ici :\n") +
                                     QDir::toNativeSeparators(chemin));
        return;
    }
    // Only these two exception types become a message; others propagate to the caller.
    std::optional<QString> echec;
    try {
        _lanceur(chemin_depuis_qstring(chemin));
    } catch (const ErreurMiseAJour& e) {
        echec = QString::fromStdString(e.message());
    } catch (const std::system_error& e) {
        echec = QString::fromLocal8Bit(e.what());
    }
    if (echec) {
        journal.erreur("Lancement de l'installeur impossible : %s", echec->toUtf8().constData());
        // The installer is removed when it cannot be started, whereas a postponed installation
        // keeps it for the user.
        retirer_installeur(chemin);
        QMessageBox::critical(_fenetre, TITRE_INSTALLATION, QStringLiteral("Impossible de lancer l'installeur :\n") + *echec);
        return;
    }
    // Recorded before the window is asked to close, since closing may end the application.
    enregistrer("mise_a_jour", {{"etape", "installeur_lance"}});
    if (_operations.fermer_sans_confirmation) _operations.fermer_sans_confirmation();
}

}  // namespace dalvexor
