/*
 * Filters log entries by level, formats them and hands them to one process-wide sink. The
 * printf-style methods build the message and pass it to ecrire, which adds the time, logger name
 * and thread name. Level, sink and lock are shared by all loggers, while the thread name belongs
 * to each thread.
 */
#include "base/journal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace dalvexor {

namespace {

// Guards the sortie_courante pointer only, not the execution of the sink.
std::mutex verrou_sortie;
std::shared_ptr<const SortieJournal> sortie_courante;
std::atomic<int> niveau_minimal{static_cast<int>(NiveauJournal::Info)};
thread_local std::string nom_thread;

std::string formater(const char* format, std::va_list arguments) {
    std::va_list copie;
    // The first vsnprintf consumes the list it is given, so measuring uses a copy and leaves
    // `arguments` intact for the real write.
    va_copy(copie, arguments);
    const int taille = std::vsnprintf(nullptr, 0, format, copie);
    va_end(copie);
    if (taille < 0) return format;
    // One extra byte for the terminator: "code %d" with 0 measures 6 characters and needs 7 bytes.
    // The terminator is left out of the returned string.
    std::vector<char> tampon(static_cast<std::size_t>(taille) + 1);
    std::vsnprintf(tampon.data(), tampon.size(), format, arguments);
    return std::string(tampon.data(), static_cast<std::size_t>(taille));
}

}  // namespace

const char* nom_niveau(NiveauJournal niveau) {
    switch (niveau) {
        case NiveauJournal::Debug: return "DEBUG";
        case NiveauJournal::Info: return "INFO";
        case NiveauJournal::Avertissement: return "WARNING";
        case NiveauJournal::Erreur: return "ERROR";
        case NiveauJournal::Critique: return "CRITICAL";
    }
    return "INFO";
}

void installer_sortie_journal(SortieJournal sortie) {
    // An empty function becomes a null pointer, which turns output off. The allocation happens
    // before the lock is taken, keeping the locked part short.
    auto nouvelle = sortie ? std::make_shared<const SortieJournal>(std::move(sortie)) : nullptr;
    const std::lock_guard<std::mutex> garde(verrou_sortie);
    sortie_courante = std::move(nouvelle);
}

void definir_niveau_journal(NiveauJournal niveau) { niveau_minimal = static_cast<int>(niveau); }

void nommer_thread_courant(std::string nom) { nom_thread = std::move(nom); }

// The fallback label is rebuilt on each call and not stored, so a name given later takes effect at
// once.
std::string nom_thread_courant() {
    if (!nom_thread.empty()) return nom_thread;
    std::ostringstream id;
    id << "Thread-" << std::this_thread::get_id();
    return id.str();
}

Journal::Journal(std::string nom) : nom_(std::move(nom)) {}

void Journal::ecrire(NiveauJournal niveau, std::string message, std::string trace) const {
    // Repeated here because ecrire can be called directly, without passing through the formatting
    // methods.
    if (static_cast<int>(niveau) < niveau_minimal) return;
    std::shared_ptr<const SortieJournal> sortie;
    {
        const std::lock_guard<std::mutex> garde(verrou_sortie);
        // Copying the pointer keeps this sink alive even if another thread replaces it meanwhile.
        // The call is made after the lock is released, so a sink may itself log or install another
        // without deadlock; several threads can therefore be inside it together.
        sortie = sortie_courante;
    }
    if (!sortie) return;
    (*sortie)(EntreeJournal{std::chrono::system_clock::now(), niveau, nom_, nom_thread_courant(), std::move(message),
                            std::move(trace)});
}

// A variadic function cannot forward its "..." to another one, hence one generated body per level.
// The level test comes first, so a filtered message costs no formatting.
#define DALVEXOR_NIVEAU(methode, niveau)                              \
    void Journal::methode(const char* format, ...) const {           \
        if (static_cast<int>(niveau) < niveau_minimal) return;        \
        std::va_list arguments;                                       \
        va_start(arguments, format);                                  \
        std::string message = formater(format, arguments);           \
        va_end(arguments);                                            \
        ecrire(niveau, std::move(message));                           \
    }

DALVEXOR_NIVEAU(debug, NiveauJournal::Debug)
DALVEXOR_NIVEAU(info, NiveauJournal::Info)
DALVEXOR_NIVEAU(avertissement, NiveauJournal::Avertissement)
DALVEXOR_NIVEAU(erreur, NiveauJournal::Erreur)
DALVEXOR_NIVEAU(critique, NiveauJournal::Critique)

#undef DALVEXOR_NIVEAU

}  // namespace dalvexor
