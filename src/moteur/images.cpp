/*
 * Turns an image file, or bytes already in memory, into an 8-bit blue-green-red matrix or a
 * one-channel mask, along with size warnings and a record of what was done to the samples.
 * charger_image applies the cheap refusals first, reads the file into a single matrix row, then
 * passes it to lire_pixels, which reads TIFF, PNG or JPEG metadata before choosing between
 * composing separate channels, reducing 16-bit samples and OpenCV's plain colour decode.
 * decoder_octets is the shorter path: it reads no metadata beyond the PNG size and leaves infos at
 * its defaults. Refusals travel as ErreurImage, and helpers receive the ready-made message texts
 * so that each failure is worded with the file's name.
 */
#include "moteur/images.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <new>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

std::string entre_guillemets(const std::string& nom) { return "« " + nom + " »"; }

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
        // An empty std::function tests false, so the default argument {} selects cv::imdecode.
        image = decodeur ? decodeur(octets, drapeaux) : cv::imdecode(octets, drapeaux);
    } catch (const std::bad_alloc&) {
        throw ErreurImage(message_memoire);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw ErreurImage(message_memoire);
        journal().debug("Décodage impossible : %s", e.what());
        throw ErreurImage(message_corrompu);
    }
    // cv::imdecode reports data it cannot decode by returning an empty matrix, not by throwing, so
    // this test is what turns such input into a refusal.
    if (image.empty()) throw ErreurImage(message_corrompu);
    return image;
}

