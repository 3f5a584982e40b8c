/*
 * Reads pixel size, bit depth and channel colours from image headers held in memory, and decodes
 * single TIFF planes. The PNG, JPEG and TIFF paths convert their own resolution to micrometres per
 * pixel and end in taille_pixel_valide, which applies the same limits to them. For TIFF,
 * lire_entete_tiff gathers the tags, taille_pixel_tiff interprets them together with the ImageJ
 * description, and lire_plan_tiff reopens the bytes to extract one sample. OME and ImageJ colours
 * share one packed layout, so correspondance_des_couleurs can assign channels from either.
 * Unusable metadata yields an empty result, not an exception raised here.
 */
#include "moteur/metadonnees_image.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <memory>

#include <QString>
#include <QXmlStreamReader>

#include <tiffio.h>

#include "base/journal.h"
#include "base/nombres.h"
#include "base/valeur.h"

namespace dalvexor {

namespace {

const Journal& journal() {
    static const Journal j("dalvexor.metadonnees_image");
    return j;
}

// Only ASCII letters change, whatever the locale, so the multi-byte characters of a unit such as
// "µm" stay intact.
std::string _minuscules(std::string_view texte) {
    std::string s(texte);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

// Double quotes are trimmed like blanks, so a quoted unit compares equal to the bare one. The
// result is a view into the caller's text and must not outlive it.
std::string_view _sans_blancs(std::string_view t) {
    const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; };
    while (!t.empty() && blanc(t.front())) t.remove_prefix(1);
    while (!t.empty() && blanc(t.back())) t.remove_suffix(1);
    return t;
}

// The whole trimmed text must be a number: "3" gives 3, while "3.0", "3 z", an empty text or an
// overflowing value gives nothing.
std::optional<int> _entier(std::string_view texte) {
    texte = _sans_blancs(texte);
    int n = 0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
    if (ec != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
    return n;
}

// The four bytes from p must exist; callers check the bounds before calling.
std::uint32_t _grand_boutiste(std::span<const unsigned char> o, std::size_t p) {
    return (std::uint32_t{o[p]} << 24) | (std::uint32_t{o[p + 1]} << 16) | (std::uint32_t{o[p + 2]} << 8) |
           std::uint32_t{o[p + 3]};
}

std::uint32_t _entier_32(std::span<const unsigned char> o, std::size_t p, bool grand_boutiste) {
    if (grand_boutiste) return _grand_boutiste(o, p);
    return (std::uint32_t{o[p + 3]} << 24) | (std::uint32_t{o[p + 2]} << 16) | (std::uint32_t{o[p + 1]} << 8) |
           std::uint32_t{o[p]};
}

// --- libtiff sur un tampon en mémoire, sans message sur la sortie d'erreur.

struct TamponTiff {
    // The bytes are not owned: they must stay alive as long as the TIFF handle opened on this
    // buffer.
    std::span<const unsigned char> octets;
    toff_t position = 0;
};

tsize_t _lire(thandle_t h, tdata_t dest, tsize_t n) {
    auto* t = static_cast<TamponTiff*>(h);
    // A position at or past the end reads 0 bytes, which libtiff sees as a short read; this also
    // keeps the subtraction below from wrapping.
    if (n <= 0 || t->position >= t->octets.size()) return 0;
    const auto reste = static_cast<toff_t>(t->octets.size()) - t->position;
    const auto lus = std::min<toff_t>(static_cast<toff_t>(n), reste);
    std::memcpy(dest, t->octets.data() + t->position, static_cast<std::size_t>(lus));
    t->position += lus;
    return static_cast<tsize_t>(lus);
}
tsize_t _ecrire(thandle_t, tdata_t, tsize_t) { return 0; }
// Seeking beyond the end is accepted, and the next read then returns nothing.
toff_t _chercher(thandle_t h, toff_t decalage, int origine) {
    auto* t = static_cast<TamponTiff*>(h);
    toff_t base = 0;
    if (origine == SEEK_CUR) base = t->position;
    else if (origine == SEEK_END) base = t->octets.size();
    // toff_t is unsigned, so the sum is tested by subtraction before it is made; an overflow would
    // otherwise wrap to a small, valid-looking position.
    if (decalage > std::numeric_limits<toff_t>::max() - base) return static_cast<toff_t>(-1);
    t->position = base + decalage;
    return t->position;
}
// Nothing to release: the bytes belong to the caller.
int _fermer(thandle_t) { return 0; }
toff_t _taille(thandle_t h) { return static_cast<TamponTiff*>(h)->octets.size(); }
// Returning 0 says that no memory mapping is available, so libtiff goes through _lire.
int _projeter(thandle_t, tdata_t*, toff_t*) { return 0; }
void _deprojeter(thandle_t, tdata_t, toff_t) {}

// Returning 1 marks the message as handled, which stops libtiff from passing it on to its global
// handlers. The format is logged as it stands, without its arguments.
int _taire(TIFF*, void*, const char* module, const char* format, va_list) {
    journal().debug("libtiff : %s (%s)", module != nullptr ? module : "", format != nullptr ? format : "");
    return 1;
}

struct FermeTiff {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffUnique = std::unique_ptr<TIFF, FermeTiff>;

// Plus grande allocation qu'une lecture d'étiquette ou de bande peut demander à libtiff.
constexpr tmsize_t ALLOCATION_MAX_TIFF = tmsize_t{1} << 30;

// The handle keeps the address of `tampon`, so the buffer must outlive the returned pointer. On
// failure the pointer is null and the deleter is not run.
TiffUnique _ouvrir_tiff(TamponTiff& tampon) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, _taire, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, _taire, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, ALLOCATION_MAX_TIFF);
    TIFF* tiff = TIFFClientOpenExt("memoire", "rm", &tampon, _lire, _ecrire, _chercher, _fermer, _taille, _projeter,
                                   _deprojeter, options);
    // The options are needed only during the opening; libtiff copies what it keeps.
    TIFFOpenOptionsFree(options);
    return TiffUnique(tiff);
}

// TIFFGetField is variadic and writes through the pointer without knowing its type: T must be
// exactly the type libtiff uses for this tag, or the write has the wrong size.
template <typename T>
T _champ(TIFF* tiff, ttag_t etiquette, T defaut) {
    T valeur{};
    return TIFFGetField(tiff, etiquette, &valeur) == 1 ? valeur : defaut;
}

// Describes the current directory only. An absent tag takes the default given here, for instance 1
// sample of 1 bit; a width or height of 0 means that the tag was missing.
PageTiff _page(TIFF* tiff) {
    PageTiff p;
    p.largeur = _champ<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    p.hauteur = _champ<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    p.echantillons = _champ<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    p.bits = _champ<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    p.format = _champ<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    p.photometrie = _champ<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    p.plans = _champ<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // This tag is a set of bits, so the reduced-image flag is masked out instead of comparing the
    // whole value.
    p.reduite = (_champ<std::uint32_t>(tiff, TIFFTAG_SUBFILETYPE, 0) & FILETYPE_REDUCEDIMAGE) != 0;
    p.tuilee = TIFFIsTiled(tiff) != 0;
    return p;
}

// Étiquettes privées d'ImageJ : ses métadonnées et la longueur de chacun de leurs blocs.
constexpr ttag_t ETIQUETTE_IJ_LONGUEURS = 50838;
constexpr ttag_t ETIQUETTE_IJ_METADONNEES = 50839;

// Les tables de couleurs d'ImageJ de la page courante, si ses étiquettes ont le type attendu
// (libtiff lit ces étiquettes inconnues de lui comme des champs anonymes).
std::vector<std::optional<std::uint32_t>> _couleurs_imagej(TIFF* tiff) {
    const TIFFField* champ_longueurs = TIFFFindField(tiff, ETIQUETTE_IJ_LONGUEURS, TIFF_ANY);
    const TIFFField* champ_donnees = TIFFFindField(tiff, ETIQUETTE_IJ_METADONNEES, TIFF_ANY);
    // These checks must come before the reads below: the field type and the VARIABLE2 count decide
    // which arguments TIFFGetField fills, here a 32-bit count followed by a pointer. With another
    // type the pointers would be misread.
    if (champ_longueurs == nullptr || champ_donnees == nullptr || TIFFFieldDataType(champ_longueurs) != TIFF_LONG ||
        (TIFFFieldDataType(champ_donnees) != TIFF_BYTE && TIFFFieldDataType(champ_donnees) != TIFF_UNDEFINED) ||
        TIFFFieldReadCount(champ_longueurs) != TIFF_VARIABLE2 || TIFFFieldReadCount(champ_donnees) != TIFF_VARIABLE2)
        return {};
    std::uint32_t n_longueurs = 0, n_donnees = 0;
    const std::uint32_t* longueurs = nullptr;
    const unsigned char* donnees = nullptr;
    if (TIFFGetField(tiff, ETIQUETTE_IJ_LONGUEURS, &n_longueurs, &longueurs) != 1 || longueurs == nullptr ||
        TIFFGetField(tiff, ETIQUETTE_IJ_METADONNEES, &n_donnees, &donnees) != 1 || donnees == nullptr)
        return {};
    // Both arrays belong to libtiff and are used only during this call. The byte order is passed
    // on because libtiff does not swap the contents of a byte field.
    return couleurs_luts_imagej({donnees, n_donnees}, {longueurs, n_longueurs}, TIFFIsBigEndian(tiff) != 0);
}

}  // namespace

// The result is a multiplier towards micrometres. The two "µm" spellings are different characters,
// the micro sign and the Greek letter, and the form with a backslash is the escape written out as
// plain text.
std::optional<double> micrometres_par_unite(std::string_view unite) {
    const std::string u = _minuscules(_sans_blancs(unite));
    if (u == "micron" || u == "microns" || u == "um" || u == "µm" || u == "μm" || u == "\\u00b5m" ||
        u == "micrometer" || u == "micrometre")
        return 1.0;
    if (u == "nm" || u == "nanometer" || u == "nanometre") return 1e-3;
    if (u == "mm" || u == "millimeter" || u == "millimetre") return 1e3;
    if (u == "cm" || u == "centimeter" || u == "centimetre") return 1e4;
    if (u == "m" || u == "meter" || u == "metre") return 1e6;
    return std::nullopt;
}

std::optional<TaillePixel> taille_pixel_valide(double x, double y, std::string_view source) {
    const std::string s(source);
    // Finiteness is tested first: NaN makes the comparisons below false and would otherwise pass
    // through all of them.
    if (!std::isfinite(x) || !std::isfinite(y) || x <= 0.0 || y <= 0.0) {
        journal().info("Taille de pixel ignorée (%s) : valeur nulle, négative ou non finie", s.c_str());
        return std::nullopt;
    }
    // The gap is relative to the larger side, so the tolerance does not depend on the scale.
    if (std::abs(x - y) > ECART_CARRE_MAX * std::max(x, y)) {
        journal().info("Taille de pixel ignorée (%s) : pixels non carrés (%s × %s µm)", s.c_str(),
                       formater_reel(x).c_str(), formater_reel(y).c_str());
        return std::nullopt;
    }
    if (x < TAILLE_PIXEL_MIN_UM || x > TAILLE_PIXEL_MAX_UM) {
        journal().info("Taille de pixel ignorée (%s) : %s µm hors des bornes", s.c_str(),
                       formater_reel(x).c_str());
        return std::nullopt;
    }
    // The pixels are square within the tolerance, so x alone stands for both sides.
    return TaillePixel{x, s};
}

// The tolerance is 1 % around each density: 71.28 to 72.72 and 95.04 to 96.96. It absorbs the
// rounding of a conversion, such as 2835 pixels per metre, which gives 72.009.
bool densite_ecran(double ppp) {
    return std::abs(ppp - 72.0) <= 0.72 || std::abs(ppp - 96.0) <= 0.96;
}

std::optional<DescriptionImageJ> lire_description_imagej(std::string_view texte) {
    // The marker must open the text; found further on, it does not count.
    if (texte.substr(0, 7) != "ImageJ=") return std::nullopt;
    DescriptionImageJ d;
    while (!texte.empty()) {
        const std::size_t fin = texte.find('\n');
        const std::string_view ligne = texte.substr(0, fin);
        // Without a newline this was the last line, and the emptied text ends the loop.
        texte = fin == std::string_view::npos ? std::string_view() : texte.substr(fin + 1);
        const std::size_t egal = ligne.find('=');
        if (egal == std::string_view::npos) continue;
        const std::string_view cle = _sans_blancs(ligne.substr(0, egal));
        const std::string_view valeur = _sans_blancs(ligne.substr(egal + 1));
        // An unreadable count or one below 1 becomes 1, so later code never meets zero or negative
        // channels. If a key is repeated, the last line wins.
        if (cle == "channels") d.canaux = std::max(1, _entier(valeur).value_or(1));
        else if (cle == "images") d.images = std::max(1, _entier(valeur).value_or(1));
        else if (cle == "unit") d.unite = std::string(valeur);
    }
    return d;
}

// With order XYZCT and 5 Z planes the step is 5, so channel 2 is on page 10; with XYCZT nothing
// precedes C and channel 2 is on page 2.
int DescriptionOme::page_du_canal(int c) const {
    // Rang du plan (c, z = 0, t = 0) : le pas de C est le produit des tailles des
    // dimensions qui le précèdent dans l'ordre (après X et Y).
    int pas = 1;
    for (char d : ordre.size() > 2 ? ordre.substr(2) : std::string()) {
        if (d == 'C') break;
        if (d == 'Z') pas *= std::max(1, taille_z);
        else if (d == 'T') pas *= std::max(1, taille_t);
    }
    return c * pas;
}

std::optional<DescriptionOme> lire_ome_xml(std::string_view texte) {
    // Cheap rejection before the text is copied and handed to the XML parser.
    if (texte.find("<OME") == std::string_view::npos) return std::nullopt;
    QXmlStreamReader xml(QByteArray(texte.data(), static_cast<qsizetype>(texte.size())));
    DescriptionOme d;
    bool pixels = false;
    bool fini = false;
    // A missing, unreadable or less than 1 attribute gives the default.
    const auto entier = [](const QXmlStreamAttributes& a, const char* nom, int defaut) {
        bool ok = false;
        const int n = a.value(QLatin1String(nom)).toInt(&ok);
        return ok && n >= 1 ? n : defaut;
    };
    // Returns micrometres. A missing unit attribute means µm, whereas an unit that is present but
    // unknown gives nothing instead of a guess.
    const auto taille = [](const QXmlStreamAttributes& a, const char* nom, const char* nom_unite) {
        std::optional<double> um;
        if (!a.hasAttribute(QLatin1String(nom))) return um;
        const std::optional<double> v = lire_reel(a.value(QLatin1String(nom)).toString().toStdString());
        const std::string unite = a.hasAttribute(QLatin1String(nom_unite))
                                      ? a.value(QLatin1String(nom_unite)).toString().toStdString()
                                      : std::string("µm");
        const std::optional<double> facteur = micrometres_par_unite(unite);
        if (v && facteur) um = *v * *facteur;
        return um;
    };
    // Only the first Pixels element is read: the loop stops at its closing tag, and channels found
    // before it opens are ignored.
    while (!xml.atEnd() && !fini) {
        if (xml.readNext() != QXmlStreamReader::StartElement && xml.tokenType() != QXmlStreamReader::EndElement)
            continue;
        const QStringView nom = xml.name();
        if (xml.isEndElement()) {
            if (pixels && nom == QLatin1String("Pixels")) fini = true;
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        if (nom == QLatin1String("Pixels") && !pixels) {
            pixels = true;
            d.taille_c = entier(a, "SizeC", 1);
            d.taille_z = entier(a, "SizeZ", 1);
            d.taille_t = entier(a, "SizeT", 1);
            const QString ordre = a.value(QLatin1String("DimensionOrder")).toString();
            // Any other form leaves the default order in place, since page_du_canal skips the
            // first two letters as X and Y.
            if (ordre.size() == 5 && ordre.startsWith(QLatin1String("XY"))) d.ordre = ordre.toStdString();
            d.taille_x_um = taille(a, "PhysicalSizeX", "PhysicalSizeXUnit");
            d.taille_y_um = taille(a, "PhysicalSizeY", "PhysicalSizeYUnit");
            if (a.hasAttribute(QLatin1String("SignificantBits"))) {
                // The default 0 lies outside the accepted range, so an absent or invalid attribute
                // leaves the field unset.
                const int b = entier(a, "SignificantBits", 0);
                if (b >= 1 && b <= 16) d.bits_significatifs = b;
            }
        } else if (pixels && nom == QLatin1String("Channel")) {
            std::optional<std::uint32_t> couleur;
            bool ok = false;
            const qint64 c = a.value(QLatin1String("Color")).toLongLong(&ok);
            // The colour may be written signed or unsigned, and both forms give the same 32 bits:
            // -16776961 and 4278190335 are both 0xFF0000FF, opaque red.
            if (ok && c >= INT32_MIN && c <= UINT32_MAX) couleur = static_cast<std::uint32_t>(c);
            // A channel without a readable colour still adds an empty entry, which keeps each
            // index equal to the channel's rank.
            d.couleurs.push_back(couleur);
        }
    }
    // An error matters only if Pixels was not closed: once it is, everything needed has already
    // been read.
    if (xml.hasError() && !fini) {
        journal().info("OME-XML ignoré : %s", xml.errorString().toUtf8().constData());
        return std::nullopt;
    }
    if (!pixels) return std::nullopt;
    return d;
}

// The slots are blue, green, red; they hold channel numbers counted from 1, and 0 means none. Two
// channels give {1, 2, 0}.
Correspondance correspondance_par_defaut(int canaux) {
    return {canaux >= 1 ? 1 : 0, canaux >= 2 ? 2 : 0, canaux >= 3 ? 3 : 0};
}

std::optional<Correspondance> correspondance_des_couleurs(const std::vector<std::optional<std::uint32_t>>& couleurs) {
    Correspondance c{0, 0, 0};
    int places = 0;
    for (std::size_t i = 0; i < couleurs.size() && i < static_cast<std::size_t>(CANAUX_MAX); ++i) {
        if (!couleurs[i]) continue;
        // OME : rouge, vert, bleu, alpha, de l'octet de poids fort au plus faible.
        const std::uint32_t rvba = *couleurs[i];
        const int r = static_cast<int>((rvba >> 24) & 0xFF), v = static_cast<int>((rvba >> 16) & 0xFF),
                  b = static_cast<int>((rvba >> 8) & 0xFF);
        int rang = -1;
        // Only pure colours, at any brightness, find a slot. White, yellow or black leave rang at
        // -1 and the channel is skipped, not refused.
        if (b > 0 && r == 0 && v == 0) rang = 0;
        else if (v > 0 && r == 0 && b == 0) rang = 1;
        else if (r > 0 && v == 0 && b == 0) rang = 2;
        if (rang < 0) continue;
        if (c[static_cast<std::size_t>(rang)] != 0) return std::nullopt;  // deux canaux de la même couleur
        // Channel numbers start at 1, hence the + 1. A green first channel and a red second one
        // give {0, 1, 2}.
        c[static_cast<std::size_t>(rang)] = static_cast<int>(i) + 1;
        ++places;
    }
    // A single recognised colour is not enough to decide a mapping.
    if (places < 2) return std::nullopt;
    return c;
}

// Slots may be 0, but at least one must name a channel, and no number may exceed the channel
// count.
bool correspondance_valide(const Correspondance& c, int canaux) {
    bool un = false;
    for (int n : c) {
        if (n < 0 || n > canaux) return false;
        un = un || n > 0;
    }
    return un;
}

// Empty slots are left out: {1, 0, 3} gives "canal 1 → bleu, canal 3 → rouge".
std::string decrire_correspondance(const Correspondance& c) {
    static constexpr const char* COULEURS[] = {"bleu", "vert", "rouge"};
    std::string texte;
    for (std::size_t i = 0; i < 3; ++i) {
        if (c[i] == 0) continue;
        if (!texte.empty()) texte += ", ";
        texte += "canal " + std::to_string(c[i]) + " → " + COULEURS[i];
    }
    return texte;
}

std::vector<std::optional<std::uint32_t>> couleurs_luts_imagej(std::span<const unsigned char> donnees,
                                                               std::span<const std::uint32_t> longueurs,
                                                               bool grand_boutiste) {
    constexpr std::uint32_t MAGIQUE = 0x494A494A;  // « IJIJ »
    constexpr std::uint32_t LUTS = 0x6C757473;     // « luts »
    std::vector<std::optional<std::uint32_t>> couleurs;
    if (longueurs.empty()) return couleurs;
    // The first length is that of the header: 4 bytes of magic number, then pairs of 4-byte type
    // and 4-byte count. At least one pair is needed, hence 12, and the rest must divide by 8.
    const std::size_t entete = longueurs[0];
    if (entete < 12 || entete > donnees.size() || (entete - 4) % 8 != 0 ||
        _entier_32(donnees, 0, grand_boutiste) != MAGIQUE)
        return couleurs;
    std::size_t position = entete;  // début du bloc suivant
    std::size_t bloc = 1;           // son rang dans `longueurs`
    for (std::size_t p = 4; p + 8 <= entete; p += 8) {
        const std::uint32_t type = _entier_32(donnees, p, grand_boutiste);
        const std::uint32_t compte = _entier_32(donnees, p + 4, grand_boutiste);
        for (std::uint32_t i = 0; i < compte; ++i, ++bloc) {
            // position never exceeds the data size, so the subtraction cannot wrap. The test on
            // bloc also ends the loop early when the file declares a huge count. A failure here
            // drops the colours already found.
            if (bloc >= longueurs.size() || longueurs[bloc] > donnees.size() - position) return {};
            const std::span<const unsigned char> d = donnees.subspan(position, longueurs[bloc]);
            // The position advances before the type is tested, because blocks of other types must
            // still be stepped over.
            position += d.size();
            if (type != LUTS) continue;
            if (couleurs.size() == static_cast<std::size_t>(CANAUX_MAX)) return couleurs;
            // Rouges, verts puis bleus, autant d'entrées chacun.
            const std::size_t n = d.size() / 3;
            if (n < 2 || d.size() % 3 != 0) {
                // An unusable table keeps its place as an empty entry, so later tables stay with
                // their own channel.
                couleurs.emplace_back();
                continue;
            }
            // The last entry of each ramp is taken as the channel's colour: in a 768-byte table,
            // bytes 255, 511 and 767. It is packed like an OME colour with opaque alpha, so a
            // green table gives 0x00FF00FF.
            couleurs.emplace_back((std::uint32_t{d[n - 1]} << 24) | (std::uint32_t{d[2 * n - 1]} << 16) |
                                  (std::uint32_t{d[3 * n - 1]} << 8) | 0xFFu);
        }
    }
    return couleurs;
}

std::optional<EntetePng> lire_entete_png(std::span<const unsigned char> o) {
    static constexpr unsigned char SIGNATURE[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes are the signature (8) and a complete IHDR block (12 + 13).
    if (o.size() < 33 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), o.begin())) return std::nullopt;
    EntetePng e;
    std::size_t p = 8;
    // Blocs : longueur (4), type (4), données, CRC (4) ; pHYs et sBIT précèdent IDAT.
    while (p + 12 <= o.size()) {
        const std::uint32_t longueur = _grand_boutiste(o, p);
        const std::string_view type(reinterpret_cast<const char*>(o.data() + p + 4), 4);
        // The loop condition makes the subtraction valid. A truncated block ends the reading, and
        // what was found before it is kept.
        if (longueur > o.size() - p - 12) break;
        const std::span<const unsigned char> d = o.subspan(p + 8, longueur);
        if (type == "IHDR" && longueur >= 13) {
            // Byte 8 follows the width and the height, 4 bytes each.
            e.profondeur = d[8];
        } else if (type == "sBIT" && longueur >= 1 && longueur <= 4) {
            // sBIT holds one value per channel, and the largest is kept so that no channel loses
            // bits.
            e.bits_significatifs = *std::max_element(d.begin(), d.end());
        } else if (type == "pHYs" && longueur == 9) {
            const double px = _grand_boutiste(d, 0), py = _grand_boutiste(d, 4);
            // Unit 1 is the metre; otherwise the two numbers give only an aspect ratio.
            if (d[8] != 1) {
                journal().debug("pHYs sans unité ignoré");
            } else if (densite_ecran(px * 0.0254)) {
                journal().info("Taille de pixel ignorée (PNG (pHYs)) : résolution d'écran");
            } else if (px > 0 && py > 0) {
                // The file gives pixels per metre: 10 000 000 of them make pixels of 0.1 µm.
                e.taille_pixel = taille_pixel_valide(1e6 / px, 1e6 / py, "PNG (pHYs)");
            } else {
                // Passing zeros avoids a division by zero and lets the validator log the rejection
                // and return nothing.
                e.taille_pixel = taille_pixel_valide(0, 0, "PNG (pHYs)");
            }
        } else if (type == "IDAT" || type == "IEND") {
            break;
        }
        p += 12 + std::size_t{longueur};
    }
    return e;
}

std::optional<TaillePixel> taille_pixel_jpeg(std::span<const unsigned char> o) {
    if (o.size() < 4 || o[0] != 0xFF || o[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    // Segments d'en-tête jusqu'au premier qui n'est pas APPn : JFIF est APP0.
    while (p + 4 <= o.size() && o[p] == 0xFF && o[p + 1] >= 0xE0 && o[p + 1] <= 0xEF) {
        // The length counts its own two bytes but not the marker: the payload is therefore
        // longueur - 2 bytes, and the next segment starts at 2 + longueur.
        const std::size_t longueur = (std::size_t{o[p + 2]} << 8) | o[p + 3];
        if (longueur < 2 || p + 2 + longueur > o.size()) return std::nullopt;
        const std::span<const unsigned char> d = o.subspan(p + 4, longueur - 2);
        // 12 bytes reach the end of both densities. The comparison covers 5 bytes, including the
        // zero that ends the identifier.
        if (o[p + 1] == 0xE0 && d.size() >= 12 && std::memcmp(d.data(), "JFIF\0", 5) == 0) {
            const int unite = d[7];
            const double x = (std::uint32_t{d[8]} << 8) | d[9], y = (std::uint32_t{d[10]} << 8) | d[11];
            if (unite != 2) return std::nullopt;  // 0 : rapport seulement, 1 : par pouce
            // The density is per centimetre here, and 2.54 brings it to pixels per inch: 38
            // becomes 96.52 and is taken for a screen.
            if (densite_ecran(x * 2.54)) {
                journal().info("Taille de pixel ignorée (JPEG (JFIF)) : résolution d'écran");
                return std::nullopt;
            }
            if (x <= 0 || y <= 0) return taille_pixel_valide(0, 0, "JPEG (JFIF)");
            // A centimetre is 10 000 µm, so 20 000 pixels per centimetre give 0.5 µm.
            return taille_pixel_valide(1e4 / x, 1e4 / y, "JPEG (JFIF)");
        }
        p += 2 + longueur;
    }
    return std::nullopt;
}

// Byte order mark, then the number 42 in that same order. BigTIFF uses 43 and is not recognised.
bool est_tiff(std::span<const unsigned char> o) {
    return o.size() >= 4 && ((o[0] == 'I' && o[1] == 'I' && o[2] == 42 && o[3] == 0) ||
                             (o[0] == 'M' && o[1] == 'M' && o[2] == 0 && o[3] == 42));
}

std::optional<EnteteTiff> lire_entete_tiff(std::span<const unsigned char> octets) {
    if (!est_tiff(octets)) return std::nullopt;
    // Declared before the handle so that it is destroyed after it: closing the TIFF still refers
    // to this buffer.
    TamponTiff tampon{octets};
    const TiffUnique tiff = _ouvrir_tiff(tampon);
    if (!tiff) return std::nullopt;
    EnteteTiff e;
    char* description = nullptr;
    // This tag and those below are read before the loop changes directory, so they describe the
    // first page.
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr)
        e.description = description;
    // libtiff returns resolutions as float; passing the address of a double would leave it partly
    // written.
    float x = 0, y = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) == 1) e.resolution_x = x;
    if (TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) == 1) e.resolution_y = y;
    e.unite_resolution = _champ<std::uint16_t>(tiff.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::uint16_t max = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_MAXSAMPLEVALUE, &max) == 1 && max > 0) e.valeur_max = max;
    e.couleurs_imagej = _couleurs_imagej(tiff.get());
    constexpr std::size_t PAGES_LUES = CANAUX_MAX + 2;
    do {
        // Tested at the start of each turn, after a further page has been opened: a file with
        // exactly PAGES_LUES pages is not marked as truncated. The cap also bounds the work on
        // files with very many pages.
        if (e.pages.size() == PAGES_LUES) {
            e.pages_tronquees = true;
            break;
        }
        e.pages.push_back(_page(tiff.get()));
    } while (TIFFReadDirectory(tiff.get()) == 1);
    return e;
}

