/*
 * Turns unhandled failures into a log entry, a remote report and a text the user can read.
 * Exceptions caught at a boundary enter through gerer_exception_courante and reach PontCrash,
 * which shows them on the application's thread while the program goes on. std::terminate and fatal
 * signals go through journaliser_fatal instead, then end the process. Until
 * installer_crash_reporter has run there is no bridge, and reports go to standard error.
 */
#include "support/plantage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/chemins.h"
#include "support/confidentialite.h"
#include "base/journal.h"
#include "support/journal_fichier.h"
#include "support/systeme.h"
#include "support/telemetrie.h"

namespace dalvexor {

namespace {

std::mutex verrou_pont;
std::shared_ptr<PontCrash> pont;

// Vrai dès que le processus se termine sur une erreur fatale (une seule trace).
std::atomic<bool> fin_en_cours{false};
constexpr int DELAI_ENVOI_FINAL_MS = 2000;

// Hands out a shared copy, so a bridge in use on another thread stays alive if
// installer_crash_reporter replaces it meanwhile.
std::shared_ptr<PontCrash> pont_courant() {
    const std::lock_guard<std::mutex> garde(verrou_pont);
    return pont;
}

void ecrire_erreur_standard(const std::string& texte) {
    const std::string propre = scrubber_texte(texte);
    std::fprintf(stderr, "%s\n", propre.c_str());
    std::fflush(stderr);
}

// The local log comes first since it needs no network. The wait of 2 s at most is there because
// the report leaves from another thread, which would die with the process.
void journaliser_fatal(const char* message, const ErreurCapturee& erreur) {
    Journal(NOM_LOGGER).ecrire(NiveauJournal::Critique, message, erreur.trace());
    signaler_exception(erreur);
    vider_rapports(DELAI_ENVOI_FINAL_MS);
    ecrire_erreur_standard(std::string(message) + "\n" + erreur.trace());
}

[[noreturn]] void terminer() {
    // Only the first fatal path writes a trace: the abort() below raises SIGABRT, and signal_fatal
    // then finds the flag already true.
    if (!fin_en_cours.exchange(true)) {
        try {
            ErreurCapturee erreur = capturer_exception(std::current_exception(), 1);
            erreur.fatale = true;
            journaliser_fatal("Exception non gérée", erreur);
        } catch (...) {
        }
    }
    std::abort();
}

const char* nom_signal(int numero) {
    switch (numero) {
        case SIGSEGV: return "SIGSEGV";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
#ifdef SIGBUS
        case SIGBUS: return "SIGBUS";
#endif
        default: return "signal";
    }
}

// Au mieux : le processus est déjà dans un état incertain. L'écriture du journal
// renonce si le même thread était en train d'écrire.
extern "C" void signal_fatal(int numero) {
    if (!fin_en_cours.exchange(true)) {
        try {
            ErreurCapturee erreur;
            erreur.type = "SignalFatal";
            erreur.message = nom_signal(numero);
            erreur.pile = pile_appels(1);
            erreur.fatale = true;
            journaliser_fatal("Signal fatal reçu", erreur);
        } catch (...) {
        }
    }
    // With the default action restored, the raised signal ends the process under its own number
    // instead of coming back here.
    std::signal(numero, SIG_DFL);
    std::raise(numero);
}

QString ligne_journal() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Journal : %APPDATA%\\Dalvexor\\logs\\app.log");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Journal : ~/Library/Application Support/Dalvexor/logs/app.log");
#else
    return QStringLiteral("Journal : ~/.local/share/Dalvexor/logs/app.log");
#endif
}

}  // namespace

PontCrash::PontCrash(Affichage afficher) : _afficher(std::move(afficher)) {
    connect(this, &PontCrash::rapport_pret, this, &PontCrash::_afficher_rapport, Qt::QueuedConnection);
}

void PontCrash::signaler(const QString& rapport) {
    ++_emis;
    emit rapport_pret(rapport);
}

// Example: report 1 is on screen while 2 and 3 are emitted, so closing it sets _ecarter_jusqu_a to
// 3. Delivered late, they count as _recus 2 and 3 and are dropped; report 4 is shown. Delivered
// while the box is open, they are stopped by _en_cours.
void PontCrash::_afficher_rapport(const QString& rapport) {
    ++_recus;
    if (_en_cours || _recus <= _ecarter_jusqu_a) return;
    _en_cours = true;
    try {
        if (_afficher) _afficher(rapport);
    } catch (...) {
        Journal(NOM_LOGGER).erreur("Impossible d'afficher le rapport d'erreur");
    }
    _en_cours = false;
    _ecarter_jusqu_a = _emis.load();
}

QString construire_rapport(const ErreurCapturee& erreur) {
    return QStringLiteral("Dalvexor - rapport d'erreur\n") + QString::fromLatin1(NOM_ENVIRONNEMENT) +
           QStringLiteral(" : ") + version_environnement() + QStringLiteral(" | Système : ") + description_systeme() +
           u'\n' + ligne_journal() + QStringLiteral("\n\n") + scrubber_texte(QString::fromStdString(erreur.trace()));
}

void ouvrir_dossier_logs() { QDesktopServices::openUrl(QUrl::fromLocalFile(dossier_logs())); }

void installer_crash_reporter(PontCrash::Affichage afficher) {
    auto nouveau = std::make_shared<PontCrash>(std::move(afficher));
    // A queued slot runs in the thread its object lives in, so the bridge has to move for the box
    // to open on the application's thread.
    if (const QCoreApplication* application = QCoreApplication::instance()) nouveau->moveToThread(application->thread());
    {
        const std::lock_guard<std::mutex> garde(verrou_pont);
        pont = std::move(nouveau);
    }
    std::set_terminate(&terminer);
    for (int numero : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) std::signal(numero, &signal_fatal);
#ifdef SIGBUS
    std::signal(SIGBUS, &signal_fatal);
#endif
}

namespace {

// Traite une erreur non gérée (journal, rapport distant, affichage).
void _gestionnaire(const ErreurCapturee& erreur) {
    Journal(NOM_LOGGER).ecrire(NiveauJournal::Critique, "Exception non gérée", erreur.trace());
    signaler_exception(erreur);
    const std::shared_ptr<PontCrash> p = pont_courant();
    if (p && QCoreApplication::instance()) p->signaler(construire_rapport(erreur));
    else ecrire_erreur_standard(erreur.trace());
}

}  // namespace

void gerer_exception_courante() noexcept {
    try {
        _gestionnaire(capturer_exception(std::current_exception(), 1));
    } catch (...) {
        // Last resort when capturing or reporting throws in turn; an exception leaving this
        // noexcept function would call std::terminate.
        std::fputs("Exception non gérée (rapport impossible)\n", stderr);
    }
}

}  // namespace dalvexor