// Vue OpenCV (sans copie) d'un tampon d'octets ; imdecode attend une ligne d'au plus INT_MAX octets.
std::optional<cv::Mat> tampon_opencv(std::span<const unsigned char> octets) {
    if (octets.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // The matrix does not own these bytes, so the caller's buffer must outlive it. The const_cast
    // is there only because the cv::Mat constructor takes a non-const pointer; the buffer must not
    // be written through this view.
    return cv::Mat(1, static_cast<int>(octets.size()), CV_8UC1, const_cast<unsigned char*>(octets.data()));
}

// Lit tout le fichier déjà ouvert, depuis son début, dans une matrice d'une ligne
// (allouée comme les images : un gros fichier ne coûte pas des milliers de défauts de page).
cv::Mat lire_fichier(QFile& fichier, std::uintmax_t taille, const std::string& nom,
                     const std::string& message_memoire) {
    // The QImageReader in charger_image has already moved the position of this same QFile while
    // reading the header; without the rewind the first bytes would be missing.
    if (!fichier.seek(0)) throw erreur_lecture(nom, fichier.errorString().toStdString());
    // Matrix widths are int, so a larger size has to be refused before the cast below, which would
    // otherwise give a wrong width.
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
    // Fewer bytes than expected can arrive if the file shrank after its size was taken. colRange
    // keeps only the bytes really read, so the uninitialised tail is never decoded, and it shares
    // the allocation without copying. Zero bytes gives an empty matrix, which charger_image
    // refuses as corrupt.
    return lus == 0 ? cv::Mat() : octets.colRange(0, static_cast<int>(lus));
}

// Does no bounds check: the caller must ensure that position + 3 is inside the span. Widening each
// byte to 32 bits before shifting avoids moving a high byte into the sign bit of an int. Bytes 00
// 00 01 00 give 256.
std::uint32_t grand_boutiste(std::span<const unsigned char> octets, std::size_t position) {
    return (std::uint32_t{octets[position]} << 24) | (std::uint32_t{octets[position + 1]} << 16) |
           (std::uint32_t{octets[position + 2]} << 8) | std::uint32_t{octets[position + 3]};
}

// Walks from the last byte down to the first, so the most significant one enters first: bytes 10
// 01 (hexadecimal) with taille 2 give 0x01, then 0x0110, which is 272. The caller guarantees the
// bounds, and taille must not exceed 4 or the upper bytes are shifted out.
std::uint32_t petit_boutiste(std::span<const unsigned char> octets, std::size_t position, std::size_t taille) {
    std::uint32_t n = 0;
    for (std::size_t i = taille; i-- > 0;) n = (n << 8) | std::uint32_t{octets[position + i]};
    return n;
}

// Bits porteurs dits par le fichier, s'ils sont vraisemblables pour du 16 bits et que
// les valeurs les respectent ; sinon déduits du maximum (une description qui ment est
// ignorée, avec une ligne de journal).
int choisir_bits(std::optional<int> du_fichier, double valeur_max, bool& du_fichier_retenu) {
    // Cleared first so that both returns of the deduced value leave the flag false.
    du_fichier_retenu = false;
    const int deduits = bits_utiles_deduits(valeur_max);
    if (!du_fichier) return deduits;
    // ldexp(1, n) − 1 is the largest value n bits can hold. With 12 announced the limit is 4095,
    // so a maximum of 5000 contradicts the file and the deduction gives 14 instead.
    if (*du_fichier < 8 || *du_fichier > 16 || valeur_max > std::ldexp(1.0, *du_fichier) - 1) {
        journal().info("Profondeur annoncée par le fichier ignorée (%d bits, maximum %s)", *du_fichier,
                       ecrire_fixe(valeur_max, 0).c_str());
        return deduits;
    }
    du_fichier_retenu = true;
    return *du_fichier;
}

double maximum(const cv::Mat& m) {
    double max = 0;
    // reshape(1) presents interleaved channels as one wide channel without copying, so a single
    // maximum covers them all.
    cv::minMaxLoc(m.reshape(1), nullptr, &max);
    return max;
}

// Plan d'un canal (8 ou 16 bits) ramené sur 8 bits selon sa profondeur propre.
cv::Mat plan_sur_8_bits(const cv::Mat& plan, std::optional<int> bits_fichier, InfosImage& infos) {
    // An 8-bit plane is returned as it is, sharing its pixels, and infos is left untouched.
    if (plan.depth() == CV_8U) return plan;
    // Must be read before profondeur becomes 16 on the next line: it tells the first 16-bit plane
    // from the later ones.
    const bool premier = infos.profondeur <= 8;
    infos.profondeur = 16;
    bool du_fichier = false;
    const int bits = choisir_bits(bits_fichier, maximum(plan), du_fichier);
    // Each plane is scaled by its own depth, but infos keeps the widest: planes of 10 then 12 bits
    // are recorded as 12.
    infos.bits_utiles = premier ? bits : std::max(infos.bits_utiles, bits);
    infos.bits_du_fichier = infos.bits_du_fichier || du_fichier;
    if (bits >= 16) {
        cv::Mat huit;
        // convertTo rounds and saturates, where a shift would truncate: 511 / 256 becomes 2 rather
        // than 1, and 65535 / 256 rounds to 256, then is held at 255.
        plan.convertTo(huit, CV_8U, 1.0 / 256.0);
        return huit;
    }
    return ramener_sur_8_bits(plan, bits);
}

// Plans (page, échantillon) des canaux d'un TIFF qui n'est pas une image RVB : pages
// séparées, échantillons entrelacés ou plans séparés, hyperpile ImageJ, OME-TIFF. Vide
// pour une image ordinaire ; le nombre de canaux, s'il y en a plus de 1.
struct CanauxTiff {
    int nombre = 1;
    std::vector<std::pair<int, int>> plans;
};

// The sources are tried in order of precedence: OME description, ImageJ description, several
// samples in a page that is not colour, then identical single-sample pages. The first branch that
// matches decides, and a result with no plans means the file is to be decoded as an ordinary
// image.
CanauxTiff canaux_tiff(const EnteteTiff& e, const std::optional<DescriptionImageJ>& imagej,
                       const std::optional<DescriptionOme>& ome) {
    CanauxTiff c;
    if (e.pages.empty()) return c;
    const PageTiff& p0 = e.pages.front();
    // In the TIFF PhotometricInterpretation tag, 2 is RGB, 3 a palette and 6 YCbCr. Several
    // samples in such a page are colour components, not independent channels.
    const bool couleur = p0.photometrie == 2 || p0.photometrie == 3 || p0.photometrie == 6;
    if (ome && ome->taille_c >= 2) {
        c.nombre = ome->taille_c;
        // If the first page holds as many samples as there are declared channels, channel i is
        // sample i of page 0. Otherwise it is sample 0 of the page named by the OME description.
        for (int i = 0; i < c.nombre; ++i)
            c.plans.emplace_back(p0.echantillons == c.nombre ? 0 : ome->page_du_canal(i),
                                 p0.echantillons == c.nombre ? i : 0);
    } else if (imagej && imagej->canaux >= 2) {
        c.nombre = imagej->canaux;
        for (int i = 0; i < c.nombre; ++i) c.plans.emplace_back(i, 0);
    } else if (p0.echantillons >= 2 && !couleur) {
        c.nombre = p0.echantillons;
        for (int i = 0; i < c.nombre; ++i) c.plans.emplace_back(0, i);
    } else if (!ome && !imagej && !couleur && p0.echantillons == 1) {
        // Pages de même taille sans vignette : un canal par page.
        const bool pareilles = std::all_of(e.pages.begin(), e.pages.end(), [&](const PageTiff& p) {
            // A single reduced page, or one of another size or sample count, rules out the whole
            // set: the file is then not treated as one channel per page.
            return !p.reduite && p.largeur == p0.largeur && p.hauteur == p0.hauteur && p.echantillons == 1;
        });
        if (pareilles && e.pages.size() >= 2) {
            // When the page list was cut short the real count is unknown. CANAUX_MAX + 3 is a
            // marker just above the largest count that lire_pixels prints exactly, so its message
            // says "plus de". These plans may point past the listed pages, but they are not read
            // because lire_pixels refuses the file first.
            c.nombre = e.pages_tronquees ? CANAUX_MAX + 3 : static_cast<int>(e.pages.size());
            for (int i = 0; i < c.nombre; ++i) c.plans.emplace_back(i, 0);
        }
    }
    if (c.nombre < 2) c.plans.clear();
    return c;
}

// Avertissement pour une image qui arrive noire ou uniforme, que l'analyse mesurerait à 0 %.
std::optional<std::string> avertissement_image_vide(const cv::Mat& image) {
    // Quelques centaines de lignes suffisent à voir une image noire ou uniforme.
    double min = 255, max = 0;
    // The floor of 1 keeps the loop advancing when there are fewer than 256 rows. An image of 4000
    // rows gets a step of 15, so 267 rows are examined.
    const int pas = std::max(1, image.rows / 256);
    for (int y = 0; y < image.rows; y += pas) {
        double a = 0, b = 0;
        cv::minMaxLoc(image.row(y).reshape(1), &a, &b);
        min = std::min(min, a);
        max = std::max(max, b);
    }
    const std::string plage = "valeurs de " + ecrire_fixe(min, 0) + " à " + ecrire_fixe(max, 0) + " sur 255";
    // Tested before uniformity, so an entirely black image, which is also uniform, gets the more
    // precise message.
    if (max <= SEUIL_IMAGE_NOIRE)
        return "L'image paraît presque noire (" + plage +
               ") : l'analyse ne trouvera sans doute rien. Vérifiez la profondeur ou les canaux du fichier.";
    // A range of 120 to 122 triggers the warning; 120 to 123 does not.
    if (max - min <= SEUIL_IMAGE_UNIFORME)
        return "L'image paraît uniforme (" + plage +
               ") : l'analyse ne trouvera sans doute rien. Vérifiez la profondeur ou les canaux du fichier.";
    return std::nullopt;
}

// Décodage d'un fichier entier : profondeur, canaux et taille du pixel lus dans le fichier
// quand il les donne, sinon exactement le décodage couleur d'OpenCV.
ImageChargee lire_pixels(std::span<const unsigned char> octets, const cv::Mat& tampon, const OptionsLecture& options,
                         const Decodeur& decodeur, const std::string& nom, const std::string& message_corrompu,
                         const std::string& message_memoire) {
    ImageChargee r;
    std::optional<int> bits_fichier;
    bool seize_bits = false;
    if (const std::optional<EnteteTiff> tiff = lire_entete_tiff(octets)) {
        const auto imagej = lire_description_imagej(tiff->description);
        const auto ome = lire_ome_xml(tiff->description);
        // The OME pixel size is used only when both axes are present; with just one, the size
        // comes from the TIFF tags and the ImageJ description.
        if (ome && ome->taille_x_um && ome->taille_y_um)
            r.infos.taille_pixel = taille_pixel_valide(*ome->taille_x_um, *ome->taille_y_um, "OME-XML");
        else r.infos.taille_pixel = taille_pixel_tiff(*tiff, imagej);
        if (ome) bits_fichier = ome->bits_significatifs;
        // Converts a declared maximum value into a bit count: 4095 gives log2(4096) = 12, and 3000
        // rounds up to 12 as well. Values up to 255, or 65535 and above, leave bits_fichier empty,
        // so the depth is deduced from the pixels.
        if (!bits_fichier && tiff->valeur_max && *tiff->valeur_max > 255 && *tiff->valeur_max < 65535)
            bits_fichier = static_cast<int>(std::ceil(std::log2(*tiff->valeur_max + 1.0)));
        const CanauxTiff canaux = canaux_tiff(*tiff, imagej, ome);
        // Too many channels is a refusal, not a reason to fall back to the ordinary decode.
        if (canaux.nombre > CANAUX_MAX) {
            throw ErreurImage("L'image " + nom + " compte " +
                              (canaux.nombre > CANAUX_MAX + 2 ? std::string("plus de ") + std::to_string(CANAUX_MAX + 2)
                                                              : std::to_string(canaux.nombre)) +
                              " canaux : Dalvexor en compose au plus " + std::to_string(CANAUX_MAX) +
                              " (bleu, vert, rouge). Gardez au plus " + std::to_string(CANAUX_MAX) +
                              " canaux avant l'import.");
        }
        if (canaux.nombre >= 2) {
            const PageTiff& p0 = tiff->pages.front();
            // Called only for its exception; the returned warnings are dropped because
            // charger_image gathers its own.
            _verifier_dimensions(p0.largeur, p0.hauteur);  // avant toute allocation
            std::vector<cv::Mat> plans;
            try {
                for (const auto& [page, echantillon] : canaux.plans) {
                    cv::Mat plan = lire_plan_tiff(octets, page, echantillon, p0.largeur, p0.hauteur);
                    // One unreadable plane ends the loop. The size comparison after it then fails
                    // and the file falls back to the ordinary decode, so a partial set of channels
                    // is never composed.
                    if (plan.empty()) break;
                    plans.push_back(plan_sur_8_bits(plan, bits_fichier, r.infos));
                }
            } catch (const std::bad_alloc&) {
                throw ErreurImage(message_memoire);
            } catch (const cv::Exception&) {
                throw ErreurImage(message_memoire);
            }
            if (plans.size() == canaux.plans.size()) {
                r.infos.canaux = canaux.nombre;
                // The mapping is settled from weakest to strongest: the default for this number of
                // channels, then the colours given by the file if they yield a mapping, then the
                // caller's choice. A caller's mapping that is invalid for this channel count is
                // silently ignored.
                Correspondance c = correspondance_par_defaut(canaux.nombre);
                if (ome) c = correspondance_des_couleurs(ome->couleurs).value_or(c);
                else if (imagej) c = correspondance_des_couleurs(tiff->couleurs_imagej).value_or(c);
                if (options.correspondance && correspondance_valide(*options.correspondance, canaux.nombre))
                    c = *options.correspondance;
                r.infos.correspondance = c;
                r.image = composer_canaux(plans, c);
                // The planes are kept so the colours can be recomposed without reading the file
                // again. The move has to come after composer_canaux, which still reads them.
                r.infos.plans = std::move(plans);
                return r;
            }
            journal().info("Canaux annoncés illisibles (%d) : l'image est lue comme une image ordinaire",
                           canaux.nombre);
            const std::optional<TaillePixel> taille = r.infos.taille_pixel;
            // plan_sur_8_bits may already have recorded a depth for planes that are now abandoned,
            // so infos starts afresh. The pixel size is carried over because it describes the
            // file, however its pixels are decoded.
            r.infos = InfosImage{};
            r.infos.taille_pixel = taille;
        }
        seize_bits = tiff->pages.front().bits == 16;
    } else if (const std::optional<EntetePng> png = lire_entete_png(octets)) {
        r.infos.taille_pixel = png->taille_pixel;
        bits_fichier = png->bits_significatifs;
        seize_bits = png->profondeur == 16;
    } else {
        // Reached by whatever is neither TIFF nor PNG, BMP files included.
        r.infos.taille_pixel = taille_pixel_jpeg(octets);
    }
    if (seize_bits) {
        // IMREAD_COLOR alone would reduce the samples to 8 bits inside OpenCV, which would lose
        // the low bits of a 10- or 12-bit image. These flags keep the original depth so the
        // reduction can follow the useful bits.
        const cv::Mat brute = decoder_ou_refuser(decodeur, tampon, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR,
                                                 message_corrompu, message_memoire);
        if (brute.depth() == CV_16U) {
            bool du_fichier = false;
            const int bits = choisir_bits(bits_fichier, maximum(brute), du_fichier);
            r.infos.profondeur = 16;
            r.infos.bits_utiles = bits;
            r.infos.bits_du_fichier = du_fichier;
            // With all 16 bits in use, this raw decode served only to measure the maximum: the
            // pixels come from the colour decode at the end, while the depth recorded in infos
            // stands.
            if (bits < 16) {
                const cv::Mat huit = ramener_sur_8_bits(brute, bits);
                // The result must have three channels: grey is copied into each colour, and the
                // fourth channel of a four-channel image is dropped.
                if (huit.channels() == 1) cv::cvtColor(huit, r.image, cv::COLOR_GRAY2BGR);
                else if (huit.channels() == 4) cv::cvtColor(huit, r.image, cv::COLOR_BGRA2BGR);
                else r.image = huit;
                return r;
            }
        }
    }
    r.image = decoder_ou_refuser(decodeur, tampon, cv::IMREAD_COLOR, message_corrompu, message_memoire);
    return r;
}

}  // namespace