std::optional<TaillePixel> taille_pixel_tiff(const EnteteTiff& e, const std::optional<DescriptionImageJ>& imagej) {
    if (!e.resolution_x || !e.resolution_y) return std::nullopt;
    const double rx = *e.resolution_x, ry = *e.resolution_y;
    // With an ImageJ unit, the resolution is in pixels per that unit and the TIFF unit tag is not
    // consulted. For "nm" and 0.01 pixel per nm, 1e-3 / 0.01 gives 0.1 µm.
    if (imagej && !imagej->unite.empty()) {
        const std::optional<double> facteur = micrometres_par_unite(imagej->unite);
        if (!facteur) {
            journal().info("Taille de pixel ignorée (ImageJ) : unité inconnue");
            // No fallback on the TIFF unit: the numbers are expressed in a unit that cannot be
            // converted.
            return std::nullopt;
        }
        // Written as a negation so that NaN is caught along with zero and negative values.
        if (!(rx > 0) || !(ry > 0)) return taille_pixel_valide(0, 0, "ImageJ");
        return taille_pixel_valide(*facteur / rx, *facteur / ry, "ImageJ");
    }
    double um_par_unite = 0;
    if (e.unite_resolution == RESUNIT_INCH) um_par_unite = 25400.0;
    else if (e.unite_resolution == RESUNIT_CENTIMETER) um_par_unite = 10000.0;
    else return std::nullopt;  // résolution sans unité : un rapport, pas une taille
    // Brought back to pixels per inch whatever the unit: the factor is 1 for inches and 2.54 for
    // centimetres.
    if (densite_ecran(rx * 25400.0 / um_par_unite)) {
        journal().debug("Résolution d'écran du TIFF ignorée");
        return std::nullopt;
    }
    if (!(rx > 0) || !(ry > 0)) return taille_pixel_valide(0, 0, "TIFF");
    // For example, 50 000 pixels per centimetre give 10 000 / 50 000 = 0.2 µm.
    return taille_pixel_valide(um_par_unite / rx, um_par_unite / ry, "TIFF");
}

