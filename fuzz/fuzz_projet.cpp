// Cible libFuzzer pour la lecture des projets et des profils. Le premier octet
// choisit ce que deviennent les suivants :
//   0 : un fichier profil ;
//   1 : une archive de projet entière ;
//   2 : le membre « projet.json » d'une archive par ailleurs valide ;
//   3 : le membre « image.png » (ou, bit 4, « masque.png ») d'une archive valide.
// Tout refus doit être un ProjetInvalideError ; toute autre exception, fuite
// ou comportement indéfini arrête le fuzzer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#include "documents/projet.h"

namespace {

using namespace dalvexor;

// The random suffix is drawn once per process: successive inputs reuse one file, while fuzzers
// running in parallel do not overwrite each other's.
const std::filesystem::path& fichier_profil() {
    static const std::filesystem::path chemin = [] {
        std::random_device alea;
        return std::filesystem::temp_directory_path() / ("dalvexor_fuzz_profil_" + std::to_string(alea()) + ".json");
    }();
    return chemin;
}

// Both images are encoded on the first call, whichever one is requested, then reused, because the
// fuzzer calls its entry point a great many times.
const std::vector<unsigned char>& png_valide(bool couleur) {
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> octets;
        cv::imencode(".png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(10, 200, 30)), octets);
        return octets;
    }();
    static const std::vector<unsigned char> masque = [] {
        std::vector<unsigned char> octets;
        cv::imencode(".png", cv::Mat(16, 16, CV_8UC1, cv::Scalar(255)), octets);
        return octets;
    }();
    return couleur ? image : masque;
}

// The centre [3, 4] lies inside the 16 × 16 image of png_valide, so it agrees with the valid image
// used alongside it.
const char* const REGLAGES_VALIDES =
    R"({"version_app": "1.0.1", "parametres": {"fils": 50}, "echelle": {"px_ref": 2.0, "reelle_ref": 1.0,)"
    R"( "unite": "mm"}, "centre_manuel": [3, 4], "nom_image_origine": "a.png"})";

// Archive en mémoire (membres stockés) ; rend ses octets.
std::vector<char> archive(const std::vector<std::pair<const char*, std::pair<const void*, std::size_t>>>& membres) {
    zip_error_t erreur;
    zip_error_init(&erreur);
    zip_source_t* tampon = zip_source_buffer_create(nullptr, 0, 0, &erreur);
    // zip_close releases the reference that the archive holds on its source. This extra one keeps
    // the buffer alive so the finished bytes can be read back, and zip_source_free drops it at the
    // end.
    zip_source_keep(tampon);
    zip_t* za = zip_open_from_source(tampon, ZIP_TRUNCATE, &erreur);
    for (const auto& [nom, contenu] : membres) {
        // The last argument, 0, leaves ownership with the caller: libzip neither copies nor frees
        // these bytes. They must stay valid until zip_close, which is when they are read.
        zip_source_t* s = zip_source_buffer(za, contenu.first, contenu.second, 0);
        const zip_int64_t i = zip_file_add(za, nom, s, 0);
        // Stored members carry the fuzzer's bytes unchanged and cost no compression time.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    // The archive is written into the buffer only here, so its size must be asked for afterwards.
    zip_close(za);
    zip_stat_t etat;
    zip_stat_init(&etat);
    zip_source_stat(tampon, &etat);
    std::vector<char> octets(etat.size);
    zip_source_open(tampon);
    zip_source_read(tampon, octets.data(), octets.size());
    zip_source_close(tampon);
    zip_source_free(tampon);
    zip_error_fini(&erreur);
    return octets;
}

// Checks what a project accepted by the loader must satisfy: a non-empty image, a single-channel
// 8-bit mask of the same size, and a manual centre, if there is one, inside the image. With 16
// columns, x = 15 passes and x = 16 traps. A trap is not an exception, so the catch below cannot
// hide it; that catch lets only the expected refusal through.
void lire_projet(const void* octets, std::size_t taille) {
    try {
        const Projet p = _charger_projet_octets(octets, taille);
        if (p.image.empty() || p.masque.size() != p.image.size() || p.masque.type() != CV_8UC1) __builtin_trap();
        if (p.centre_manuel && (p.centre_manuel->x < 0 || p.centre_manuel->x >= p.image.cols ||
                                p.centre_manuel->y < 0 || p.centre_manuel->y >= p.image.rows)) {
            __builtin_trap();
        }
    } catch (const ProjetInvalideError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) return 0;
    // A one-byte input is accepted: n is then 0 and the selected mode works on empty content.
    const std::uint8_t mode = donnees[0];
    const std::uint8_t* reste = donnees + 1;
    const std::size_t n = taille - 1;
    const auto& image = png_valide(true);
    const auto& masque = png_valide(false);
    const std::string reglages = REGLAGES_VALIDES;

    switch (mode % 4) {
        case 0: {
            {
                // The inner block closes the stream, so all the bytes are on disk before
                // charger_profil opens the file. Truncating removes what a longer previous input
                // left behind.
                std::ofstream f(fichier_profil(), std::ios::binary | std::ios::trunc);
                f.write(reinterpret_cast<const char*>(reste), static_cast<std::streamsize>(n));
            }
            try {
                charger_profil(fichier_profil());
            } catch (const ProjetInvalideError&) {
            }
            break;
        }
        case 1: lire_projet(reste, n); break;
        case 2: {
            // The archive is well formed and both images are valid, so mutations go straight to
            // the settings instead of being spent on the zip structure.
            const auto octets = archive({{"projet.json", {reste, n}},
                                         {"image.png", {image.data(), image.size()}},
                                         {"masque.png", {masque.data(), masque.size()}}});
            lire_projet(octets.data(), octets.size());
            break;
        }
        default: {
            // Bit 4 does not affect mode % 4, so the two choices are independent: 0x03 puts the
            // bytes in the image, 0x13 puts them in the mask.
            const bool sur_masque = (mode & 0x10) != 0;
            // When the image is fuzzed, the archive has no mask member, since the valid 16 × 16
            // mask would not match an image decoded at another size. When the mask is fuzzed, the
            // valid image stays in place as the size to compare with.
            const auto octets =
                sur_masque ? archive({{"projet.json", {reglages.data(), reglages.size()}},
                                      {"image.png", {image.data(), image.size()}},
                                      {"masque.png", {reste, n}}})
                           : archive({{"projet.json", {reglages.data(), reglages.size()}}, {"image.png", {reste, n}}});
            lire_projet(octets.data(), octets.size());
            break;
        }
    }
    return 0;
}
