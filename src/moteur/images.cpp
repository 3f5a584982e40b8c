#include "moteur/images.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <new>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QImageReader>
#include <QSize>
#include <QString>

#include "base/chemin_utf8.h"
#include "base/fichier_natif.h"
#include "base/journal.h"
#include "base/nombres.h"

namespace fs = std::filesystem;

namespace dalvexor {

namespace {

const Journal& journal() {
    static const Journal j("dalvexor.images");
    return j;
}

std::string entre_guillemets(const std::string& nom) { return "\u00ab " + nom + " \u00bb"; }

// Sans décimale, arrondi au pair sur la valeur exacte.
std::string mpx_arrondis(double mpx) { return ecrire_fixe(mpx, 0); }

// Texte d'erreur du système sans son point final, le message en ajoute un.
std::string sans_point_final(std::string texte) {
    while (!texte.empty() && (texte.back() == '.' || texte.back() == ' ')) texte.pop_back();
    return texte;
}

ErreurImage erreur_lecture(const std::string& nom, const std::string& detail) {
    return ErreurImage("Impossible de lire " + entre_guillemets(nom) + " : " + sans_point_final(detail) + ".");
}

// Décode en traduisant chaque échec dans le message voulu : mémoire épuisée
// (std::bad_alloc, ou l'allocateur d'OpenCV à court) ou données invalides.
cv::Mat decoder_ou_refuser(const Decodeur& decodeur, const cv::Mat& octets, int drapeaux,
                           const std::string& message_corrompu, const std::string& message_memoire) {
    cv::Mat image;
    try {
        image = decodeur ? decodeur(octets, drapeaux) : cv::imdecode(octets, drapeaux);
    } catch (const std::bad_alloc&) {
        throw ErreurImage(message_memoire);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw ErreurImage(message_memoire);
        journal().debug("D\u00e9codage impossible : %s", e.what());
        throw ErreurImage(message_corrompu);
    }
    if (image.empty()) throw ErreurImage(message_corrompu);
    return image;
}

// Vue OpenCV (sans copie) d'un tampon d'octets ; imdecode attend une ligne d'au plus INT_MAX octets.
std::optional<cv::Mat> tampon_opencv(std::span<const unsigned char> octets) {
    if (octets.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    return cv::Mat(1, static_cast<int>(octets.size()), CV_8UC1, const_cast<unsigned char*>(octets.data()));
}

// Lit tout le fichier déjà ouvert, depuis son début, dans une matrice d'une ligne
// (allouée comme les images : un gros fichier ne coûte pas des milliers de défauts de page).
cv::Mat lire_fichier(QFile& fichier, std::uintmax_t taille, const std::string& nom,
                     const std::string& message_memoire) {
    if (!fichier.seek(0)) throw erreur_lecture(nom, fichier.errorString().toStdString());
    if (taille > static_cast<std::uintmax_t>(INT_MAX)) throw ErreurImage(message_memoire);
    cv::Mat octets;
    try {
        octets.create(1, static_cast<int>(taille), CV_8UC1);
    } catch (const std::bad_alloc&) {
        throw ErreurImage(message_memoire);
    } catch (const cv::Exception&) {
        throw ErreurImage(message_memoire);
    }
    const qint64 lus = fichier.read(reinterpret_cast<char*>(octets.data), static_cast<qint64>(taille));
    if (lus < 0) throw erreur_lecture(nom, fichier.errorString().toStdString());
    return lus == 0 ? cv::Mat() : octets.colRange(0, static_cast<int>(lus));
}

std::uint32_t grand_boutiste(std::span<const unsigned char> octets, std::size_t position) {
    return (std::uint32_t{octets[position]} << 24) | (std::uint32_t{octets[position + 1]} << 16) |
           (std::uint32_t{octets[position + 2]} << 8) | std::uint32_t{octets[position + 3]};
}

std::uint32_t petit_boutiste(std::span<const unsigned char> octets, std::size_t position, std::size_t taille) {
    std::uint32_t n = 0;
    for (std::size_t i = taille; i-- > 0;) n = (n << 8) | std::uint32_t{octets[position + i]};
    return n;
}

}  // namespace

ErreurImage::ErreurImage(const std::string& message) : ErreurDalvexor("ErreurImage", message) {}

bool extension_acceptee(const fs::path& chemin) {
    const std::string nom = chemin_affichable(chemin.filename());
    const auto point = nom.rfind('.');
    if (point == std::string::npos) return false;
    std::string extension = nom.substr(point);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
}

std::vector<fs::path> lister_images_dossier(const fs::path& dossier) {
    std::vector<fs::path> images;
    for (const fs::directory_entry& entree : fs::directory_iterator(dossier)) {
        std::error_code ec;
        if (!entree.is_directory(ec) && extension_acceptee(entree.path())) images.push_back(entree.path());
    }
    // Ordre des points de code : celui des octets UTF-8.
    std::sort(images.begin(), images.end(),
              [](const fs::path& a, const fs::path& b) { return chemin_vers_utf8(a) < chemin_vers_utf8(b); });
    return images;
}

std::vector<std::string> _verifier_dimensions(std::int64_t largeur, std::int64_t hauteur) {
    const std::string taille = std::to_string(largeur) + " \u00d7 " + std::to_string(hauteur) + " px";
    if (largeur < TAILLE_MIN_PX || hauteur < TAILLE_MIN_PX) {
        const std::string min = std::to_string(TAILLE_MIN_PX);
        throw ErreurImage("L'image est trop petite (" + taille + ") : le minimum est " + min + " \u00d7 " + min +
                          " px.");
    }
    const double mpx = static_cast<double>(largeur) * static_cast<double>(hauteur) / 1'000'000.0;
    if (mpx > MEGAPIXELS_MAX) {
        throw ErreurImage("L'image est trop grande (" + taille + ", " + mpx_arrondis(mpx) +
                          " Mpx) : la limite est de " + std::to_string(MEGAPIXELS_MAX) +
                          " Mpx. R\u00e9duisez-la ou d\u00e9coupez-la avant l'import.");
    }
    if (mpx > MEGAPIXELS_AVERTISSEMENT) {
        return {"Image tr\u00e8s grande (" + mpx_arrondis(mpx) +
                " Mpx) : l'analyse sera plus lente et consommera beaucoup de m\u00e9moire."};
    }
    return {};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions_png(std::span<const unsigned char> octets) {
    if (octets.size() < 24) return std::nullopt;
    if (!std::equal(SIGNATURE_PNG.begin(), SIGNATURE_PNG.end(), octets.begin())) return std::nullopt;
    if (!(octets[12] == 'I' && octets[13] == 'H' && octets[14] == 'D' && octets[15] == 'R')) return std::nullopt;
    return std::make_pair(grand_boutiste(octets, 16), grand_boutiste(octets, 20));
}

std::optional<std::pair<std::int64_t, std::int64_t>> dimensions_bmp(std::span<const unsigned char> octets) {
    // En-tête de fichier (14 octets) puis taille de l'en-tête d'image : 12 pour l'ancien
    // format (dimensions sur 16 bits), au moins 40 pour les suivants (32 bits signés).
    if (octets.size() < 26 || octets[0] != 'B' || octets[1] != 'M') return std::nullopt;
    const std::uint32_t taille_entete = petit_boutiste(octets, 14, 4);
    if (taille_entete == 12) return std::make_pair(std::int64_t{petit_boutiste(octets, 18, 2)},
                                                   std::int64_t{petit_boutiste(octets, 20, 2)});
    if (taille_entete < 40) return std::nullopt;
    const auto signe = [](std::uint32_t n) { return static_cast<std::int64_t>(static_cast<std::int32_t>(n)); };
    // Une hauteur négative décrit une image rangée de haut en bas.
    const std::int64_t largeur = signe(petit_boutiste(octets, 18, 4));
    const std::int64_t hauteur = signe(petit_boutiste(octets, 22, 4));
    return std::make_pair(largeur < 0 ? -largeur : largeur, hauteur < 0 ? -hauteur : hauteur);
}

ImageChargee charger_image(const fs::path& chemin, const Decodeur& decodeur) {
    const std::string nom_brut = chemin_affichable(chemin.filename());
    const std::string nom = entre_guillemets(nom_brut);
    std::error_code ec;
    if (!fs::is_regular_file(chemin, ec)) throw ErreurImage("Le fichier " + nom + " est introuvable.");
    if (!extension_acceptee(chemin)) {
        throw ErreurImage("Le format de " + nom +
                          " n'est pas pris en charge. Formats accept\u00e9s : PNG, JPEG, TIFF, BMP.");
    }
    const std::uintmax_t taille = fs::file_size(chemin, ec);
    if (ec) throw erreur_lecture(nom_brut, ec.message());
    if (taille == 0) throw ErreurImage("Le fichier " + nom + " est vide (0 octet).");

    const std::string message_memoire = "M\u00e9moire insuffisante pour ouvrir " + nom + " : image trop grande.";
    const std::string message_corrompu =
        "Le fichier " + nom + " est corrompu ou n'est pas une image valide.";

    // Ouvert par son chemin natif : un nom qui n'est pas de l'UTF-8 s'ouvre aussi.
    const FichierNatif flux = ouvrir_en_lecture(chemin, ec);
    if (!flux) throw erreur_lecture(nom_brut, ec.message());
    QFile fichier;
    if (!fichier.open(flux.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        throw erreur_lecture(nom_brut, fichier.errorString().toStdString());
    }

    // Taille lue dans l'en-tête, sans décoder les pixels ni appliquer l'orientation EXIF.
    QImageReader lecteur(&fichier);
    lecteur.setAutoTransform(false);
    const QSize taille_entete = lecteur.size();
    std::vector<std::string> avertissements;
    if (taille_entete.isValid()) avertissements = _verifier_dimensions(taille_entete.width(), taille_entete.height());

    const cv::Mat tampon = lire_fichier(fichier, taille, nom_brut, message_memoire);
    if (tampon.empty()) throw ErreurImage(message_corrompu);
    // Qt refuse l'en-tête d'un BMP démesuré ; ses dimensions sont lues ici, avant tout décodage.
    if (!taille_entete.isValid()) {
        const std::span<const unsigned char> octets(tampon.data, tampon.total());
        if (const auto bmp = dimensions_bmp(octets)) avertissements = _verifier_dimensions(bmp->first, bmp->second);
    }
    ImageChargee resultat;
    resultat.image = decoder_ou_refuser(decodeur, tampon, cv::IMREAD_COLOR, message_corrompu, message_memoire);
    if (!taille_entete.isValid()) avertissements = _verifier_dimensions(resultat.image.cols, resultat.image.rows);
    resultat.avertissements = std::move(avertissements);
    return resultat;
}

ImageChargee decoder_octets(std::span<const unsigned char> octets, bool couleur, const Decodeur& decodeur) {
    if (octets.empty()) throw ErreurImage("L'image contenue dans le fichier est vide.");
    const std::string message_memoire = "M\u00e9moire insuffisante pour d\u00e9coder l'image.";
    const auto entete = dimensions_png(octets);
    ImageChargee resultat;
    if (entete && couleur) {
        resultat.avertissements = _verifier_dimensions(entete->first, entete->second);
    } else if (entete) {
        const auto pixels = std::uint64_t{entete->first} * std::uint64_t{entete->second};
        if (pixels > std::uint64_t{MEGAPIXELS_MAX} * 1'000'000u) {
            throw ErreurImage("Le masque contenu dans le fichier est anormalement grand.");
        }
    }
    const auto tampon = tampon_opencv(octets);
    if (!tampon) throw ErreurImage(message_memoire);
    resultat.image = decoder_ou_refuser(decodeur, *tampon, couleur ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE,
                                        "L'image contenue dans le fichier est corrompue.", message_memoire);
    if (couleur && !entete) resultat.avertissements = _verifier_dimensions(resultat.image.cols, resultat.image.rows);
    return resultat;
}

}  // namespace dalvexor
