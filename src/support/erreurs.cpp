/*
 * Turns failed file operations into French sentences that tell the user what to do. A failure
 * enters as a system code or as an exception from which code_systeme draws the code;
 * message_fichier splits the path, checks that the folder exists, then lets classer sort the code
 * into a few kinds with a ready sentence. Codes outside those kinds get a general sentence ending
 * in a description of the code. erreur_fichier works on the throwing side, attaching a code to a
 * QFileDevice failure. Nothing is shared between calls.
 */
#include "support/erreurs.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace dalvexor {

namespace {

enum class Sorte { AccesRefuse, Introuvable, EspaceInsuffisant, NomTropLong, Autre };

// Reduces a code to the kind that picks the user's sentence. A zero code means no system cause is
// known and gives Autre, as does any code not listed.
Sorte classer(const std::error_code& code) {
    if (!code) return Sorte::Autre;
#ifdef _WIN32
    if (code.category() == std::system_category()) {
        // Raw Windows values are tested first, so the result for them does not depend on how the
        // standard library maps them to std::errc. A value not listed here still goes through the
        // portable tests below.
        switch (code.value()) {
            case 5:    // ERROR_ACCESS_DENIED
            case 19:   // ERROR_WRITE_PROTECT
            case 32:   // ERROR_SHARING_VIOLATION
            case 33:   // ERROR_LOCK_VIOLATION
                return Sorte::AccesRefuse;
            case 2:    // ERROR_FILE_NOT_FOUND
            case 3:    // ERROR_PATH_NOT_FOUND
            case 15:   // ERROR_INVALID_DRIVE
                return Sorte::Introuvable;
            case 39:   // ERROR_HANDLE_DISK_FULL
            case 112:  // ERROR_DISK_FULL
                return Sorte::EspaceInsuffisant;
            case 206:  // ERROR_FILENAME_EXCED_RANGE
                return Sorte::NomTropLong;
            default: break;
        }
    }
#endif
    // Comparing with std::errc goes through the code's category, so generic and system codes of
    // the same meaning both match.
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::device_or_resource_busy || code == std::errc::text_file_busy ||
        code == std::errc::read_only_file_system)
        return Sorte::AccesRefuse;
    if (code == std::errc::no_such_file_or_directory) return Sorte::Introuvable;
    if (code == std::errc::no_space_on_device) return Sorte::EspaceInsuffisant;
    if (code == std::errc::filename_too_long) return Sorte::NomTropLong;
    return Sorte::Autre;
}

bool est_separateur(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

struct Parties {
    std::string nom;
    std::string dossier;
};

// Splits at the last separator: "/a/b.txt" gives nom "b.txt" and dossier "/a". A bare "b.txt"
// leaves dossier empty, and "/a/" has no name, so nom becomes "le fichier". Searching byte by byte
// suits UTF-8, where a separator's byte never occurs inside a longer character.
Parties decouper(const std::string& chemin) {
    if (chemin.empty()) return {"le fichier", {}};
    std::size_t pos = std::string::npos;
    for (std::size_t i = chemin.size(); i-- > 0;) {
        if (est_separateur(chemin[i])) {
            pos = i;
            break;
        }
    }
    Parties p;
    if (pos == std::string::npos) {
        p.nom = chemin;
    } else {
        p.nom = chemin.substr(pos + 1);
        // A root keeps its separator: "/b.txt" gives "/", not an empty string, which would read as
        // having no folder.
        bool racine = pos == 0;
#ifdef _WIN32
        // Likewise "C:\b.txt" gives "C:\", because "C:" alone means the current folder of that
        // drive.
        racine = racine || (pos == 2 && chemin[1] == ':');
#endif
        p.dossier = chemin.substr(0, racine ? pos + 1 : pos);
    }
    if (p.nom.empty()) p.nom = "le fichier";
    return p;
}

// An empty folder, from a bare file name, is not reported as missing. A path that exists but is
// not a folder is.
bool dossier_manquant(const std::string& dossier) {
    return !dossier.empty() && !QFileInfo(QString::fromStdString(dossier)).isDir();
}

std::string message_dossier(const std::string& nom) {
    return "Le dossier de destination de « " + nom + " » est introuvable. Choisissez un autre emplacement.";
}

// Règles 2 à 5 d'un code système ; vide quand aucune ne s'applique.
std::string message_code(const std::error_code& code, const std::string& nom) {
    switch (classer(code)) {
        case Sorte::AccesRefuse:
            return "Impossible d'écrire dans « " + nom +
                   " ».\n\nLe fichier est probablement ouvert dans un autre programme (Excel, un lecteur PDF…) "
                   "ou protégé en écriture. Fermez-le, ou choisissez un autre nom ou dossier, puis réessayez.";
        case Sorte::Introuvable: return message_dossier(nom);
        case Sorte::EspaceInsuffisant:
            return "L'espace disque est insuffisant pour enregistrer le fichier. Libérez de la place puis réessayez.";
        case Sorte::NomTropLong:
            return "Le chemin du fichier est trop long. Choisissez un dossier moins profond ou un nom plus court.";
        case Sorte::Autre: break;
    }
    return {};
}

// Descriptions françaises des codes système que l'utilisateur rencontre le plus ;
// vide pour les autres.
std::string description_connue(const std::error_code& code) {
    struct Description {
        std::errc condition;
        const char* texte;
    };
    // The first matching entry wins. Unsupported operations have two entries because the two
    // conditions may be distinct values on some platforms. Through message_fichier, an
    // is_a_directory code is Autre for classer, so its text comes from here.
    static constexpr Description DESCRIPTIONS[] = {
        {std::errc::no_such_file_or_directory, "fichier ou dossier introuvable"},
        {std::errc::permission_denied, "accès refusé"},
        {std::errc::operation_not_permitted, "opération non permise"},
        {std::errc::is_a_directory, "c'est un dossier"},
        {std::errc::not_a_directory, "un élément du chemin n'est pas un dossier"},
        {std::errc::file_exists, "un fichier de ce nom existe déjà"},
        {std::errc::operation_not_supported, "opération non prise en charge à cet emplacement"},
        {std::errc::not_supported, "opération non prise en charge à cet emplacement"},
        {std::errc::read_only_file_system, "le support est en lecture seule"},
        {std::errc::no_space_on_device, "espace disque insuffisant"},
        {std::errc::filename_too_long, "nom de fichier trop long"},
        {std::errc::too_many_files_open, "trop de fichiers ouverts"},
        {std::errc::directory_not_empty, "le dossier n'est pas vide"},
        {std::errc::cross_device_link, "déplacement impossible entre deux supports"},
    };
    for (const Description& d : DESCRIPTIONS) {
        if (code == d.condition) return d.texte;
    }
    return {};
}

std::string message_autre(const std::string& nom, const std::string& detail) {
    return "L'opération a échoué sur « " + nom + " » : " + detail;
}

}  // namespace

