/*
 * Opens files for binary reading through their native path and classifies a path without opening
 * it. Both functions report failure through std::error_code rather than an exception for system
 * errors, and the returned stream closes itself.
 */
#include "base/fichier_natif.h"

#include <cerrno>

namespace dalvexor {

void FermetureFichierNatif::operator()(std::FILE* flux) const noexcept {
    if (flux != nullptr) std::fclose(flux);
}

FichierNatif ouvrir_en_lecture(const std::filesystem::path& chemin, std::error_code& code) {
    // Cleared so that an older error is not blamed on this call; if opening fails without setting
    // errno, EIO still makes the code non-empty.
    errno = 0;
#ifdef _WIN32
    FichierNatif flux(_wfopen(chemin.c_str(), L"rb"));
#else
    FichierNatif flux(std::fopen(chemin.c_str(), "rb"));
#endif
    if (flux) {
        code.clear();
    } else {
        code = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    return flux;
}

std::error_code fichier_ordinaire(const std::filesystem::path& chemin) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status etat = fs::status(chemin, code);
    // Checked before `code`, which may also be set for a missing file, so absence always yields
    // the same portable error.
    if (etat.type() == fs::file_type::not_found) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (code) return code;
    switch (etat.type()) {
        case fs::file_type::regular: return {};
        case fs::file_type::directory: return std::make_error_code(std::errc::is_a_directory);
        default: return std::make_error_code(std::errc::invalid_argument);
    }
}

}  // namespace dalvexor
