#include "support/ecriture_atomique.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <streambuf>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dalvexor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TAILLE_TAMPON = 1 << 16;

[[noreturn]] void echouer(const char* quoi, const fs::path& destination, std::error_code code) {
    if (!code) code = std::make_error_code(std::errc::io_error);
    throw fs::filesystem_error(quoi, destination, code);
}

#ifdef _WIN32
std::error_code derniere_erreur() { return {static_cast<int>(GetLastError()), std::system_category()}; }
#else
std::error_code derniere_erreur() { return {errno, std::generic_category()}; }
#endif

// Fichier créé exclusivement ; fermé (sans être supprimé) à la destruction.
class FichierNeuf {
public:
    explicit FichierNeuf(const fs::path& chemin) {
#ifdef _WIN32
        // CREATE_NEW échoue si le nom existe déjà, lien symbolique compris.
        poignee_ = CreateFileW(chemin.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (poignee_ == INVALID_HANDLE_VALUE) erreur_ = derniere_erreur();
#else
        descripteur_ = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descripteur_ < 0) erreur_ = derniere_erreur();
#endif
    }
    ~FichierNeuf() { fermer(); }
    FichierNeuf(const FichierNeuf&) = delete;
    FichierNeuf& operator=(const FichierNeuf&) = delete;

    // Code de l'échec de création, nul si le fichier est ouvert.
    std::error_code erreur_creation() const { return erreur_; }

    std::error_code ecrire(const char* octets, std::size_t taille) {
        while (taille > 0) {
#ifdef _WIN32
            const DWORD bloc = static_cast<DWORD>(std::min<std::size_t>(taille, 1u << 30));
            DWORD ecrits = 0;
            if (!WriteFile(poignee_, octets, bloc, &ecrits, nullptr)) return derniere_erreur();
#else
            const ssize_t ecrits = ::write(descripteur_, octets, taille);
            if (ecrits < 0 && errno == EINTR) continue;
            if (ecrits < 0) return derniere_erreur();
#endif
            if (ecrits == 0) return std::make_error_code(std::errc::io_error);
            octets += ecrits;
            taille -= static_cast<std::size_t>(ecrits);
        }
        return {};
    }

    // Vide les tampons du système jusqu'au disque puis ferme.
    std::error_code terminer() {
#ifdef _WIN32
        const bool vide = FlushFileBuffers(poignee_) != 0;
#else
        const bool vide = ::fsync(descripteur_) == 0;
#endif
        const std::error_code code = vide ? std::error_code() : derniere_erreur();
        return fermer() ? code : (code ? code : derniere_erreur());
    }

private:
    bool fermer() {
#ifdef _WIN32
        if (poignee_ == INVALID_HANDLE_VALUE) return true;
        const bool ok = CloseHandle(poignee_) != 0;
        poignee_ = INVALID_HANDLE_VALUE;
#else
        if (descripteur_ < 0) return true;
        const bool ok = ::close(descripteur_) == 0;
        descripteur_ = -1;
#endif
        return ok;
    }

#ifdef _WIN32
    HANDLE poignee_ = INVALID_HANDLE_VALUE;
#else
    int descripteur_ = -1;
#endif
    std::error_code erreur_;
};

// Tampon de flux vers le fichier neuf ; garde le code de la première erreur.
class TamponFichier : public std::streambuf {
public:
    explicit TamponFichier(FichierNeuf& fichier) : fichier_(fichier) {
        setp(tampon_.data(), tampon_.data() + tampon_.size());
    }
    const std::error_code& echec() const { return echec_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n < static_cast<std::streamsize>(tampon_.size())) return std::streambuf::xsputn(s, n);
        // Gros morceau : écrit directement, après ce qui attend dans le tampon.
        if (sync() != 0) return 0;
        if (const std::error_code code = fichier_.ecrire(s, static_cast<std::size_t>(n))) {
            echec_ = code;
            return 0;
        }
        return n;
    }
    int sync() override {
        if (echec_) return -1;
        const std::size_t taille = static_cast<std::size_t>(pptr() - pbase());
        if (taille == 0) return 0;
        echec_ = fichier_.ecrire(pbase(), taille);
        setp(tampon_.data(), tampon_.data() + tampon_.size());
        return echec_ ? -1 : 0;
    }

private:
    FichierNeuf& fichier_;
    std::array<char, TAILLE_TAMPON> tampon_{};
    std::error_code echec_;
};

// Supprime un reste sous le nom du temporaire : le lien lui-même s'il s'agit d'un
// lien ; un dossier est laissé (la création échouera alors).
void retirer_reste(const fs::path& temporaire, const fs::path& destination) {
    std::error_code code;
    const fs::file_status etat = fs::symlink_status(temporaire, code);
    if (code || !fs::exists(etat) || fs::is_directory(etat)) return;
    if (!fs::remove(temporaire, code) && code)
        echouer("Suppression d'un ancien fichier temporaire impossible", destination, code);
}

// Vide le dossier de la destination jusqu'au disque, pour que le renommage y survive ; au mieux.
void consolider_dossier([[maybe_unused]] const fs::path& destination) {
#ifndef _WIN32
    const fs::path dossier = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const int descripteur = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descripteur < 0) return;
    ::fsync(descripteur);
    ::close(descripteur);
#endif
}

// Crée le temporaire et le remplit ; `cree` passe à vrai dès qu'il existe (il est
// alors à nous et pourra être supprimé). Le fichier est fermé au retour.
void remplir(const fs::path& temporaire, const fs::path& destination,
             const std::function<void(std::ostream&)>& ecrire, bool& cree) {
    FichierNeuf fichier(temporaire);
    if (const std::error_code creation = fichier.erreur_creation())
        echouer("Création du fichier temporaire impossible", destination, creation);
    cree = true;
    TamponFichier tampon(fichier);
    std::ostream flux(&tampon);
    ecrire(flux);
    flux.flush();
    if (tampon.echec() || !flux) echouer("Écriture impossible", destination, tampon.echec());
    if (const std::error_code code = fichier.terminer()) echouer("Écriture impossible", destination, code);
}

}  // namespace

void ecrire_atomiquement(const fs::path& destination, const std::function<void(std::ostream&)>& ecrire,
                         std::string_view suffixe) {
    fs::path temporaire = destination;
    temporaire += std::string(suffixe);
#ifdef _WIN32
    // Une destination marquée en lecture seule n'est jamais remplacée, que le système de
    // fichiers refuse le renommage par-dessus elle (NTFS) ou non (partages, Wine).
    const DWORD attributs = GetFileAttributesW(destination.c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES && (attributs & FILE_ATTRIBUTE_READONLY) != 0)
        echouer("Destination en lecture seule", destination, std::make_error_code(std::errc::permission_denied));
#endif
    retirer_reste(temporaire, destination);
    bool cree = false;
    try {
        remplir(temporaire, destination, ecrire, cree);
        std::error_code code;
        fs::rename(temporaire, destination, code);
        if (code) echouer("Renommage impossible", destination, code);
    } catch (...) {
        // Seul un temporaire créé ici est supprimé (jamais ce qu'un autre aurait posé à sa place).
        std::error_code ignore;
        if (cree) fs::remove(temporaire, ignore);
        throw;
    }
    consolider_dossier(destination);
}

void ecrire_octets_atomiquement(const fs::path& destination, std::string_view octets, std::string_view suffixe) {
    ecrire_atomiquement(
        destination,
        [octets](std::ostream& flux) { flux.write(octets.data(), static_cast<std::streamsize>(octets.size())); },
        suffixe);
}

}  // namespace dalvexor