ErreurEntreeSortie::ErreurEntreeSortie(std::error_code code, const std::string& message)
    : ErreurDalvexor("OSError", message), code_(code) {}

ComposantManquant::ComposantManquant(std::string composant, const std::string& message)
    : ErreurDalvexor("ModuleNotFoundError", message), composant_(std::move(composant)) {}

// Call it right after the failing operation: another system call in between could replace the
// error it reads. Clearing errno before the operation, as FichierJournalRotatif does, keeps an
// older value from being taken for this failure.
ErreurEntreeSortie erreur_fichier(const QFileDevice& fichier, const std::string& message) {
#ifdef _WIN32
    const DWORD dernier = GetLastError();
    if (dernier != 0) return ErreurEntreeSortie(std::error_code(static_cast<int>(dernier), std::system_category()), message);
#endif
    const int numero = errno;
    if (numero != 0) return ErreurEntreeSortie(std::error_code(numero, std::generic_category()), message);
    // Reached only when the system gave no number. Starting from io_error ensures that the
    // exception carries a nonzero code even for Qt errors not listed.
    std::errc approche = std::errc::io_error;
    switch (fichier.error()) {
        case QFileDevice::PermissionsError: approche = std::errc::permission_denied; break;
        case QFileDevice::ResourceError: approche = std::errc::no_space_on_device; break;
        case QFileDevice::OpenError: approche = std::errc::no_such_file_or_directory; break;
        default: break;
    }
    return ErreurEntreeSortie(std::make_error_code(approche), message);
}

std::string description_systeme(const std::error_code& code) {
    // Both the lookup and code.message() build strings and may throw; the handler substitutes a
    // fixed text.
    try {
        std::string texte = description_connue(code);
        return texte.empty() ? code.message() : texte;
    } catch (...) {
        return "erreur du système";
    }
}

std::string message_fichier(const std::error_code& code, const std::string& chemin) {
    try {
        const Parties p = decouper(chemin);
        // The folder test comes before the code: if the folder is gone, the user is told so
        // whatever the system reported.
        if (dossier_manquant(p.dossier)) return message_dossier(p.nom);
        std::string message = message_code(code, p.nom);
        return message.empty() ? message_autre(p.nom, description_systeme(code)) : message;
    } catch (...) {
        return "L'opération sur le fichier a échoué.";
    }
}

std::optional<std::error_code> code_systeme(const std::exception& erreur) {
    // The more specific type is tried first. std::filesystem::filesystem_error derives from
    // std::system_error, so failures of ecrire_atomiquement yield their code through the second
    // test.
    if (const auto* es = dynamic_cast<const ErreurEntreeSortie*>(&erreur)) return es->code();
    if (const auto* sys = dynamic_cast<const std::system_error*>(&erreur)) return sys->code();
    return std::nullopt;
}

std::string message_fichier(const std::exception& erreur, const std::string& chemin) {
    try {
        const Parties p = decouper(chemin);
        if (dossier_manquant(p.dossier)) return message_dossier(p.nom);
        // An exception without a code and one whose code is zero are treated alike: both skip the
        // code rules and fall back on the exception's type or text.
        const std::error_code code = code_systeme(erreur).value_or(std::error_code());
        if (code) {
            std::string message = message_code(code, p.nom);
            return message.empty() ? message_autre(p.nom, description_systeme(code)) : message;
        }
        if (const auto* manquant = dynamic_cast<const ComposantManquant*>(&erreur)) {
            // Without a component name, the exception's own text fills the parentheses, so they
            // are not left blank.
            const std::string nom_composant = manquant->composant().empty() ? erreur.what() : manquant->composant();
            return "Un composant nécessaire à cet export est introuvable (" + nom_composant + "). Réinstallez Dalvexor.";
        }
        return message_autre(p.nom, erreur.what());
    } catch (...) {
        return "L'opération sur le fichier a échoué.";
    }
}

}  // namespace dalvexor