std::optional<std::string> message_profondeur(const InfosImage& infos) {
    // The file's depth decides whether there is a message, while its text gives the useful bits,
    // which can be fewer.
    if (infos.profondeur <= 8) return std::nullopt;
    return "Image " + std::to_string(infos.bits_utiles) + " bits ramenée sur 8 bits";
}

// Joins the two parts with a semicolon only when both exist. A 16-bit file with three channels
// starts "16 bits (12 utiles, déduits du maximum) ramenés sur 8 ; 3 canaux : ".
std::string decrire_lecture(const InfosImage& infos) {
    std::string texte;
    if (infos.profondeur > 8) {
        texte = std::to_string(infos.profondeur) + " bits (" + std::to_string(infos.bits_utiles) + " utiles, " +
                (infos.bits_du_fichier ? "dits par le fichier" : "déduits du maximum") +
                ") ramenés sur 8";
    }
    if (infos.canaux >= 2) {
        if (!texte.empty()) texte += " ; ";
        texte += std::to_string(infos.canaux) + " canaux : " + decrire_correspondance(infos.correspondance);
    }
    return texte;
}

cv::Mat composer_canaux(const std::vector<cv::Mat>& plans, const Correspondance& correspondance) {
    if (plans.empty()) return {};
    const cv::Mat noir = cv::Mat::zeros(plans.front().size(), CV_8UC1);
    std::vector<cv::Mat> bvr;
    // Channel numbers start at 1 and are taken in blue, green, red order. With {2, 1, 0}, blue
    // comes from plans[1], green from plans[0] and red is black. A number beyond the last plane
    // also gives black, and a plane may serve several colours.
    for (int n : correspondance)
        bvr.push_back(n >= 1 && static_cast<std::size_t>(n) <= plans.size() ? plans[static_cast<std::size_t>(n - 1)]
                                                                              : noir);
    cv::Mat image;
    cv::merge(bvr, image);
    return image;
}

