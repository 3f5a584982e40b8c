// Cible libFuzzer pour ce qu'un fichier d'image dit de lui-même : étiquettes et plans
// d'un TIFF en bandes ou en tuiles (libtiff sur un tampon en mémoire), descriptions et
// tables de couleurs d'ImageJ, OME-XML, blocs pHYs et sBIT d'un PNG, segment JFIF d'un
// JPEG. Rien ne doit lever, fuir ni lire hors du tampon ; chaque plan lu a la taille de
// la première page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "moteur/images.h"
#include "moteur/metadonnees_image.h"

using namespace dalvexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::span<const unsigned char> octets(donnees, taille);
    (void)lire_entete_png(octets);
    (void)taille_pixel_jpeg(octets);
    const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
    (void)lire_description_imagej(texte);
    if (const auto ome = lire_ome_xml(texte)) (void)correspondance_des_couleurs(ome->couleurs);
    // Métadonnées d'ImageJ hors d'un TIFF : le premier octet dit combien de longueurs
    // (entiers de 32 bits) suivent, le reste est le bloc de métadonnées.
    if (taille >= 1) {
        const std::size_t n = std::min<std::size_t>(donnees[0] % 16, (taille - 1) / 4);
        std::vector<std::uint32_t> longueurs(n);
        if (n > 0) std::memcpy(longueurs.data(), donnees + 1, n * 4);
        const auto reste = octets.subspan(1 + n * 4);
        (void)correspondance_des_couleurs(couleurs_luts_imagej(reste, longueurs, (donnees[0] & 0x10) != 0));
    }

    const auto tiff = lire_entete_tiff(octets);
    if (!tiff || tiff->pages.empty()) return 0;
    (void)taille_pixel_tiff(*tiff, lire_description_imagej(tiff->description));
    if (const auto ome = lire_ome_xml(tiff->description)) (void)ome->page_du_canal(CANAUX_MAX - 1);
    (void)correspondance_des_couleurs(tiff->couleurs_imagej);
    const PageTiff& p0 = tiff->pages.front();
    // Les gardes de taille de l'image passent avant toute lecture de pixels, comme au chargement.
    if (p0.largeur < TAILLE_MIN_PX || p0.hauteur < TAILLE_MIN_PX ||
        std::uint64_t{p0.largeur} * p0.hauteur > 4'000'000u)
        return 0;
    for (int page = 0; page < static_cast<int>(tiff->pages.size()); ++page) {
        for (int e = 0; e < CANAUX_MAX; ++e) {
            const cv::Mat plan = lire_plan_tiff(octets, page, e, p0.largeur, p0.hauteur);
            if (plan.empty()) continue;
            if (plan.cols != static_cast<int>(p0.largeur) || plan.rows != static_cast<int>(p0.hauteur)) __builtin_trap();
            if (plan.depth() == CV_16U) (void)ramener_sur_8_bits(plan, bits_utiles_deduits(4095));
        }
    }
    return 0;
}
