/*
 * Gives the process one private temporary directory and removes it, and similar ones left by
 * earlier runs, after overwriting the files with zeros. dossier_session creates the directory on
 * first use and registers purger_session for process exit; purger_orphelins handles directories
 * that no exit purge removed. Both purges go through effacer_dossier, then effacer_fichier for
 * each file. The path of the current session is a plain global without a lock.
 */
#include "support/temporaire.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "support/erreurs.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dalvexor {

namespace fs = std::filesystem;

namespace {

const Journal journal("dalvexor.temporaire");

std::optional<QString> dossier_session_courant;

QString suffixe_aleatoire() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    QString suffixe;
    for (int i = 0; i < 8; ++i)
        suffixe += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof alphabet - 1))]);
    return suffixe;
}

QString creer_dossier_session() {
    const QDir temp(QDir::tempPath());
    for (int essai = 0; essai < 100; ++essai) {
        const QString nom = QString::fromLatin1(PREFIXE_SESSION) + suffixe_aleatoire();
        // mkdir fails on a name that already exists, so a directory made by someone else is never
        // adopted; another suffix is tried instead. Only the owner gets access, from creation on.
        if (temp.mkdir(nom, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return QDir::toNativeSeparators(temp.filePath(nom));
    }
    throw ErreurEntreeSortie(std::make_error_code(std::errc::file_exists),
                             "Impossible de créer le dossier temporaire de la session.");
}

void purger_a_la_sortie() {
    try {
        // An exception leaving an atexit handler would call std::terminate, so a failed purge is
        // dropped.
        purger_session();
    } catch (...) {
    }
}

// Recouvre de zéros le contenu d'un fichier ordinaire ; les échecs sont ignorés.
#ifdef _WIN32
void recouvrir(const fs::path& chemin) {
    std::error_code erreur;
    if (fs::symlink_status(chemin, erreur).type() != fs::file_type::regular) return;
    // Share mode 0 makes the open fail while another handle is in use, and the reparse flag opens
    // a link itself instead of its target.
    HANDLE h = CreateFileW(chemin.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER taille{};
    if (GetFileSizeEx(h, &taille)) {
        std::vector<char> zeros(static_cast<std::size_t>(std::min<qint64>(taille.QuadPart, TAILLE_BLOC_EFFACEMENT)));
        qint64 reste = taille.QuadPart;
        while (reste > 0) {
            const DWORD bloc = static_cast<DWORD>(std::min<qint64>(reste, TAILLE_BLOC_EFFACEMENT));
            DWORD ecrits = 0;
            if (!WriteFile(h, zeros.data(), bloc, &ecrits, nullptr) || ecrits == 0) break;
            // Counts what was really written, so a partial write continues with the rest. A file
            // of two and a half blocks takes two full writes and one half.
            reste -= ecrits;
        }
        // Pushes the zeros out of the system cache before the caller deletes the file.
        FlushFileBuffers(h);
    }
    CloseHandle(h);
}
#else
void recouvrir(const fs::path& chemin) {
    // O_NOFOLLOW : un lien posé à la place du fichier entre-temps n'est pas suivi.
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat etat {};
    // Checks the opened descriptor, not the path, so the file tested is the one written.
    if (::fstat(fd, &etat) == 0 && S_ISREG(etat.st_mode) && etat.st_size > 0) {
        std::vector<char> zeros(static_cast<std::size_t>(std::min<qint64>(etat.st_size, TAILLE_BLOC_EFFACEMENT)));
        qint64 reste = etat.st_size;
        while (reste > 0) {
            const auto bloc = static_cast<std::size_t>(std::min<qint64>(reste, TAILLE_BLOC_EFFACEMENT));
            const ssize_t ecrits = ::write(fd, zeros.data(), bloc);
            if (ecrits <= 0) break;
            reste -= ecrits;
        }
        ::fsync(fd);
    }
    ::close(fd);
}
#endif

// Dossier créé par l'utilisateur courant (un dossier d'un autre compte dans un
// dossier temporaire partagé n'est pas à nous).
bool appartient_a_l_utilisateur(const QFileInfo& info) {
#ifdef _WIN32
    Q_UNUSED(info);
    return true;
#else
    return info.ownerId() == static_cast<uint>(::geteuid());
#endif
}

}  // namespace

QString dossier_session() {
    // The directory may have been removed from outside during the run; a new one is then created,
    // while the exit handler stays registered once.
    if (!dossier_session_courant || !QFileInfo(*dossier_session_courant).isDir()) {
        static const bool inscrit = (std::atexit(purger_a_la_sortie), true);
        Q_UNUSED(inscrit);
        dossier_session_courant = creer_dossier_session();
    }
    return *dossier_session_courant;
}

void effacer_fichier(const QString& chemin) {
    const fs::path p = chemin_depuis_qstring(chemin);
    recouvrir(p);
    std::error_code erreur;
    fs::remove(p, erreur);
    // Overwriting may fail silently, but a file that cannot be deleted is reported. One that is
    // already gone counts as deleted.
    if (erreur && erreur != std::errc::no_such_file_or_directory)
        throw ErreurEntreeSortie(erreur, "Impossible de supprimer un fichier temporaire.");
}

int effacer_dossier(const QString& chemin) {
    const fs::path racine = chemin_depuis_qstring(chemin);
    std::vector<std::pair<int, fs::path>> fichiers;
    std::error_code erreur;
    for (fs::recursive_directory_iterator it(racine, erreur), fin; !erreur && it != fin; it.increment(erreur)) {
        std::error_code e;
        // symlink_status does not follow links, so a link to a directory is listed as an entry to
        // delete and its target is left alone. Paths are collected first because deleting during
        // the walk could disturb the iterator.
        if (it->symlink_status(e).type() != fs::file_type::directory)
            fichiers.emplace_back(it.depth(), it->path());
    }
    // Deepest first: depths 0, 2, 1 are handled as 2, 1, 0. Directories are left to remove_all and
    // are not counted.
    std::stable_sort(fichiers.begin(), fichiers.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    int nombre = 0;
    for (const auto& [profondeur, fichier] : fichiers) {
        effacer_fichier(chemin_vers_qstring(fichier));
        ++nombre;
    }
    fs::remove_all(racine, erreur);
    return nombre;
}

int purger_session() {
    if (!dossier_session_courant) return 0;
    const QString chemin = *dossier_session_courant;
    // Forgotten before the deletion, so if that throws, the next dossier_session call starts with
    // a new directory.
    dossier_session_courant.reset();
    if (!QFileInfo(chemin).isDir()) return 0;
    const int nombre = effacer_dossier(chemin);
    journal.info("Dossier temporaire de session purgé (%d fichier(s))", nombre);
    return nombre;
}

int purger_orphelins(const std::optional<QString>& racine, const std::optional<double>& maintenant) {
    const QDir dossier(racine.value_or(QDir::tempPath()));
    if (!dossier.exists()) return 0;
    const double instant =
        maintenant.value_or(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    const QFileInfoList entrees = dossier.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QString session = dossier_session_courant ? QFileInfo(*dossier_session_courant).absoluteFilePath() : QString();
    int total = 0;
    for (const QFileInfo& entree : entrees) {
        // The listing can include links to directories; following one would erase files outside
        // the temporary directory.
        if (entree.isSymLink() || !entree.isDir()) continue;
        const QString nom = entree.fileName();
        if (!nom.startsWith(QLatin1String(PREFIXE_SESSION)) && !nom.startsWith(QLatin1String(PREFIXE_MAJ))) continue;
        // Keeps the directory in use by this process. With no session the string is empty and
        // matches no absolute path.
        if (entree.absoluteFilePath() == session || !appartient_a_l_utilisateur(entree)) continue;
        const QDateTime modification = entree.lastModified();
        if (!modification.isValid()) continue;
        // Both times are in seconds since the epoch. A modification time in the future gives a
        // negative age, so the directory is kept.
        if (instant - static_cast<double>(modification.toMSecsSinceEpoch()) / 1000.0 >= AGE_MAX_ORPHELIN_S)
            total += effacer_dossier(entree.absoluteFilePath());
    }
    if (total != 0) journal.info("%d fichier(s) temporaire(s) orphelin(s) purgé(s)", total);
    return total;
}

}  // namespace dalvexor