cv::Mat ramener_sur_8_bits(const cv::Mat& plan16, int bits) {
    CV_Assert(plan16.depth() == CV_16U);
    // The clamp keeps the shift between 0 and 8, whatever bits holds.
    const int decalage = std::clamp(bits, 8, 16) - 8;
    cv::Mat huit(plan16.size(), CV_MAKETYPE(CV_8U, plan16.channels()));
    // Counts samples, not pixels, so interleaved channels go through the same loop.
    const int n = plan16.cols * plan16.channels();
    for (int y = 0; y < plan16.rows; ++y) {
        const auto* src = plan16.ptr<std::uint16_t>(y);
        unsigned char* dst = huit.ptr(y);
        // With 12 bits the shift is 4: 4095 becomes 255, and 5000, which exceeds 12 bits, becomes
        // 312 and is held at 255 instead of wrapping round to 56.
        for (int x = 0; x < n; ++x) dst[x] = static_cast<unsigned char>(std::min(255, src[x] >> decalage));
    }
    return huit;
}

// Each threshold is the largest value of its depth, 2^n − 1. The answer is never below 10, so a
// 16-bit plane whose maximum is 200 is shifted by 2 and that value becomes 50.
int bits_utiles_deduits(double valeur_max) {
    if (valeur_max <= 1023) return 10;
    if (valeur_max <= 4095) return 12;
    if (valeur_max <= 16383) return 14;
    return 16;
}