// Page and sample are counted from 0. The result has one channel of 8 or 16 bits, and any refusal
// or read error returns an empty matrix, never a partly filled one.
cv::Mat lire_plan_tiff(std::span<const unsigned char> octets, int page, int echantillon, std::uint32_t largeur_attendue,
                       std::uint32_t hauteur_attendue) {
    TamponTiff tampon{octets};
    const TiffUnique tiff = _ouvrir_tiff(tampon);
    if (!tiff || TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page)) != 1) return {};
    const PageTiff p = _page(tiff.get());
    // The directory is read again here, so the size the caller relies on is checked before
    // anything is allocated.
    if (p.largeur != largeur_attendue || p.hauteur != hauteur_attendue) return {};
    // Plus d'échantillons par pixel que de canaux composables : jamais un plan à lire, et une
    // ligne de quelques milliers de pixels demanderait des gigaoctets.
    if (p.format != SAMPLEFORMAT_UINT || (p.bits != 8 && p.bits != 16) || echantillon < 0 ||
        echantillon >= p.echantillons || p.echantillons > CANAUX_MAX || p.largeur == 0 || p.hauteur == 0 || p.largeur > INT32_MAX ||
        p.hauteur > INT32_MAX)
        return {};
    const int largeur = static_cast<int>(p.largeur), hauteur = static_cast<int>(p.hauteur);
    const std::size_t octets_ech = p.bits / 8;
    const bool separes = p.plans == PLANARCONFIG_SEPARATE;
    // Écart entre deux pixels d'une ligne lue, et place de l'échantillon voulu dans un pixel.
    const std::size_t pas = octets_ech * (separes ? 1 : static_cast<std::size_t>(p.echantillons));
    // With three interleaved 16-bit samples, sample 2 has a step of 6 bytes and starts at byte 4.
    // With separate planes libtiff selects the sample through s, and the offset is 0.
    const std::size_t debut = separes ? 0 : octets_ech * static_cast<std::size_t>(echantillon);
    const auto s = static_cast<std::uint16_t>(separes ? echantillon : 0);
    const auto copier = [&](unsigned char* dest, const unsigned char* source, std::size_t n) {
        // The step equals one sample only when values are contiguous, so debut is 0 and one copy
        // is enough.
        if (pas == octets_ech) {
            std::memcpy(dest, source, n * octets_ech);
            return;
        }
        for (std::size_t x = 0; x < n; ++x) std::memcpy(dest + x * octets_ech, source + x * pas + debut, octets_ech);
    };
    cv::Mat plan;
    if (!p.tuilee) {
        const tmsize_t ligne = TIFFScanlineSize(tiff.get());
        // The decoded line must hold every pixel that copier will read, or the copy would run past
        // the buffer.
        if (ligne <= 0 || static_cast<std::size_t>(ligne) < std::size_t(largeur) * pas) return {};
        plan.create(hauteur, largeur, p.bits == 8 ? CV_8UC1 : CV_16UC1);
        std::vector<unsigned char> tampon_ligne(static_cast<std::size_t>(ligne));
        // Lines are requested in increasing order, as libtiff decodes compressed strips
        // sequentially.
        for (int y = 0; y < hauteur; ++y) {
            if (TIFFReadScanline(tiff.get(), tampon_ligne.data(), static_cast<std::uint32_t>(y), s) != 1) return {};
            copier(plan.ptr(y), tampon_ligne.data(), static_cast<std::size_t>(largeur));
        }
        return plan;
    }
    // En tuiles : chacune est décodée entière, puis sa part dans l'image est recopiée (les
    // tuiles du bord droit et du bas débordent de l'image).
    const std::uint32_t lt = _champ<std::uint32_t>(tiff.get(), TIFFTAG_TILEWIDTH, 0);
    const std::uint32_t ht = _champ<std::uint32_t>(tiff.get(), TIFFTAG_TILELENGTH, 0);
    // Une tuile plus grande que l'image et que 1024 × 1024 pixels ferait allouer bien plus
    // que l'image : refusée.
    constexpr std::uint64_t PIXELS_TUILE_MAX = std::uint64_t{1} << 20;
    // Zero sizes would divide by zero below and keep the loops from advancing. The products are
    // made in 64 bits because two 32-bit sides can overflow.
    if (lt == 0 || ht == 0 ||
        std::uint64_t{lt} * ht > std::max(std::uint64_t{p.largeur} * p.hauteur, PIXELS_TUILE_MAX))
        return {};
    const tmsize_t taille_tuile = TIFFTileSize(tiff.get());
    const std::size_t ligne_tuile = std::size_t{lt} * pas;
    // Checks that the buffer holds ht full rows of ligne_tuile bytes, the layout assumed by the
    // copy below.
    if (taille_tuile <= 0 || static_cast<std::size_t>(taille_tuile) / ht < ligne_tuile) return {};
    plan.create(hauteur, largeur, p.bits == 8 ? CV_8UC1 : CV_16UC1);
    std::vector<unsigned char> tuile(static_cast<std::size_t>(taille_tuile));
    // 64-bit counters keep the last step past the edge from wrapping back to the start.
    for (std::uint64_t y0 = 0; y0 < p.hauteur; y0 += ht) {
        for (std::uint64_t x0 = 0; x0 < p.largeur; x0 += lt) {
            if (TIFFReadTile(tiff.get(), tuile.data(), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0,
                             s) < 0)
                return {};
            const std::uint64_t h = std::min<std::uint64_t>(ht, p.hauteur - y0);
            // With a width of 1000 and tiles of 256, the last column starts at 768 and contributes
            // 232 pixels.
            const std::uint64_t l = std::min<std::uint64_t>(lt, p.largeur - x0);
            // The source advances by a full tile row even when only part of it is copied; the
            // destination offset uses octets_ech because the plane holds a single sample per
            // pixel.
            for (std::uint64_t y = 0; y < h; ++y)
                copier(plan.ptr(static_cast<int>(y0 + y)) + x0 * octets_ech, tuile.data() + y * ligne_tuile,
                       static_cast<std::size_t>(l));
        }
    }
    return plan;
}

}  // namespace dalvexor
