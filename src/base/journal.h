#pragma once
// Journaux nommés de l'application (« dalvexor.analyse », « dalvexor.ui.main_window »),
// messages en français avec des gabarits à la printf. Cette façade vit dans la
// couche du moteur pour que toutes les couches puissent écrire ; la sortie réelle
// (fichier app.log tournant, passé au nettoyeur) est installée au démarrage par
// la couche de support avec installer_sortie_journal. Sans sortie installée, les
// entrées sont ignorées.
#include <chrono>
#include <functional>
#include <string>

#if defined(__MINGW32__)
// MinGW : la mise en forme passe par std::vsnprintf, que libstdc++ y fait pointer vers la
// version ISO de MinGW (%zu, %lld) ; « printf » seul y vérifierait les gabarits de msvcrt.
#define DALVEXOR_FORMAT_PRINTF(i, j) __attribute__((format(gnu_printf, i, j)))
#elif defined(__GNUC__) || defined(__clang__)
#define DALVEXOR_FORMAT_PRINTF(i, j) __attribute__((format(printf, i, j)))
#else
#define DALVEXOR_FORMAT_PRINTF(i, j)
#endif

namespace dalvexor {

enum class NiveauJournal { Debug = 10, Info = 20, Avertissement = 30, Erreur = 40, Critique = 50 };

// Nom du niveau tel qu'il paraît dans une entrée (« INFO », « WARNING »…).
const char* nom_niveau(NiveauJournal niveau);

struct EntreeJournal {
    std::chrono::system_clock::time_point instant;
    NiveauJournal niveau = NiveauJournal::Info;
    std::string journal;  // nom du journal émetteur
    std::string thread;   // nom du thread émetteur
    std::string message;  // message déjà formaté
    std::string trace;    // pile d'appels ou détail d'exception, vide sinon
};

using SortieJournal = std::function<void(const EntreeJournal&)>;

// Remplace la sortie de tous les journaux (appelable depuis n'importe quel thread).
void installer_sortie_journal(SortieJournal sortie);
// Niveau minimal écrit (Info par défaut).
void definir_niveau_journal(NiveauJournal niveau);

// Nom du thread courant dans les entrées : « MainThread », « lot_0 »… ; à défaut, un numéro.
void nommer_thread_courant(std::string nom);
std::string nom_thread_courant();

class Journal {
public:
    explicit Journal(std::string nom);

    const std::string& nom() const { return nom_; }

    void debug(const char* format, ...) const DALVEXOR_FORMAT_PRINTF(2, 3);
    void info(const char* format, ...) const DALVEXOR_FORMAT_PRINTF(2, 3);
    void avertissement(const char* format, ...) const DALVEXOR_FORMAT_PRINTF(2, 3);
    void erreur(const char* format, ...) const DALVEXOR_FORMAT_PRINTF(2, 3);
    void critique(const char* format, ...) const DALVEXOR_FORMAT_PRINTF(2, 3);
    // Entrée avec une trace jointe (pile d'appels, détail d'une exception).
    void ecrire(NiveauJournal niveau, std::string message, std::string trace = {}) const;

private:
    std::string nom_;
};

}  // namespace dalvexor