ErreurImage::ErreurImage(const std::string& message) : ErreurDalvexor("ErreurImage", message) {}

bool extension_acceptee(const fs::path& chemin) {
    const std::string nom = chemin_affichable(chemin.filename());
    // Searching the name by hand makes a file called just ".png" count as having that extension,
    // whereas std::filesystem::path::extension would return nothing for it.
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
        // The overload taking ec does not throw: an entry whose type cannot be determined counts
        // as not being a directory and stays in the list, so one bad entry does not abort the
        // listing.
        if (!entree.is_directory(ec) && extension_acceptee(entree.path())) images.push_back(entree.path());
    }
    // Ordre des points de code : celui des octets UTF-8.
    std::sort(images.begin(), images.end(),
              [](const fs::path& a, const fs::path& b) { return chemin_vers_utf8(a) < chemin_vers_utf8(b); });
    return images;
}

std::vector<std::string> _verifier_dimensions(std::int64_t largeur, std::int64_t hauteur) {
    const std::string taille = std::to_string(largeur) + " × " + std::to_string(hauteur) + " px";
    // Zero and negative sizes are refused here too, so the product below is positive.
    if (largeur < TAILLE_MIN_PX || hauteur < TAILLE_MIN_PX) {
        const std::string min = std::to_string(TAILLE_MIN_PX);
        throw ErreurImage("L'image est trop petite (" + taille + ") : le minimum est " + min + " × " + min +
                          " px.");
    }
    // Converted to double before multiplying, so very large header values cannot overflow a 64-bit
    // integer.
    const double mpx = static_cast<double>(largeur) * static_cast<double>(hauteur) / 1'000'000.0;
    // The limits are strict: 15000 × 10000 is exactly 150 Mpx and passes with a warning, and
    // exactly 40 Mpx passes without one.
    if (mpx > MEGAPIXELS_MAX) {
        throw ErreurImage("L'image est trop grande (" + taille + ", " + mpx_arrondis(mpx) +
                          " Mpx) : la limite est de " + std::to_string(MEGAPIXELS_MAX) +
                          " Mpx. Réduisez-la ou découpez-la avant l'import.");
    }
    if (mpx > MEGAPIXELS_AVERTISSEMENT) {
        return {"Image très grande (" + mpx_arrondis(mpx) +
                " Mpx) : l'analyse sera plus lente et consommera beaucoup de mémoire."};
    }
    return {};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions_png(std::span<const unsigned char> octets) {
    // 24 bytes cover the 8-byte signature, the chunk length and type (4 each), then the width at
    // offset 16 and the height at offset 20. This check is what makes the reads below stay in
    // bounds.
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
    // The detour through 32 bits recovers the sign, and widening to 64 bits before the negation
    // lets even −2147483648 be turned positive without overflow.
    const auto signe = [](std::uint32_t n) { return static_cast<std::int64_t>(static_cast<std::int32_t>(n)); };
    // Une hauteur négative décrit une image rangée de haut en bas.
    const std::int64_t largeur = signe(petit_boutiste(octets, 18, 4));
    const std::int64_t hauteur = signe(petit_boutiste(octets, 22, 4));
    return std::make_pair(largeur < 0 ? -largeur : largeur, hauteur < 0 ? -hauteur : hauteur);
}

ImageChargee charger_image(const fs::path& chemin, const Decodeur& decodeur) {
    return charger_image(chemin, OptionsLecture{}, decodeur);
}

ImageChargee charger_image(const fs::path& chemin, const OptionsLecture& options, const Decodeur& decodeur) {
    const std::string nom_brut = chemin_affichable(chemin.filename());
    const std::string nom = entre_guillemets(nom_brut);
    std::error_code ec;
    // The ec overload reports failure as false, so a directory or a path that cannot be examined
    // gets the same message as a missing file.
    if (!fs::is_regular_file(chemin, ec)) throw ErreurImage("Le fichier " + nom + " est introuvable.");
    if (!extension_acceptee(chemin)) {
        throw ErreurImage("Le format de " + nom +
                          " n'est pas pris en charge. Formats acceptés : PNG, JPEG, TIFF, BMP.");
    }
    const std::uintmax_t taille = fs::file_size(chemin, ec);
    if (ec) throw erreur_lecture(nom_brut, ec.message());
    if (taille == 0) throw ErreurImage("Le fichier " + nom + " est vide (0 octet).");

    const std::string message_memoire = "Mémoire insuffisante pour ouvrir " + nom + " : image trop grande.";
    const std::string message_corrompu =
        "Le fichier " + nom + " est corrompu ou n'est pas une image valide.";

    // Ouvert par son chemin natif : un nom qui n'est pas de l'UTF-8 s'ouvre aussi.
    const FichierNatif flux = ouvrir_en_lecture(chemin, ec);
    if (!flux) throw erreur_lecture(nom_brut, ec.message());
    QFile fichier;
    // DontCloseHandle leaves the handle to flux, which is declared before fichier and therefore
    // destroyed after it.
    if (!fichier.open(flux.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        throw erreur_lecture(nom_brut, fichier.errorString().toStdString());
    }

    // Taille lue dans l'en-tête, sans décoder les pixels ni appliquer l'orientation EXIF.
    QImageReader lecteur(&fichier);
    lecteur.setAutoTransform(false);
    const QSize taille_entete = lecteur.size();
    std::vector<std::string> avertissements;
    // The unrotated size is enough here: swapping width and height changes neither the area nor
    // the test on the smallest side.
    if (taille_entete.isValid()) avertissements = _verifier_dimensions(taille_entete.width(), taille_entete.height());

    const cv::Mat tampon = lire_fichier(fichier, taille, nom_brut, message_memoire);
    if (tampon.empty()) throw ErreurImage(message_corrompu);
    // Qt refuse l'en-tête d'un BMP démesuré ; ses dimensions sont lues ici, avant tout décodage.
    if (!taille_entete.isValid()) {
        const std::span<const unsigned char> octets(tampon.data, tampon.total());
        if (const auto bmp = dimensions_bmp(octets)) avertissements = _verifier_dimensions(bmp->first, bmp->second);
    }
    const std::span<const unsigned char> octets(tampon.data, tampon.total());
    ImageChargee resultat = lire_pixels(octets, tampon, options, decodeur, nom, message_corrompu, message_memoire);
    // When Qt gave no size, the decoded image has the last word: its dimensions are checked again
    // and replace any warnings drawn from the BMP header.
    if (!taille_entete.isValid()) avertissements = _verifier_dimensions(resultat.image.cols, resultat.image.rows);
    resultat.infos.alerte_contenu = avertissement_image_vide(resultat.image);
    resultat.avertissements = std::move(avertissements);
    return resultat;
}

ImageChargee decoder_octets(std::span<const unsigned char> octets, bool couleur, const Decodeur& decodeur) {
    if (octets.empty()) throw ErreurImage("L'image contenue dans le fichier est vide.");
    const std::string message_memoire = "Mémoire insuffisante pour décoder l'image.";
    const auto entete = dimensions_png(octets);
    ImageChargee resultat;
    // A colour image gets the full check, with minimum size and warnings. A mask is held only to
    // the upper limit, so a small one is accepted.
    if (entete && couleur) {
        resultat.avertissements = _verifier_dimensions(entete->first, entete->second);
    } else if (entete) {
        // The product of two 32-bit values always fits in 64 bits, so the comparison cannot be
        // fooled by wrap-around.
        const auto pixels = std::uint64_t{entete->first} * std::uint64_t{entete->second};
        if (pixels > std::uint64_t{MEGAPIXELS_MAX} * 1'000'000u) {
            throw ErreurImage("Le masque contenu dans le fichier est anormalement grand.");
        }
    }
    const auto tampon = tampon_opencv(octets);
    if (!tampon) throw ErreurImage(message_memoire);
    resultat.image = decoder_ou_refuser(decodeur, *tampon, couleur ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE,
                                        "L'image contenue dans le fichier est corrompue.", message_memoire);
    // Without a PNG header the size is known only once the pixels are decoded, hence the check at
    // this late point.
    if (couleur && !entete) resultat.avertissements = _verifier_dimensions(resultat.image.cols, resultat.image.rows);
    return resultat;
}

}  // namespace dalvexor
