#pragma once
// Lecture des images analysées, depuis un fichier ou depuis les octets d'une
// archive de projet, avec les refus rédigés pour l'utilisateur : fichier
// absent, illisible, vide, de format non pris en charge, corrompu, trop petit
// ou trop grand. La taille est lue dans l'en-tête avant tout décodage quand
// c'est possible, pour refuser une image énorme sans l'allouer.
//
// Fonctions sans état, utilisables depuis plusieurs threads à la fois.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "moteur/metadonnees_image.h"

namespace dalvexor {

// Extensions acceptées, comparées en minuscules.
inline constexpr std::array<std::string_view, 6> EXTENSIONS = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp"};
inline constexpr int TAILLE_MIN_PX = 16;
inline constexpr int MEGAPIXELS_MAX = 150;
inline constexpr int MEGAPIXELS_AVERTISSEMENT = 40;
// Taille décompressée maximale des membres image et masque d'une archive de projet.
inline constexpr std::uint64_t OCTETS_MAX_ARCHIVE = 1073741824;
// Une image dont aucune valeur ne dépasse SEUIL_IMAGE_NOIRE, ou dont les valeurs tiennent
// dans SEUIL_IMAGE_UNIFORME + 1 niveaux, est signalée : l'analyse n'y trouverait rien.
inline constexpr int SEUIL_IMAGE_NOIRE = 10;
inline constexpr int SEUIL_IMAGE_UNIFORME = 2;
inline constexpr std::array<unsigned char, 8> SIGNATURE_PNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Image refusée ; le message est montré tel quel à l'utilisateur.
class ErreurImage : public ErreurDalvexor {
public:
    explicit ErreurImage(const std::string& message);
};

// Ce que la lecture d'un fichier a fait de ses pixels, et ce qu'il disait de lui.
struct InfosImage {
    int profondeur = 8;                       // bits par échantillon du fichier
    int bits_utiles = 8;                      // bits porteurs gardés (10, 12 ou 14 sous 16 bits)
    bool bits_du_fichier = false;             // bits utiles dits par le fichier plutôt que déduits
    int canaux = 0;                           // canaux composés (2 à 4) ; 0 : image ordinaire
    Correspondance correspondance{0, 0, 0};   // canal de chaque couleur, quand canaux ≥ 2
    std::optional<TaillePixel> taille_pixel;  // lue dans le fichier
    std::vector<cv::Mat> plans;               // canaux ramenés sur 8 bits, pour recomposer
    // Image arrivée noire ou uniforme : l'analyse n'y trouverait rien (texte pour
    // l'utilisateur, montré à part des avertissements de taille).
    std::optional<std::string> alerte_contenu;
};

// Image chargée (8 bits, 3 canaux bleu-vert-rouge ; 1 canal pour un masque),
// avertissements qui n'empêchent pas l'analyse, et ce que la lecture a fait du fichier.
struct ImageChargee {
    cv::Mat image;
    std::vector<std::string> avertissements;
    InfosImage infos;
};

// Choix de lecture donnés par qui ouvre l'image.
struct OptionsLecture {
    std::optional<Correspondance> correspondance;  // canaux d'un fichier à plusieurs canaux
};

// « Image 12 bits ramenée sur 8 bits » pour un fichier 16 bits ; rien pour 8 bits.
std::optional<std::string> message_profondeur(const InfosImage& infos);
// Ce que la lecture a fait, pour la provenance : profondeur et canaux (vide pour une
// image ordinaire de 8 bits).
std::string decrire_lecture(const InfosImage& infos);
// Image bleu-vert-rouge composée de plans 8 bits selon la correspondance (un canal 0 est noir).
cv::Mat composer_canaux(const std::vector<cv::Mat>& plans, const Correspondance& correspondance);
// Plan 16 bits ramené sur 8 en gardant les `bits` de poids faible porteurs : v >> (bits − 8),
// saturé à 255.
cv::Mat ramener_sur_8_bits(const cv::Mat& plan16, int bits);
// Bits porteurs d'un plan 16 bits d'après sa plus grande valeur : 10, 12, 14 ou 16.
int bits_utiles_deduits(double valeur_max);

// Décodeur d'octets encodés (cv::imdecode par défaut) ; remplaçable pour les essais.
using Decodeur = std::function<cv::Mat(const cv::Mat& octets, int drapeaux)>;

// Vrai si l'extension du fichier (en minuscules) figure dans EXTENSIONS.
bool extension_acceptee(const std::filesystem::path& chemin);

// Images d'un dossier, sans descendre dans les sous-dossiers : chemins complets
// dont l'extension est acceptée, triés dans l'ordre des caractères (majuscules
// avant minuscules). Lève std::filesystem::filesystem_error si le dossier ne
// peut pas être lu.
std::vector<std::filesystem::path> lister_images_dossier(const std::filesystem::path& dossier);

// Charge un fichier image ordinaire, ouvert par son chemin natif (les messages
// le nomment en UTF-8 valide) ; lève ErreurImage.
ImageChargee charger_image(const std::filesystem::path& chemin, const Decodeur& decodeur = {});
ImageChargee charger_image(const std::filesystem::path& chemin, const OptionsLecture& options,
                           const Decodeur& decodeur = {});

// Décode des octets en mémoire : image couleur, ou masque à un canal si `couleur` est faux.
// Lève ErreurImage.
ImageChargee decoder_octets(std::span<const unsigned char> octets, bool couleur = true,
                            const Decodeur& decodeur = {});

// (largeur, hauteur) lues dans l'en-tête IHDR, ou rien si les octets ne sont pas un PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions_png(std::span<const unsigned char> octets);

// (largeur, hauteur) lues dans l'en-tête d'un BMP (valeurs absolues), ou rien si
// les octets ne sont pas un BMP ; sert quand Qt refuse l'en-tête (taille démesurée).
std::optional<std::pair<std::int64_t, std::int64_t>> dimensions_bmp(std::span<const unsigned char> octets);

// Avertissements pour une taille d'image, ou ErreurImage si elle est refusée.
std::vector<std::string> _verifier_dimensions(std::int64_t largeur, std::int64_t hauteur);

}  // namespace dalvexor
