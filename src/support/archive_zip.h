#pragma once
// Propriétaires des objets libzip (archive, source, membre ouvert, erreur) avec la
// bonne libération de chacun (une archive non fermée est abandonnée sans rien
// écrire), ouverture d'un fichier ZIP en lecture par son chemin (chemin large sous
// Windows) et construction d'une archive en mémoire. Les erreurs sont rendues par
// un rappel `refuser`, qui lève l'erreur du domaine de l'appelant.
#include <zip.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dalvexor {

struct FermetureArchiveZip {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveZip = std::unique_ptr<zip_t, FermetureArchiveZip>;

struct FermetureMembreZip {
    void operator()(zip_file_t* membre) const { zip_fclose(membre); }
};
using MembreZipOuvert = std::unique_ptr<zip_file_t, FermetureMembreZip>;

struct FermetureSourceZip {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceZip = std::unique_ptr<zip_source_t, FermetureSourceZip>;

// zip_error_t initialisé à la construction, libéré à la destruction.
class ErreurZip {
public:
    ErreurZip() { zip_error_init(&erreur_); }
    ~ErreurZip() { zip_error_fini(&erreur_); }
    ErreurZip(const ErreurZip&) = delete;
    ErreurZip& operator=(const ErreurZip&) = delete;
    zip_error_t* get() { return &erreur_; }

private:
    zip_error_t erreur_;
};

// Lève l'erreur du domaine de l'appelant ; ne doit pas revenir.
using RefusZip = std::function<void(zip_error_t*)>;

// Source en lecture sur un fichier ; nullptr (et `erreur` renseignée) en cas d'échec.
zip_source_t* source_fichier_zip(const std::filesystem::path& chemin, zip_error_t* erreur);

struct MembreZip {
    std::string nom;  // UTF-8
    std::span<const unsigned char> octets;
};

// Octets d'une archive contenant les membres dans l'ordre donné, compressés en Deflate.
std::vector<char> archive_en_memoire(const std::vector<MembreZip>& membres, const RefusZip& refuser);

}  // namespace dalvexor
