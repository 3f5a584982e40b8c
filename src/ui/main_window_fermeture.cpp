// Fin de vie de la fenêtre principale : géométrie retenue d'une session à l'autre, arrêt
// borné de tous les workers (mises à jour, analyses, lot), et la fermeture elle-même :
// question du travail non enregistré, puis arrêt, notifications fermées, géométrie
// enregistrée, mémoire rendue, dossier temporaire de la session effacé, audit.
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QSettings>
#include <QSplitter>

#include <exception>

#include "base/journal.h"
#include "moteur/worker.h"
#include "support/audit.h"
#include "support/temporaire.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.main_window");

const QString CLE_GEOMETRIE = QStringLiteral("fenetre/geometrie");
const QString CLE_SPLITTER = QStringLiteral("fenetre/splitter");

// Octets non vides rangés sous `cle` ; rien pour une clé absente, vide ou d'un autre type.
std::optional<QByteArray> _octets(const QSettings& reglages, const QString& cle) {
    const QVariant valeur = reglages.value(cle);
    if (valeur.typeId() != QMetaType::QByteArray) return std::nullopt;
    QByteArray octets = valeur.toByteArray();
    if (octets.isEmpty()) return std::nullopt;
    return octets;
}

}  // namespace

// ---------------------------------------------------------------- géométrie

void AnalyseurMarquageApp::restaurer_geometrie() {
    if (const auto geometrie = _octets(*reglages, CLE_GEOMETRIE)) restoreGeometry(*geometrie);
    if (const auto colonnes = _octets(*reglages, CLE_SPLITTER)) splitter_principal->restoreState(*colonnes);
}

void AnalyseurMarquageApp::sauvegarder_geometrie() {
    reglages->setValue(CLE_GEOMETRIE, saveGeometry());
    reglages->setValue(CLE_SPLITTER, splitter_principal->saveState());
}

// ---------------------------------------------------------------- workers

int AnalyseurMarquageApp::_arreter_workers(int attente_ms) {
    // Plus de relance ni d'analyse différée ; le worker courant, le lot, puis les détachés.
    return session_->arreter_tout(attente_ms, lot_worker.data());
}

// ---------------------------------------------------------------- fermeture

void AnalyseurMarquageApp::fermer_sans_confirmation() {
    _fermeture_forcee = true;
    close();
}

void AnalyseurMarquageApp::closeEvent(QCloseEvent* evenement) {
    if (!_fermeture_forcee && !verifier_sauvegarde()) {
        evenement->ignore();
        return;
    }
    journal.info("Fermeture de la fenêtre principale");
    int restants = _arreter_mises_a_jour ? _arreter_mises_a_jour() : 0;
    restants += _arreter_workers(ATTENTE_ARRET_MS);
    toasts_->fermer_tous();
    sauvegarder_geometrie();
    fenetre_flottante->hide();
    liberer_memoire();
    try {
        const int effaces = purger_session();
        enregistrer("purge_temp", {{"fichiers", effaces}});
    } catch (const std::exception& e) {
        // La fermeture va jusqu'au bout ; le reste du dossier attendra la purge d'un prochain démarrage.
        journal.erreur("Dossier temporaire de session incomplètement effacé : %s", e.what());
        enregistrer("purge_temp", {{"fichiers", 0}, {"echec", true}});
    }
    enregistrer("fermeture");
    evenement->accept();
    if (restants > 0) {
        // Un thread encore en cours peut tenir un verrou (allocateur, bibliothèque C) : il n'est
        // ni interrompu ni attendu, et rien ne doit être détruit sous lui. Ce qu'il n'écrit
        // pas est déjà en ordre (réglages, journaux, dossier temporaire) : le processus finit ici.
        reglages->sync();
        journal.erreur("Fin du processus sans attendre %d thread(s) encore en cours", restants);
        if (fin_processus) fin_processus(0);
        else terminer_processus(0);
    }
}

}  // namespace dalvexor
