/*
 * Builds a zip archive entirely in memory with libzip and returns its bytes, and opens a libzip
 * source on a file path. The archive is written into a growable buffer source, closed to complete
 * it, then read back from that same source. Each failure of a libzip call checked here is handed
 * to the caller's refuser, which is expected to throw its own exception.
 */
#include "support/archive_zip.h"

#include <stdexcept>

namespace dalvexor {

namespace {

// If refuser returns instead of throwing, the logic_error keeps the noreturn promise, on which
// callers rely to avoid continuing with a null handle.
[[noreturn]] void echouer(const RefusZip& refuser, zip_error_t* erreur) {
    refuser(erreur);
    throw std::logic_error("refus d'archive sans exception");
}

}  // namespace

zip_source_t* source_fichier_zip(const std::filesystem::path& chemin, zip_error_t* erreur) {
#ifdef _WIN32
    // Windows paths are wide strings, hence a separate function. Start 0 and length -1 cover the
    // file to its end.
    return zip_source_win32w_create(chemin.c_str(), 0, -1, erreur);
#else
    return zip_source_file_create(chemin.c_str(), 0, -1, erreur);
#endif
}

std::vector<char> archive_en_memoire(const std::vector<MembreZip>& membres, const RefusZip& refuser) {
    ErreurZip erreur;
    SourceZip tampon(zip_source_buffer_create(nullptr, 0, 0, erreur.get()));
    if (!tampon) echouer(refuser, erreur.get());
    // L'archive libère sa source à la fermeture : une référence de plus garde le tampon lisible.
    zip_source_keep(tampon.get());
    ArchiveZip archive(zip_open_from_source(tampon.get(), ZIP_TRUNCATE, erreur.get()));
    if (!archive) {
        zip_source_free(tampon.get());  // la référence prise pour l'archive qui n'existe pas
        echouer(refuser, erreur.get());
    }
    for (const MembreZip& m : membres) {
        // The final 0 leaves ownership of the bytes with the caller: libzip reads them in place,
        // so membres must stay alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive.get(), m.octets.data(), m.octets.size(), 0);
        if (source == nullptr) echouer(refuser, zip_get_error(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), m.nom.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it must be
            // freed here.
            zip_source_free(source);
            echouer(refuser, zip_get_error(archive.get()));
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            echouer(refuser, zip_get_error(archive.get()));
    }
    // Compression and writing take place in this call, so errors about member data can surface
    // here. A failed close leaves the archive open, and its error can still be read.
    if (zip_close(archive.get()) != 0) echouer(refuser, zip_get_error(archive.get()));
    (void)archive.release();  // fermée : plus rien à abandonner

    zip_stat_t etat;
    zip_stat_init(&etat);
    if (zip_source_stat(tampon.get(), &etat) != 0 || zip_source_open(tampon.get()) != 0)
        echouer(refuser, zip_source_error(tampon.get()));
    std::vector<char> octets(static_cast<std::size_t>(etat.size));
    const zip_int64_t lus = zip_source_read(tampon.get(), octets.data(), octets.size());
    zip_source_close(tampon.get());
    // A short read is refused like a read error, so a truncated archive is never returned.
    if (lus < 0 || static_cast<zip_uint64_t>(lus) != etat.size) echouer(refuser, zip_source_error(tampon.get()));
    return octets;
}

}  // namespace dalvexor
