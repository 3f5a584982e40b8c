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

namespace dalvexor {

// Extensions acceptées, comparées en minuscules.
inline constexpr std::array<std::string_view, 6> EXTENSIONS = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp"};
inline constexpr int TAILLE_MIN_PX = 16;
inline constexpr int MEGAPIXELS_MAX = 150;
inline constexpr int MEGAPIXELS_AVERTISSEMENT = 40;
// Taille décompressée maximale des membres image et masque d'une archive de projet.
inline constexpr std::uint64_t OCTETS_MAX_ARCHIVE = 1073741824;
inline constexpr std::array<unsigned char, 8> SIGNATURE_PNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Image refusée ; le message est montré tel quel à l'utilisateur.
class ErreurImage : public ErreurDalvexor {
public:
    explicit ErreurImage(const std::string& message);
};

// Image chargée (8 bits, 3 canaux bleu-vert-rouge ; 1 canal pour un masque)
// et avertissements qui n'empêchent pas l'analyse (au plus un).
struct ImageChargee {
    cv::Mat image;
    std::vector<std::string> avertissements;
};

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
