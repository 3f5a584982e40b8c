#pragma once
// Ce qu'un fichier d'image dit de lui-même en plus de ses pixels : taille du pixel
// (étiquettes de résolution TIFF, description ImageJ, OME-XML, bloc pHYs d'un PNG,
// densité JFIF d'un JPEG), profondeur réelle des échantillons, canaux et leurs
// couleurs. Tout est lu de façon défensive : une donnée absente, illisible ou
// invraisemblable est ignorée (une ligne de journal), jamais une erreur.
//
// Les étiquettes TIFF et les plans d'un TIFF à canaux passent par libtiff. Les en-têtes
// PNG (pHYs, sBIT) et JPEG (JFIF) sont lus ici, en parcourant leurs blocs : ni OpenCV ni
// le lecteur d'images de Qt n'exposent ces champs sans décoder toute l'image, et Qt
// ne dit pas l'unité d'une densité.
//
// Fonctions sans état, utilisables depuis plusieurs threads à la fois.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace dalvexor {

// Bornes d'une taille de pixel vraisemblable, en micromètres (0,1 nm à 1 cm).
inline constexpr double TAILLE_PIXEL_MIN_UM = 1e-4;
inline constexpr double TAILLE_PIXEL_MAX_UM = 1e4;
// Écart relatif admis entre la taille en X et en Y d'un pixel carré.
inline constexpr double ECART_CARRE_MAX = 0.01;
// Plus de canaux que cela ne se compose pas en une image bleu-vert-rouge.
inline constexpr int CANAUX_MAX = 4;

// Taille d'un pixel (carré) et l'endroit du fichier où elle a été lue.
struct TaillePixel {
    double um = 0.0;     // micromètres par pixel
    std::string source;  // « TIFF », « ImageJ », « OME-XML », « PNG (pHYs) », « JPEG (JFIF) »
    friend bool operator==(const TaillePixel&, const TaillePixel&) = default;
};

// Micromètres par unité nommée (« micron », « µm », « µm » écrit en toutes lettres
// par ImageJ, « um », « nm », « mm », « cm », « m ») ; rien pour une unité inconnue.
std::optional<double> micrometres_par_unite(std::string_view unite);

// La taille (x, y en micromètres) quand elle est finie, positive, carrée à 1 % près et
// dans les bornes ; sinon rien, avec une ligne de journal qui dit pourquoi.
std::optional<TaillePixel> taille_pixel_valide(double x_um, double y_um, std::string_view source);

// Vrai pour une résolution d'écran par défaut (72 ou 96 points par pouce, ou leur
// équivalent par centimètre ou par mètre), qui n'est pas une échelle.
bool densite_ecran(double points_par_pouce);

// Champs utiles d'une description ImageJ (« ImageJ=1.x\nchannels=2\nunit=micron\n… »).
struct DescriptionImageJ {
    int canaux = 1;
    int images = 1;
    std::string unite;  // vide : non dite
};
// Rien quand le texte n'est pas une description ImageJ.
std::optional<DescriptionImageJ> lire_description_imagej(std::string_view texte);

// Champs utiles d'un document OME-XML (élément Pixels de la première Image).
struct DescriptionOme {
    int taille_c = 1;
    int taille_z = 1;
    int taille_t = 1;
    std::string ordre = "XYCZT";                        // DimensionOrder
    std::optional<double> taille_x_um, taille_y_um;     // PhysicalSizeX/Y convertis
    std::optional<int> bits_significatifs;              // SignificantBits
    std::vector<std::optional<std::uint32_t>> couleurs;  // Color de chaque Channel (RVBA)
    // Rang de la page qui porte le canal c (z = t = 0) selon l'ordre des dimensions.
    int page_du_canal(int c) const;
};
// Rien quand le texte n'est pas de l'OME-XML, ou qu'il est mal formé.
std::optional<DescriptionOme> lire_ome_xml(std::string_view texte);

// Correspondance des canaux : pour le bleu, le vert et le rouge, le numéro (à partir
// de 1) du canal qui les donne, 0 pour aucun.
using Correspondance = std::array<int, 3>;
// 1 → bleu (tissu), 2 → vert (marquage), 3 → rouge, selon le nombre de canaux.
Correspondance correspondance_par_defaut(int canaux);
// Celle que disent les couleurs déclarées (bleu, vert ou rouge purs, chacune une fois,
// au moins deux canaux) ; rien sinon.
std::optional<Correspondance> correspondance_des_couleurs(const std::vector<std::optional<std::uint32_t>>& couleurs);
// Vrai si chaque numéro est entre 0 et `canaux` et qu'au moins une couleur reçoit un canal.
bool correspondance_valide(const Correspondance& c, int canaux);
// « canal 1 → bleu, canal 2 → vert » (les couleurs sans canal ne sont pas dites).
std::string decrire_correspondance(const Correspondance& c);

// Couleurs des canaux d'après les tables de couleurs (LUT) qu'ImageJ range dans ses
// étiquettes privées : `donnees` est IJMetadata (en-tête « IJIJ », types et comptes, puis les
// blocs), `longueurs` IJMetadataByteCounts (l'en-tête, puis chaque bloc), les entiers de
// l'en-tête dans l'ordre d'octets du fichier. Chaque table (rouges, verts, bleus) donne la
// couleur de sa dernière entrée, la plus vive, en RVBA comme une couleur OME ; vide pour
// des métadonnées sans table ou abîmées.
std::vector<std::optional<std::uint32_t>> couleurs_luts_imagej(std::span<const unsigned char> donnees,
                                                               std::span<const std::uint32_t> longueurs,
                                                               bool grand_boutiste);

// Ce que l'en-tête d'un PNG dit de lui (blocs lus jusqu'aux données d'image).
struct EntetePng {
    int profondeur = 8;                        // bits par échantillon (IHDR)
    std::optional<int> bits_significatifs;     // sBIT, le plus grand des canaux
    std::optional<TaillePixel> taille_pixel;   // pHYs en pixels par mètre
};
std::optional<EntetePng> lire_entete_png(std::span<const unsigned char> octets);

// Taille du pixel d'un JPEG dont le segment JFIF donne une densité par centimètre.
std::optional<TaillePixel> taille_pixel_jpeg(std::span<const unsigned char> octets);

// Vrai quand les octets commencent comme un TIFF (« II*\0 » ou « MM\0* »).
bool est_tiff(std::span<const unsigned char> octets);

// Une page (répertoire) d'un TIFF.
struct PageTiff {
    std::uint32_t largeur = 0, hauteur = 0;
    int echantillons = 1;  // SamplesPerPixel
    int bits = 8;          // BitsPerSample
    int format = 1;        // SampleFormat : 1 entier non signé
    int photometrie = 1;   // 1 noir-est-zéro, 2 RVB, 3 palette…
    int plans = 1;         // PlanarConfig : 1 entrelacés, 2 séparés
    bool reduite = false;  // NewSubfileType : vignette d'une autre page
    bool tuilee = false;
};

// En-tête d'un TIFF : ses premières pages (au plus CANAUX_MAX + 2), et les étiquettes de
// la première qui servent à la taille du pixel et à la profondeur.
struct EnteteTiff {
    std::vector<PageTiff> pages;
    bool pages_tronquees = false;  // il y a plus de pages que celles lues
    std::string description;       // ImageDescription
    std::optional<double> resolution_x, resolution_y;
    int unite_resolution = 2;                // 1 aucune, 2 pouce, 3 centimètre
    std::optional<int> valeur_max;           // MaxSampleValue / SMaxSampleValue
    // Couleur de chaque canal d'après les tables de couleurs d'une hyperpile ImageJ.
    std::vector<std::optional<std::uint32_t>> couleurs_imagej;
};
std::optional<EnteteTiff> lire_entete_tiff(std::span<const unsigned char> octets);

// Taille du pixel d'après les étiquettes de résolution et, s'il y en a une, l'unité
// d'une description ImageJ.
std::optional<TaillePixel> taille_pixel_tiff(const EnteteTiff& entete, const std::optional<DescriptionImageJ>& imagej);

// Un plan (page, échantillon) d'un TIFF en bandes ou en tuiles, 8 ou 16 bits non signés,
// en une matrice à un canal (CV_8U ou CV_16U) ; vide si la page ne se lit pas ainsi
// (autre format, tuiles démesurées, données abîmées). La page doit mesurer
// largeur × hauteur (vérifiées avant) : sinon rien n'est alloué.
cv::Mat lire_plan_tiff(std::span<const unsigned char> octets, int page, int echantillon, std::uint32_t largeur,
                       std::uint32_t hauteur);

}  // namespace dalvexor
