/*
 * Builds the PDF reports, for one image or for a batch, in memory with libharu and then hands the
 * bytes to an atomic write. The data first becomes `Tableau` values, whose cells hold elements
 * already cut to the column width and measured by `Composeur`; `Redacteur` then lays tables and
 * paragraphs down the pages and decides where each page ends. `DocumentPdf` owns the libharu
 * document, keeps its first error and returns the finished bytes. The document and its fonts must
 * exist before any table is built, and `commencer` must run before anything is placed. Lengths are
 * in points, and y grows upwards from the bottom of the page.
 */
#include "documents/rapport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <QDebug>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <hpdf.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/nombres.h"
#include "documents/classeur.h"
#include "documents/resultats_lot.h"
#include "moteur/mesures.h"
#include "support/confidentialite.h"
#include "support/ecriture_atomique.h"

namespace dalvexor {

ErreurRapport::ErreurRapport(const std::string& message) : ErreurDalvexor("ErreurRapport", message) {}

namespace {

const Journal journal("dalvexor.rapport");
const char* const MESSAGE_PNG = "Encodage PNG impossible pour le rapport.";

std::string en_utf8(const QString& texte) { return texte.toStdString(); }
QString de_utf8(std::string_view texte) { return QString::fromUtf8(texte.data(), static_cast<qsizetype>(texte.size())); }

// Trimming goes through Qt, so Unicode spaces such as a no-break space also count as blank, which
// a test on ASCII bytes would miss.
bool est_blanc(std::string_view texte) { return de_utf8(texte).trimmed().isEmpty(); }

}  // namespace

// --- Codes, nombres et lignes de mesures -----------------------------------

std::string pseudonymiser(std::string_view texte, const QByteArray& sel) {
    // Trimming and lower case come before the hash so that " P-12 " and "p-12" give the same code.
    // The code depends on `sel` too: the same identifier keeps its code from one report to the
    // next only while the same key is passed.
    const QString normalise = de_utf8(texte).trimmed().toLower();
    if (normalise.isEmpty()) return std::string(LIBELLE_NON_RENSEIGNE);
    const QByteArray empreinte =
        QMessageAuthenticationCode::hash(normalise.toUtf8(), sel, QCryptographicHash::Sha256);
    // The first four bytes of the digest make eight hexadecimal digits, so a code has 13
    // characters with its prefix.
    return "ANON-" + empreinte.left(4).toHex().toUpper().toStdString();
}

std::string identifiant_affiche(const MetadonneesRapport& metadonnees, const QByteArray& sel) {
    // The blank test comes before the choice to anonymise: an identifier left empty shows the
    // label for missing data and no code. Without anonymisation only the outer spaces go; the case
    // typed by the user is kept, unlike in `pseudonymiser`.
    if (est_blanc(metadonnees.identifiant)) return std::string(LIBELLE_NON_RENSEIGNE);
    if (metadonnees.anonymiser) return pseudonymiser(metadonnees.identifiant, sel);
    return en_utf8(de_utf8(metadonnees.identifiant).trimmed());
}

std::string _fmt(double valeur, int decimales) { return ecrire_fixe_groupe(valeur, decimales); }

namespace {

// Valeur numérique d'une clé des mesures, absente si la clé manque ou n'est pas un nombre.
std::optional<double> nombre(const Valeur& mesures, std::string_view cle) {
    const Valeur* v = mesures.trouver(cle);
    if (v == nullptr || !v->est_nombre()) return std::nullopt;
    return v->reel();
}

// Un nombre entier « tel quel » : l'entier s'il en est un, sinon sa forme réelle courte.
std::optional<std::string> entier_tel_quel(const Valeur& mesures, std::string_view cle) {
    const Valeur* v = mesures.trouver(cle);
    if (v == nullptr || !v->est_nombre()) return std::nullopt;
    // An integer of the kind `GrandNombre` is printed from the digits it carries as text; the
    // other integers go through `entier()`. A real number falls through to the next line.
    if (v->est_entier()) return v->genre() == Valeur::Genre::GrandNombre ? v->texte() : std::to_string(v->entier());
    return formater_reel(v->reel());
}

std::string coordonnee(double x) {
    // Tested before the cast, because converting NaN or an infinity to an integer is undefined.
    // Finite values are cut towards zero, not rounded: 12.9 gives "12" and -0.5 gives "0".
    if (!std::isfinite(x)) return formater_reel(x);
    return std::to_string(static_cast<long long>(std::trunc(x)));
}

}  // namespace

std::vector<LigneMesure> construire_lignes_mesures(const Valeur& mesures, const Echelle& echelle) {
    // The ratio is used only behind `echelle_posee`. Without a scale, the lines in real units and
    // the line describing the scale are left out, and the pixel measures remain.
    const double ratio = echelle.ratio();
    const bool echelle_posee = echelle.posee();
    const std::string carre = echelle.unite + "²";
    std::vector<LigneMesure> lignes;

    // Each measure is looked up on its own: a key that is missing or not a number drops its line,
    // and the following ones keep their order. An incomplete set of measures therefore gives a
    // shorter table, not an error.
    if (auto v = nombre(mesures, MESURE_POURCENTAGE)) lignes.push_back({"Taux de marquage", _fmt(*v, 2), "%"});
    if (auto v = nombre(mesures, MESURE_AIRE_FORME)) {
        lignes.push_back({"Aire du tissu", _fmt(*v, 0), "px²"});
        if (echelle_posee) lignes.push_back({"Aire du tissu (échelle)", _fmt(convertir_aire(*v, ratio), 2), carre});
    }
    if (auto v = nombre(mesures, MESURE_AIRE_MARQUAGE)) {
        lignes.push_back({"Aire du marquage", _fmt(*v, 0), "px²"});
        if (echelle_posee)
            lignes.push_back({"Aire du marquage (échelle)", _fmt(convertir_aire(*v, ratio), 2), carre});
    }
    if (auto v = nombre(mesures, MESURE_INTENSITE))
        lignes.push_back({"Intensité moyenne du marquage", _fmt(*v, 2), "0-255"});
    if (auto v = entier_tel_quel(mesures, MESURE_PETALES)) lignes.push_back({"Pétales détectés", *v, ""});
    const auto cx = nombre(mesures, MESURE_CENTRE_X);
    const auto cy = nombre(mesures, MESURE_CENTRE_Y);
    // Both coordinates are needed to write the line; one alone would give half a position, so it
    // is dropped.
    if (cx && cy) lignes.push_back({"Centre (x ; y)", coordonnee(*cx) + " ; " + coordonnee(*cy), "px"});
    if (auto v = entier_tel_quel(mesures, MESURE_NB_EXTREMITES))
        lignes.push_back({"Extrémités détectées", *v, ""});
    if (auto v = nombre(mesures, MESURE_LONGUEUR_MOYENNE)) {
        lignes.push_back({"Croissance moyenne", _fmt(*v, 1), "px"});
        if (echelle_posee)
            lignes.push_back(
                {"Croissance moyenne (échelle)", _fmt(convertir_longueur(*v, ratio), 2), echelle.unite});
    }
    if (echelle_posee) {
        lignes.push_back({"Échelle",
                          _fmt(echelle.px_ref, 1) + " px = " + _fmt(echelle.reelle_ref, 3) + " " + echelle.unite, ""});
    }
    return lignes;
}

ImagePng _png(const cv::Mat& image) {
    const int canaux = image.channels();
    // The format is checked before any OpenCV work, because the resizing and the colour
    // conversions below stand outside the `try`: an image they refuse would leave as a
    // `cv::Exception` instead of the `ErreurRapport` that callers expect. Only 8-bit images with
    // one, three or four channels go on.
    if (image.empty() || image.depth() != CV_8U || (canaux != 1 && canaux != 3 && canaux != 4))
        throw ErreurRapport(MESSAGE_PNG);
    cv::Mat reduite = image;
    const int grand_cote = std::max(image.cols, image.rows);
    if (grand_cote > TAILLE_MAX_IMAGE_PX) {
        // One factor serves both sides, so the proportions hold and the longer side lands on the
        // limit. If the limit were 1000, an image of 3000 × 1500 would give f = 1/3 and become
        // 1000 × 500.
        const double f = static_cast<double>(TAILLE_MAX_IMAGE_PX) / grand_cote;
        // nearbyint : au plus proche, moitiés au pair (mode d'arrondi par défaut).
        const int largeur = std::max(1, static_cast<int>(std::nearbyint(image.cols * f)));
        // The floor of 1 protects very thin images: with a limit of 1000, an image of 3000 × 1
        // would round its height from 0.33 to 0, a size that `cv::resize` refuses.
        const int hauteur = std::max(1, static_cast<int>(std::nearbyint(image.rows * f)));
        cv::resize(image, reduite, cv::Size(largeur, hauteur), 0, 0, cv::INTER_AREA);
    }
    cv::Mat pour_encodeur = reduite;
    // Images arrive here with red first, while `cv::imencode` expects blue first; without this
    // swap red and blue would trade places in the report. For four channels the conversion also
    // drops alpha without blending it, so a transparent image must be flattened beforehand, as
    // `lire_logo` does.
    if (canaux == 3) cv::cvtColor(reduite, pour_encodeur, cv::COLOR_RGB2BGR);
    if (canaux == 4) cv::cvtColor(reduite, pour_encodeur, cv::COLOR_RGBA2BGR);
    ImagePng png;
    try {
        // The encoder can fail in two ways, by returning false or by throwing. Both end in the
        // same `ErreurRapport`; the one thrown inside the `try` passes through, since the handler
        // takes only `cv::Exception`.
        if (!cv::imencode(".png", pour_encodeur, png.octets)) throw ErreurRapport(MESSAGE_PNG);
    } catch (const cv::Exception&) {
        throw ErreurRapport(MESSAGE_PNG);
    }
    // The size is that of the reduced image, the one really encoded. Callers derive the printed
    // size from these two numbers, so they must describe the same pixels as `octets`.
    png.largeur = reduite.cols;
    png.hauteur = reduite.rows;
    return png;
}

QDebug operator<<(QDebug flux, const DonneesRapport& d) {
    // `nospace()` changes the state of the stream; the saver gives the caller's settings back when
    // the function returns. The key is shown only by its length, and the images only by their
    // dimensions.
    const QDebugStateSaver sauvegarde(flux);
    flux.nospace() << "DonneesRapport(date_analyse=" << d.date_analyse.toString(Qt::ISODate)
                   << ", nom_fichier=" << de_utf8(d.nom_fichier)
                   << ", identifiant=" << de_utf8(d.metadonnees.identifiant)
                   << ", anonymiser=" << d.metadonnees.anonymiser << ", notes=" << de_utf8(d.metadonnees.notes)
                   << ", image_avant=" << d.image_avant.cols << "x" << d.image_avant.rows
                   << ", image_apres=" << d.image_apres.cols << "x" << d.image_apres.rows
                   << ", echelle=" << d.echelle.px_ref << " px = " << d.echelle.reelle_ref << " "
                   << de_utf8(d.echelle.unite) << ", version_app=" << de_utf8(d.version_app)
                   << ", chemin_logo=" << chemin_vers_qstring(d.chemin_logo)
                   << ", sel=<masqué, " << d.sel.size() << " octets>)";
    return flux;
}

// --- Mise en page PDF --------------------------------------------------------
//
// Les polices standard du PDF (Helvetica, Helvetica-Bold) ne sont pas
// incorporées et s'emploient avec un codage à un octet : WinAnsiEncoding
// (CP1252), qui couvre le français. Le texte du programme (UTF-8) y est converti ;
// un caractère hors de ce codage devient « ? ».

namespace {

// A PDF point is 1/72 inch and an inch is 2.54 cm, so one centimetre is about 28.35 points and a
// margin of 2 cm about 56.69.
constexpr double CM = 72.0 / 2.54;
constexpr double MARGE_GAUCHE = 2.0 * CM;
constexpr double MARGE_DROITE = 2.0 * CM;
constexpr double MARGE_HAUT = 1.8 * CM;
constexpr double MARGE_BAS = 2.0 * CM;

struct Couleur {
    float r = 0, v = 0, b = 0;
    // libharu takes colour components from 0 to 1, so each byte is divided by 255: 0x0B57D0 gives
    // 11, 87 and 208, that is about 0.043, 0.341 and 0.816.
    static constexpr Couleur hex(unsigned rvb) {
        return {((rvb >> 16) & 0xFF) / 255.0F, ((rvb >> 8) & 0xFF) / 255.0F, (rvb & 0xFF) / 255.0F};
    }
};
constexpr Couleur NOIR = Couleur::hex(0x000000);
constexpr Couleur BLEU = Couleur::hex(0x0B57D0);
constexpr Couleur GRIS = Couleur::hex(0x4B5563);
constexpr Couleur BLANC = Couleur::hex(0xFFFFFF);
constexpr Couleur FUMEE = Couleur::hex(0xF5F5F5);
constexpr Couleur GRIS_CLAIR = Couleur::hex(0xD3D3D3);

// Caractères 0x80 à 0x9F de CP1252 (0 : non attribué).
constexpr char16_t CP1252_80_9F[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char vers_cp1252(char32_t c) {
    // In these two ranges a CP1252 byte has the same value as its Unicode code point, so a cast is
    // enough. Control characters, tab and line feed included, are in neither range and end as "?".
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        // The position in the table gives the byte: the euro sign 0x20AC is at index 0 and becomes
        // 0x80, "Œ" (0x0152) is at index 12 and becomes 0x8C. The test against 0 keeps a NUL
        // character from matching an unassigned entry; the result thus holds no NUL byte, which
        // the C strings given to libharu rely on.
        if (CP1252_80_9F[i] != 0 && CP1252_80_9F[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Texte UTF-8 (composé en NFC) en octets CP1252 ; l'UTF-8 invalide et les
// caractères hors codage deviennent « ? ».
std::string cp1252(const QString& texte) {
    std::string octets;
    // Composition comes first because the encoding has one byte for "é" but none for a separate
    // accent: "e" followed by U+0301 becomes the single byte 0xE9, where unnormalised text would
    // give "e?".
    for (const char32_t c : texte.normalized(QString::NormalizationForm_C).toUcs4()) octets += vers_cp1252(c);
    return octets;
}

// The two no-break spaces are treated as letters of a word, so `composer` neither cuts a line
// there nor merges them with other blanks: a number and its unit joined by U+00A0 stay together.
bool espace_secable(QChar c) { return c.isSpace() && c != QChar(0x00A0) && c != QChar(0x202F); }

// Le document libharu et la première erreur qu'il a signalée.
class DocumentPdf {
public:
    // libharu keeps `this` and gives it back to `noter_erreur`, so the object must stay at its
    // address for as long as the document lives. If creation fails, the constructor throws and the
    // destructor does not run, so no null document is freed.
    DocumentPdf() : doc_(HPDF_New(&DocumentPdf::noter_erreur, this)) {
        if (doc_ == nullptr) throw ErreurRapport("Création du document PDF impossible.");
    }
    // Pages, fonts and images belong to the document and go with it. The handles kept in
    // `Polices`, `Element` and `Redacteur` are borrowed and must not be used once this object is
    // gone.
    ~DocumentPdf() { HPDF_Free(doc_); }
    // A copy would free the same document twice, and libharu would go on reporting its errors to
    // the first object only.
    DocumentPdf(const DocumentPdf&) = delete;
    DocumentPdf& operator=(const DocumentPdf&) = delete;

    HPDF_Doc get() const { return doc_; }

    // Lève ErreurRapport si libharu a signalé une erreur ou si `poignee` est nulle.
    template <typename T>
    T verifier(T poignee) const {
        // Most drawing calls ignore the status that libharu returns; the error handler notes a
        // failure, and it surfaces at the next check, after a table row, a page or a whole block.
        // Code that adds drawing calls must end with such a check.
        if (erreur_ != HPDF_OK || poignee == nullptr) echouer();
        return poignee;
    }
    void verifier() const {
        if (erreur_ != HPDF_OK) echouer();
    }

    // Le document complet, en mémoire.
    std::string octets() {
        // The document is first written to a stream inside libharu, then read back. The check
        // between the two stops a failed save from being read, and the reset puts the read
        // position back at the start.
        HPDF_SaveToStream(doc_);
        verifier();
        HPDF_ResetStream(doc_);
        std::string resultat;
        resultat.reserve(HPDF_GetStreamSize(doc_));
        HPDF_BYTE tampon[65536];
        for (;;) {
            // `taille` works both ways: it gives the room in the buffer and comes back with the
            // number of bytes read, so it must be set again on each turn.
            HPDF_UINT32 taille = sizeof tampon;
            const HPDF_STATUS etat = HPDF_ReadFromStream(doc_, tampon, &taille);
            // The bytes are kept before the status is looked at, because the last block can arrive
            // together with the end of the stream: 150,000 bytes come as 65,536, 65,536 and then
            // 18,928. Testing first would lose that tail.
            resultat.append(reinterpret_cast<const char*>(tampon), taille);
            if (etat == HPDF_STREAM_EOF) break;
            // A read that brings nothing without announcing the end would make the loop run for
            // ever, so it counts as a failure too.
            if (etat != HPDF_OK || taille == 0) echouer();
        }
        erreur_ = HPDF_OK;
        return resultat;
    }

private:
    static void noter_erreur(HPDF_STATUS code, HPDF_STATUS detail, void* moi) {
        auto* document = static_cast<DocumentPdf*>(moi);
        // Only the first error is kept, as later ones are often its consequences. The end of the
        // stream is a normal signal of the read loop, not a failure. Nothing is thrown from here:
        // the caller is C code, which an exception must not cross.
        if (code == HPDF_STREAM_EOF || document->erreur_ != HPDF_OK) return;
        document->erreur_ = code;
        document->detail_ = detail;
    }
    [[noreturn]] void echouer() const {
        // The log receives the code and its detail, while the message of the exception carries the
        // code alone.
        journal.erreur("Erreur libharu 0x%04X (détail %u)", static_cast<unsigned>(erreur_),
                       static_cast<unsigned>(detail_));
        char message[160];
        std::snprintf(message, sizeof message, "Création du document PDF impossible (erreur 0x%04X).",
                      static_cast<unsigned>(erreur_));
        throw ErreurRapport(message);
    }

    HPDF_Doc doc_;
    HPDF_STATUS erreur_ = HPDF_OK;
    HPDF_STATUS detail_ = 0;
};

struct Polices {
    HPDF_Font normale = nullptr;
    HPDF_Font grasse = nullptr;
};

enum class Alignement { Gauche, Centre, Droite };
enum class AlignementVertical { Haut, Milieu, Bas };

struct Style {
    // These fields are filled by position in `Styles`, as in {14, 18, true, BLEU, ...}: changing
    // their order could still compile and silently swap, for instance, the font size and the line
    // height. `interligne` is the full height taken by a line, so it should exceed `taille`.
    double taille = 10;
    double interligne = 12;
    bool gras = false;
    Couleur couleur = NOIR;
    Alignement alignement = Alignement::Gauche;
    double avant = 0;
    double apres = 0;
};

// Un morceau de texte d'une même graisse, placé à `x` dans sa ligne.
struct Morceau {
    std::string texte;  // CP1252
    bool gras = false;
    // Measured from the left edge of the line, before alignment; the shift for centred or
    // right-aligned text is added only when drawing.
    double x = 0;
};

struct LigneComposee {
    std::vector<Morceau> morceaux;
    // Counts the words and the spaces between them. It serves both to decide whether the next word
    // fits and to align the finished line.
    double largeur = 0;
};

// Un paragraphe : des passages de texte (gras ou non) et des retours à la ligne.
struct Paragraphe {
    struct Passage {
        std::string texte;  // UTF-8
        bool gras = false;
        bool saut = false;  // retour à la ligne forcé
    };
    Style style;
    std::vector<Passage> passages;

    Paragraphe(Style s, std::string texte = {}) : style(s) {
        // An empty text adds no passage: such a paragraph composes to no line at all and takes up
        // only its spacing before and after.
        if (!texte.empty()) ajouter(std::move(texte));
    }
    Paragraphe& ajouter(std::string texte, bool gras = false) {
        // Bold can be added to a passage but not removed: in a paragraph whose style is bold, each
        // passage is bold whatever the argument says.
        passages.push_back({std::move(texte), gras || style.gras, false});
        return *this;
    }
    Paragraphe& saut() {
        passages.push_back({{}, false, true});
        return *this;
    }
};

// Élément d'une pile verticale (cellule ou page) : une ligne de texte, une image ou un blanc.
struct Element {
    // The kind decides which fields are read: `ligne` and `style` for text, `image` and
    // `largeur_image` for an image, neither for a blank. `hauteur` counts in all three cases,
    // since it is what moves the drawing position down.
    enum class Genre { Ligne, Image, Blanc } genre = Genre::Blanc;
    double hauteur = 0;
    LigneComposee ligne;
    Style style;
    HPDF_Image image = nullptr;
    double largeur_image = 0;
    Alignement alignement = Alignement::Gauche;
};

class Composeur {
public:
    explicit Composeur(Polices p) : polices_(p) {}

    double largeur(const std::string& texte, bool gras, double taille) const {
        // Widths come in thousandths of the font size: a text of 500 units set at 10 points
        // measures 5 points. The text must already be in CP1252, because the font reads one
        // character in each byte.
        const HPDF_TextWidth l = HPDF_Font_TextWidth(gras ? polices_.grasse : polices_.normale,
                                                     reinterpret_cast<const HPDF_BYTE*>(texte.data()),
                                                     static_cast<HPDF_UINT>(texte.size()));
        return l.width * taille / 1000.0;
    }

    // Lignes d'un paragraphe coupées à la largeur donnée. Les suites de blancs
    // valent une espace ; un mot plus large que la ligne est coupé entre deux caractères.
    std::vector<LigneComposee> composer(const Paragraphe& p, double largeur_max) const {
        // One line is open from the start, so `placer_mot` can use `back()` without a test. The
        // line removed at the end is this one, when no word and no forced break came.
        std::vector<LigneComposee> lignes(1);
        // A blank is only remembered here; it becomes a space when a word follows on the same
        // line. Leading and trailing blanks thus vanish. The flag outlives the passage, so a space
        // at the end of a bold passage still separates it from the next one.
        bool blanc_en_attente = false;
        for (const Paragraphe::Passage& passage : p.passages) {
            if (passage.saut) {
                lignes.emplace_back();
                blanc_en_attente = false;
                continue;
            }
            const QString texte = de_utf8(passage.texte);
            qsizetype i = 0;
            while (i < texte.size()) {
                if (espace_secable(texte[i])) {
                    blanc_en_attente = true;
                    ++i;
                    continue;
                }
                qsizetype j = i;
                while (j < texte.size() && !espace_secable(texte[j])) ++j;
                // Conversion waits until the word is cut out, because the search for blanks works
                // on Unicode characters; from here on, one byte is one character.
                placer_mot(lignes, cp1252(texte.mid(i, j - i)), passage.gras, blanc_en_attente, p.style.taille,
                           largeur_max);
                blanc_en_attente = false;
                i = j;
            }
        }
        // A paragraph without any word has no height. Empty lines made by forced breaks stay,
        // which keeps the blank lines of the user's remarks.
        if (lignes.size() == 1 && lignes[0].morceaux.empty()) lignes.clear();
        return lignes;
    }

    // Éléments d'un paragraphe : blanc avant, lignes, blanc après.
    std::vector<Element> elements(const Paragraphe& p, double largeur_max, bool avec_avant = true) const {
        std::vector<Element> resultat;
        // The caller turns this spacing off at the top of a page, where a gap above a title would
        // serve no purpose.
        if (avec_avant && p.style.avant > 0) resultat.push_back(blanc(p.style.avant));
        for (LigneComposee& l : composer(p, largeur_max)) {
            Element e;
            e.genre = Element::Genre::Ligne;
            e.hauteur = p.style.interligne;
            e.ligne = std::move(l);
            e.style = p.style;
            e.alignement = p.style.alignement;
            resultat.push_back(std::move(e));
        }
        if (p.style.apres > 0) resultat.push_back(blanc(p.style.apres));
        return resultat;
    }

    static Element blanc(double hauteur) {
        Element e;
        e.hauteur = hauteur;
        return e;
    }

private:
    void placer_mot(std::vector<LigneComposee>& lignes, std::string mot, bool gras, bool blanc_avant, double taille,
                    double largeur_max) const {
        const double espace = largeur(" ", gras, taille);
        double l = largeur(mot, gras, taille);
        LigneComposee* ligne = &lignes.back();
        const bool vide = ligne->morceaux.empty();
        // A space counts only between two words of the same line. With a limit of 100, a line of
        // 80 and a space of 3, a word of 17 gives exactly 100 and stays, while a word of 20 gives
        // 103 and moves to a new line.
        const double decalage = (blanc_avant && !vide) ? espace : 0.0;
        if (!vide && ligne->largeur + decalage + l > largeur_max) {
            lignes.emplace_back();
            // The pointer must be taken again after each `emplace_back`: the vector may have moved
            // its lines, and the old address would then be dead.
            ligne = &lignes.back();
        }
        // Mot trop long pour une ligne entière : coupé en morceaux qui tiennent.
        while (l > largeur_max && mot.size() > 1 && ligne->morceaux.empty()) {
            // Starting at one character guarantees progress even in a column narrower than a
            // letter; starting at zero could repeat the loop for ever. As the whole word is too
            // wide, at least one character also remains for the line opened below.
            std::size_t n = 1;
            while (n < mot.size() && largeur(mot.substr(0, n + 1), gras, taille) <= largeur_max) ++n;
            ajouter(*ligne, mot.substr(0, n), gras, 0.0, taille);
            mot.erase(0, n);
            l = largeur(mot, gras, taille);
            lignes.emplace_back();
            ligne = &lignes.back();
        }
        // On an empty line the offset is dropped: the word may have just moved there, and the
        // space computed for the previous line no longer applies.
        ajouter(*ligne, mot, gras, ligne->morceaux.empty() ? 0.0 : decalage, taille);
    }

    void ajouter(LigneComposee& ligne, const std::string& mot, bool gras, double decalage, double taille) const {
        if (!ligne.morceaux.empty() && ligne.morceaux.back().gras == gras) {
            // Words of the same weight join one piece, with a real space character between them.
            // That space was measured in the same font and size, so the drawn text and the
            // computed width agree. A change of weight opens a new piece, where the space is only
            // a gap in `x`.
            ligne.morceaux.back().texte += (decalage > 0 ? " " : "") + mot;
        } else {
            ligne.morceaux.push_back({mot, gras, ligne.largeur + decalage});
        }
        ligne.largeur += decalage + largeur(mot, gras, taille);
    }

    Polices polices_;
};

struct Cellule {
    std::vector<Element> contenu;
    std::optional<Couleur> fond;
    // Default paddings in points. `cellule` reads the side values to cut the text, so they have an
    // effect before the row is drawn.
    double gauche = 6, droite = 6, haut = 3, bas = 3;
    AlignementVertical vertical = AlignementVertical::Bas;

    double hauteur_contenu() const {
        double h = 0;
        for (const Element& e : contenu) h += e.hauteur;
        return h;
    }
    double hauteur() const { return haut + hauteur_contenu() + bas; }
};
using LigneTableau = std::vector<Cellule>;

struct Trait {
    double epaisseur = 0;
    Couleur couleur;
};

struct Tableau {
    // One width for each column. Rows are drawn by reading this list with the index of the cell,
    // so no row may hold more cells than there are widths here.
    std::vector<double> largeurs;
    std::vector<LigneTableau> lignes;
    // Counts rows at the start of `lignes` and must not exceed their number, because
    // `Redacteur::tableau` takes that many rows as its header without checking.
    int lignes_entete = 0;              // répétées en haut de chaque page
    std::optional<Trait> grille;        // sur toutes les cellules
    std::optional<Trait> trait_sous_1;  // sous la première ligne

    double largeur() const {
        double l = 0;
        for (double x : largeurs) l += x;
        return l;
    }
};

double hauteur_ligne(const LigneTableau& ligne) {
    double h = 0;
    // The tallest cell sets the height of the whole row; its neighbours are then placed in that
    // height according to their vertical alignment.
    for (const Cellule& c : ligne) h = std::max(h, c.hauteur());
    return h;
}

// Coupe une ligne de tableau pour que la première partie tienne dans `hauteur` ;
// absente si aucune cellule ne peut rien y placer.
std::optional<std::pair<LigneTableau, LigneTableau>> couper(const LigneTableau& ligne, double hauteur) {
    // Both halves begin as full copies, so that background, paddings and number of cells stay the
    // same on the two pages; only their contents are then shared out.
    LigneTableau dessus = ligne;
    LigneTableau dessous = ligne;
    bool place = false;
    for (std::size_t i = 0; i < ligne.size(); ++i) {
        const Cellule& c = ligne[i];
        // Each cell is cut at its own place, between two elements. With 32 points and paddings of
        // 3 + 3, 26 remain: two of three 12-point lines go above and the third goes below. The
        // tiny tolerance absorbs rounding in the sums of heights.
        const double place_contenu = hauteur - c.haut - c.bas;
        double h = 0;
        std::size_t n = 0;
        while (n < c.contenu.size() && h + c.contenu[n].hauteur <= place_contenu + 1e-6) h += c.contenu[n++].hauteur;
        // Progress counts only when the last element taken is a line or an image. A part holding
        // nothing but a blank would use up a page without showing anything.
        if (n > 0 && c.contenu[n - 1].genre != Element::Genre::Blanc) place = true;
        dessus[i].contenu.assign(c.contenu.begin(), c.contenu.begin() + static_cast<std::ptrdiff_t>(n));
        dessous[i].contenu.assign(c.contenu.begin() + static_cast<std::ptrdiff_t>(n), c.contenu.end());
        // Both parts are read from the top: with the default bottom alignment, a short column
        // would end up at the foot of each piece, away from the text it goes with.
        dessus[i].vertical = dessous[i].vertical = AlignementVertical::Haut;
    }
    // Tells `tableau` that no cut is possible at this height, so that it tries a fresh page or
    // draws the row whole.
    if (!place) return std::nullopt;
    return std::make_pair(std::move(dessus), std::move(dessous));
}

// Place les éléments sur les pages, de haut en bas, et dessine le pied de page
// de chaque page à sa création.
class Redacteur {
public:
    // Only a reference to the document is kept: it must outlive this object, so callers declare it
    // first.
    Redacteur(DocumentPdf& doc, Polices polices) : doc_(doc), polices_(polices), composeur_(polices) {}

    const Composeur& composeur() const { return composeur_; }
    double largeur_texte() const { return largeur_page_ - MARGE_GAUCHE - MARGE_DROITE; }

    void commencer() { nouvelle_page(); }

    // Paragraphe hors tableau ; `garder_avec_suivant` : hauteur qui doit tenir
    // sur la même page après lui (un titre ne reste pas seul en bas de page).
    void paragraphe(const Paragraphe& p, double garder_avec_suivant = 0) {
        // The spacing before is included only when something already stands on the page, and the
        // height measured here follows the same choice.
        std::vector<Element> elements = composeur_.elements(p, largeur_texte(), contenu_sur_page_);
        double h = 0;
        for (const Element& e : elements) h += e.hauteur;
        // A section title takes 12 + 18 + 6 = 36 points; the caller adds what must follow it, such
        // as the start of a table. If the sum does not fit, the title moves with its table instead
        // of staying alone at the foot of the page. On a page without content the test is skipped,
        // as a new page would offer no more room.
        if (contenu_sur_page_ && h + garder_avec_suivant > disponible()) {
            nouvelle_page();
            // Composed again without the spacing before, since the paragraph now opens a page.
            elements = composeur_.elements(p, largeur_texte(), false);
        }
        for (const Element& e : elements) {
            dessiner(e, MARGE_GAUCHE, y_, largeur_texte());
            y_ -= e.hauteur;
        }
        contenu_sur_page_ = true;
    }

    // Stops at the bottom margin, so that the free height does not become negative. It starts no
    // page by itself: the next block decides that.
    void espace(double hauteur) { y_ = std::max(MARGE_BAS, y_ - hauteur); }

    // Bloc dessiné par `dessiner(page, x, y_haut, largeur)` sur `hauteur` points de la
    // largeur du texte ; commence une page quand il ne tient pas dans la place restante.
    void dessin(double hauteur, const std::function<void(HPDF_Page, double, double, double)>& dessiner) {
        // The height is taken on trust: `dessiner` must stay within it, as the position moves down
        // by that amount whatever was really drawn. The function is called after the page change,
        // so it receives the right page and top.
        if (contenu_sur_page_ && hauteur > disponible()) nouvelle_page();
        dessiner(page_, MARGE_GAUCHE, y_, largeur_texte());
        y_ -= hauteur;
        contenu_sur_page_ = true;
        doc_.verifier();
    }

    double hauteur_paragraphe(const Paragraphe& p) const {
        double h = 0;
        for (const Element& e : composeur_.elements(p, largeur_texte())) h += e.hauteur;
        return h;
    }

    // Hauteur minimale du début d'un tableau : ses en-têtes et le premier morceau de sa première ligne.
    double hauteur_debut(const Tableau& t) const {
        double h = 0;
        for (int i = 0; i < t.lignes_entete; ++i) h += hauteur_ligne(t.lignes[static_cast<std::size_t>(i)]);
        // A table made only of its header rows has no first data row to look at; the height of
        // those rows is the answer.
        if (static_cast<std::size_t>(t.lignes_entete) >= t.lignes.size()) return h;
        const LigneTableau& premiere = t.lignes[static_cast<std::size_t>(t.lignes_entete)];
        double hp = hauteur_ligne(premiere);
        // A row taller than a whole page will be cut anyway, so asking for its full height would
        // force a useless page change. Only the paddings and the contents of each cell up to its
        // first line or image are then required.
        if (hp > hauteur_utile() - h) {
            hp = 0;
            for (const Cellule& c : premiere) {
                double hc = c.haut + c.bas;
                for (const Element& e : c.contenu) {
                    hc += e.hauteur;
                    if (e.genre != Element::Genre::Blanc) break;
                }
                hp = std::max(hp, hc);
            }
        }
        return h + hp;
    }

    // Tableau centré dans la largeur du texte. Une ligne qui ne tient pas passe à
    // la page suivante, ou y est coupée si elle est plus haute qu'une page ; les
    // lignes d'en-tête sont répétées en haut de chaque nouvelle page.
    void tableau(const Tableau& t) {
        // The offset may be negative: a table wider than the text spreads equally into both
        // margins. The two image columns make 17.2 cm for 17 cm of text on A4, hence 0.1 cm on
        // each side.
        const double x0 = MARGE_GAUCHE + (largeur_texte() - t.largeur()) / 2;
        const auto entetes = std::span(t.lignes).first(static_cast<std::size_t>(t.lignes_entete));
        double h_entetes = 0;
        for (const LigneTableau& l : entetes) h_entetes += hauteur_ligne(l);
        // Checked once before the header is drawn, so that the header does not stay at the foot of
        // a page with its first row on the next one.
        if (contenu_sur_page_ && hauteur_debut(t) > disponible()) nouvelle_page();
        for (std::size_t i = 0; i < entetes.size(); ++i) placer_ligne(t, x0, entetes[i], i == 0);
        contenu_sur_page_ = true;

        for (std::size_t i = entetes.size(); i < t.lignes.size(); ++i) {
            LigneTableau ligne = t.lignes[i];
            // Each turn handles one case: the row fits and is placed; it would fit on a fresh page
            // and goes there; it is taller than a page and is cut; it cannot be cut here and tries
            // a fresh page; it is alone on its page and is drawn whole. The order matters, as
            // cutting comes only after a whole page has been ruled out.
            for (;;) {
                const double h = hauteur_ligne(ligne);
                if (h <= disponible() + 1e-6) {
                    placer_ligne(t, x0, ligne, i == 0);
                    contenu_sur_page_ = true;
                    break;
                }
                // `contenu_sur_page_` prevents an endless chain of pages: it is false right after
                // `changer_page`, since repeated headers do not set it, so the same row cannot ask
                // for two new pages in a row without having been placed or cut.
                if (contenu_sur_page_ && h <= hauteur_utile() - h_entetes) {
                    changer_page(t, x0, entetes);
                    continue;
                }
                auto parties = couper(ligne, disponible());
                if (parties) {
                    placer_ligne(t, x0, parties->first, i == 0);
                    // The remainder goes through the same loop on the next page, under the
                    // repeated header, and may be cut again until it fits.
                    ligne = std::move(parties->second);
                    changer_page(t, x0, entetes);
                } else if (contenu_sur_page_) {
                    changer_page(t, x0, entetes);
                } else {
                    // Plus haute qu'une page et insécable : dessinée telle quelle.
                    placer_ligne(t, x0, ligne, i == 0);
                    contenu_sur_page_ = true;
                    break;
                }
            }
        }
        // The frames of the last page are still waiting at this point; those of earlier pages were
        // drawn by `changer_page`.
        tracer_grille();
    }

private:
    // On A4, 841.89 points less margins of 51.02 and 56.69 leave about 734.17 points for content.
    double hauteur_utile() const { return hauteur_page_ - MARGE_HAUT - MARGE_BAS; }
    double disponible() const { return y_ - MARGE_BAS; }

    void nouvelle_page() {
        // The page is checked at once, because the calls below all use it.
        page_ = doc_.verifier(HPDF_AddPage(doc_.get()));
        HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        largeur_page_ = HPDF_Page_GetWidth(page_);
        hauteur_page_ = HPDF_Page_GetHeight(page_);
        ++numero_;
        // The position starts at the top margin and decreases as content is added, since the PDF
        // origin is at the bottom left.
        y_ = hauteur_page_ - MARGE_HAUT;
        contenu_sur_page_ = false;
        // The footer is drawn at a fixed height inside the bottom margin, below the area that
        // `disponible` gives to content, so neither the position nor the content flag changes.
        dessiner_pied();
        doc_.verifier();
    }

    void changer_page(const Tableau& t, double x0, std::span<const LigneTableau> entetes) {
        // The waiting frames carry coordinates of the current page; they must be drawn before
        // `nouvelle_page` replaces `page_`, or they would appear on the following page.
        tracer_grille();
        nouvelle_page();
        for (std::size_t i = 0; i < entetes.size(); ++i) placer_ligne(t, x0, entetes[i], i == 0);
    }

    void dessiner_pied() {
        const std::string gauche = cp1252(de_utf8(
            "Rapport généré par Dalvexor — document d'aide à l'analyse, à interpréter "
            "par un professionnel qualifié."));
        // Only the current number is shown: the footer is drawn when the page is created, before
        // the total is known.
        const std::string droite = "Page " + std::to_string(numero_);
        const double y = 1.2 * CM;
        texte(gauche, false, 8, GRIS, MARGE_GAUCHE, y);
        // The width of the text is subtracted from the right margin, so the number ends at the
        // same place with one digit or three.
        texte(droite, false, 8, GRIS, largeur_page_ - MARGE_DROITE - composeur_.largeur(droite, false, 8), y);
    }

    void texte(const std::string& octets, bool gras, double taille, Couleur c, double x, double y) {
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetFontAndSize(page_, gras ? polices_.grasse : polices_.normale, static_cast<HPDF_REAL>(taille));
        // The colour is set for each text because text and cell backgrounds share the same fill
        // colour: without it, a word would take the colour of the last rectangle painted.
        HPDF_Page_SetRGBFill(page_, c.r, c.v, c.b);
        HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), octets.c_str());
        HPDF_Page_EndText(page_);
    }

    static double decalage(Alignement a, double place, double largeur) {
        switch (a) {
            // For a text of 80 points in a space of 200, the shift is 60 when centred and 120 when
            // right-aligned.
            case Alignement::Centre: return (place - largeur) / 2;
            case Alignement::Droite: return place - largeur;
            case Alignement::Gauche: break;
        }
        return 0;
    }

    void dessiner(const Element& e, double x, double y_haut, double largeur) {
        if (e.genre == Element::Genre::Ligne) {
            const double x_ligne = x + decalage(e.alignement, largeur, e.ligne.largeur);
            // The height received is the top of the line, while libharu places text by its
            // baseline. Going down by the font size puts a 10-point text 10 points below the top,
            // which leaves 2 of its 12-point line for the descenders.
            for (const Morceau& m : e.ligne.morceaux)
                texte(m.texte, m.gras, e.style.taille, e.style.couleur, x_ligne + m.x, y_haut - e.style.taille);
        } else if (e.genre == Element::Genre::Image) {
            // An image is placed by its lower left corner, hence the subtraction of its full
            // height from the top.
            HPDF_Page_DrawImage(page_, e.image, static_cast<HPDF_REAL>(x + decalage(e.alignement, largeur, e.largeur_image)),
                                static_cast<HPDF_REAL>(y_haut - e.hauteur), static_cast<HPDF_REAL>(e.largeur_image),
                                static_cast<HPDF_REAL>(e.hauteur));
        }
    }

    void rectangle(double x, double y, double l, double h) {
        // Only adds the rectangle to the current path: nothing shows until the caller fills or
        // strokes it.
        HPDF_Page_Rectangle(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(l),
                            static_cast<HPDF_REAL>(h));
    }

    // Dessine une ligne de tableau en haut de la place libre : fonds, contenus ;
    // la grille est tracée plus tard, par-dessus les fonds de toutes les lignes.
    void placer_ligne(const Tableau& t, double x0, const LigneTableau& ligne, bool premiere) {
        const double h = hauteur_ligne(ligne);
        // The bottom of the row is fixed first, as each cell shares it: backgrounds cover the full
        // row height, even in cells with little content.
        const double y_bas = y_ - h;
        double x = x0;
        for (std::size_t c = 0; c < ligne.size(); ++c) {
            const Cellule& cell = ligne[c];
            const double l = t.largeurs[c];
            // The background is painted before the contents, which it would otherwise hide.
            if (cell.fond) {
                HPDF_Page_SetRGBFill(page_, cell.fond->r, cell.fond->v, cell.fond->b);
                rectangle(x, y_bas, l, h);
                HPDF_Page_Fill(page_);
            }
            const double hc = cell.hauteur_contenu();
            double y_contenu = y_ - cell.haut;
            // In a row of 40 points, with one 12-point line and paddings of 3, the text starts 3
            // points below the top when aligned to the top, 25 when aligned to the bottom, and 3 +
            // (40 - 6 - 12) / 2 = 14 in the middle.
            if (cell.vertical == AlignementVertical::Bas) y_contenu = y_bas + cell.bas + hc;
            if (cell.vertical == AlignementVertical::Milieu) y_contenu = y_ - cell.haut - (h - cell.haut - cell.bas - hc) / 2;
            for (const Element& e : cell.contenu) {
                // The width passed leaves out the side paddings; centred and right-aligned
                // contents are placed within that space, not within the whole cell.
                dessiner(e, x + cell.gauche, y_contenu, l - cell.gauche - cell.droite);
                y_contenu -= e.hauteur;
            }
            // The frame is only recorded. Drawn now, its lower edge would be half covered by the
            // background of the next row.
            if (t.grille) grille_.push_back({x, y_bas, l, h, *t.grille});
            x += l;
        }
        if (premiere && t.trait_sous_1) traits_.push_back({x0, y_bas, t.largeur(), 0, *t.trait_sous_1});
        // The position moves only once all cells are drawn, since each of them reads the top of
        // the row from `y_`.
        y_ = y_bas;
        doc_.verifier();
    }

    void tracer_grille() {
        // Width and colour are set again for each frame, because other drawings on the page, such
        // as the chart, leave their own values behind.
        for (const Cadre& g : grille_) {
            HPDF_Page_SetLineWidth(page_, static_cast<HPDF_REAL>(g.trait.epaisseur));
            HPDF_Page_SetRGBStroke(page_, g.trait.couleur.r, g.trait.couleur.v, g.trait.couleur.b);
            rectangle(g.x, g.y, g.l, g.h);
            HPDF_Page_Stroke(page_);
        }
        for (const Cadre& g : traits_) {
            HPDF_Page_SetLineWidth(page_, static_cast<HPDF_REAL>(g.trait.epaisseur));
            HPDF_Page_SetRGBStroke(page_, g.trait.couleur.r, g.trait.couleur.v, g.trait.couleur.b);
            HPDF_Page_MoveTo(page_, static_cast<HPDF_REAL>(g.x), static_cast<HPDF_REAL>(g.y));
            HPDF_Page_LineTo(page_, static_cast<HPDF_REAL>(g.x + g.l), static_cast<HPDF_REAL>(g.y));
            HPDF_Page_Stroke(page_);
        }
        // Emptied after drawing, so that the frames of one page or table are not drawn again with
        // the next.
        grille_.clear();
        traits_.clear();
        doc_.verifier();
    }

    struct Cadre {
        // `x` and `y` are the lower left corner. For the line under the first row, `y` is the
        // height of the line and `h` is not used.
        double x, y, l, h;
        Trait trait;
    };

    DocumentPdf& doc_;
    Polices polices_;
    Composeur composeur_;
    HPDF_Page page_ = nullptr;
    // A4 dimensions as starting values: the tables are built from `largeur_texte()` before the
    // first page exists. `nouvelle_page` then replaces them with the page's real size, which must
    // stay the same for those widths to hold.
    double largeur_page_ = 595.276;
    double hauteur_page_ = 841.89;
    double y_ = 0;
    int numero_ = 0;
    // True once something other than the footer or a repeated header stands on the page. While it
    // is false, asking for a new page would gain nothing, so the placing methods draw even what is
    // too tall.
    bool contenu_sur_page_ = false;
    std::vector<Cadre> grille_;
    std::vector<Cadre> traits_;
};

// --- Contenu du rapport -------------------------------------------------------

struct Styles {
    Style corps;
    Style gras;
    Style titre{20, 22, true, BLEU, Alignement::Gauche, 0, 2};
    Style section{14, 18, true, BLEU, Alignement::Gauche, 12, 6};
    Style sous_titre{10, 12, false, GRIS};
    Style legende{9, 12, false, GRIS, Alignement::Centre};
    Style entete_mesures{10, 12, true, BLANC};
    Styles() { gras.gras = true; }
};

Cellule cellule(const Composeur& composeur, double largeur_colonne, const std::vector<Paragraphe>& paragraphes) {
    Cellule c;
    for (const Paragraphe& p : paragraphes) {
        // The text is cut here with the default side paddings, 6 points on each side. A caller may
        // reduce them afterwards, as `ligne_textes` does, and the lines still fit; larger ones
        // would need the text to be composed again.
        for (Element& e : composeur.elements(p, largeur_colonne - c.gauche - c.droite)) c.contenu.push_back(std::move(e));
    }
    return c;
}

Cellule cellule_image(HPDF_Image image, double largeur, double hauteur) {
    Cellule c;
    Element e;
    e.genre = Element::Genre::Image;
    e.image = image;
    e.largeur_image = largeur;
    // The printed height of the image is the height of the element, so the row grows to hold it.
    // Both dimensions are in points and must keep the ratio of the pixels, since drawing stretches
    // the image to fill them.
    e.hauteur = hauteur;
    e.alignement = Alignement::Centre;
    c.contenu.push_back(e);
    c.vertical = AlignementVertical::Milieu;
    return c;
}

HPDF_Image charger_png(DocumentPdf& doc, const ImagePng& png) {
    // The handle belongs to the document, not to the caller. A PNG that libharu refuses raises
    // `ErreurRapport` here, before the layout begins.
    return doc.verifier(
        HPDF_LoadPngImageFromMem(doc.get(), png.octets.data(), static_cast<HPDF_UINT>(png.octets.size())));
}

// Logo en RVB aplati sur fond blanc, ou image vide si le fichier manque ou ne se lit pas.
cv::Mat lire_logo(const std::filesystem::path& chemin) {
    std::error_code ec;
    // Having no logo is an ordinary case: an empty path or an absent file gives an empty image
    // without a warning. The variant with an error code is used so that an unreachable path does
    // not throw.
    if (chemin.empty() || !std::filesystem::is_regular_file(chemin, ec)) return {};
    std::ifstream flux(chemin, std::ios::binary);
    const std::vector<unsigned char> octets((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
    cv::Mat image;
    try {
        image = cv::imdecode(octets, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        image.release();
    }
    // Covers both outcomes of a failed decoding, an empty result and an exception. The report is
    // still produced, without its logo, and the log keeps a trace.
    if (image.empty()) {
        journal.avertissement("Logo illisible, en-tête sans logo");
        return {};
    }
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the 8-bit one without
    // clipping white.
    if (image.depth() == CV_16U) image.convertTo(image, CV_8U, 1.0 / 257);
    if (image.depth() != CV_8U) return {};
    cv::Mat rvb;
    if (image.channels() == 4) {
        cv::Mat couleur, alpha;
        cv::cvtColor(image, couleur, cv::COLOR_BGRA2RGB);
        cv::extractChannel(image, alpha, 3);
        cv::Mat a;
        // Alpha is copied to three channels because the product below works element by element and
        // needs matrices of the same type.
        cv::cvtColor(alpha, a, cv::COLOR_GRAY2RGB);
        a.convertTo(a, CV_32FC3, 1.0 / 255);
        couleur.convertTo(couleur, CV_32FC3);
        cv::Mat fond(couleur.size(), CV_32FC3, cv::Scalar::all(255));
        // Blends with white: c × a + 255 × (1 - a). A component of 100 with an alpha of 51 gives a
        // = 0.2, so 20 + 204 = 224. The work is done in floating point because alpha between 0 and
        // 1 would be lost in 8-bit integers.
        cv::Mat melange = couleur.mul(a) + fond.mul(cv::Scalar::all(1.0) - a);
        melange.convertTo(rvb, CV_8UC3);
    } else if (image.channels() == 3) {
        // `imdecode` gives blue first; `_png` expects red first and will swap them again for its
        // encoder.
        cv::cvtColor(image, rvb, cv::COLOR_BGR2RGB);
    } else {
        rvb = image;
    }
    return rvb;
}

std::string date_affichee(const QDateTime& date) {
    if (!date.isValid()) return std::string(LIBELLE_NON_RENSEIGNE);
    return en_utf8(date.toString(QStringLiteral("dd/MM/yyyy 'à' HH:mm:ss")));
}

// Texte des remarques : ébarbé, chaque fin de ligne (\n, \r\n, \r) commence une ligne.
Paragraphe remarques(const Style& style, const std::string& notes) {
    Paragraphe p(style);
    // The pair \r\n comes first in the pattern, otherwise a Windows line end would count twice and
    // add an empty line. Empty lines typed by the user are kept: "a\n\nb" gives three lines.
    const QStringList lignes = de_utf8(notes).trimmed().split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lignes.size(); ++i) {
        if (i > 0) p.saut();
        p.ajouter(en_utf8(lignes[i]));
    }
    return p;
}

Tableau tableau_entete(DocumentPdf& doc, const Redacteur& r, const Styles& s, const std::filesystem::path& logo,
                       const std::string& titre = "Rapport d'analyse") {
    Tableau t;
    // The logo column keeps its width even without a logo, so the title stands at the same place
    // in all reports.
    t.largeurs = {3.2 * CM, r.largeur_texte() - 3.2 * CM};
    Cellule cell_logo;
    const cv::Mat image_logo = lire_logo(logo);
    if (!image_logo.empty()) {
        const ImagePng png = _png(image_logo);
        double h = 2.0 * CM;
        double l = h * png.largeur / png.hauteur;
        // The 12 points are the two default side paddings of a cell. The logo is first set to a
        // height of 2 cm, then reduced if it is too wide: 300 × 100 pixels would give 170.08
        // points for 78.71 available, so it becomes 78.71 × 26.24 and keeps its ratio of 3.
        const double place = t.largeurs[0] - 12;
        if (l > place) {
            h *= place / l;
            l = place;
        }
        cell_logo = cellule_image(charger_png(doc, png), l, h);
    }
    Cellule cell_titre = cellule(r.composeur(), t.largeurs[1],
                                 {Paragraphe(s.titre, titre),
                                  Paragraphe(s.sous_titre, "Dalvexor — analyse du marquage")});
    for (Cellule* c : {&cell_logo, &cell_titre}) {
        c->vertical = AlignementVertical::Milieu;
        // Leaves 8 points between the contents and the blue line drawn under the row.
        c->bas = 8;
    }
    t.lignes.push_back({cell_logo, cell_titre});
    t.trait_sous_1 = Trait{1.2, BLEU};
    return t;
}

Tableau tableau_informations(const Redacteur& r, const Styles& s, const DonneesRapport& d) {
    const MetadonneesRapport& m = d.metadonnees;
    std::string echantillon = identifiant_affiche(m, d.sel);
    // The mention appears only when an identifier was given; next to the label for missing data it
    // would suggest that something had been hidden.
    if (m.anonymiser && !est_blanc(m.identifiant)) echantillon += "  (identifiant anonymisé)";
    std::string image = d.nom_fichier;
    if (m.anonymiser) {
        // Le nom que le classeur, le projet et l'audit donnent à la même image.
        image = nom_montre(de_utf8(d.nom_fichier), d.sel, true).toStdString();
        // An empty name is replaced before the mention is added, so that the cell does not hold
        // the mention alone.
        if (image.empty()) image = LIBELLE_NON_RENSEIGNE;
        image += "  (nom masqué)";
    }
    const std::string version = d.version_app.empty() ? "Dalvexor" : "Dalvexor " + d.version_app;

    std::vector<std::pair<std::string, Paragraphe>> lignes = {
        {"Date de l'analyse", Paragraphe(s.corps, date_affichee(d.date_analyse))},
        {"Échantillon / patient", Paragraphe(s.corps, echantillon)},
        {"Image source", Paragraphe(s.corps, image)},
        {"Version du logiciel", Paragraphe(s.corps, version)},
    };
    // Blank remarks add no row, rather than an empty one.
    if (!est_blanc(m.notes)) lignes.emplace_back("Remarques", remarques(s.corps, m.notes));

    Tableau t;
    t.largeurs = {4.5 * CM, r.largeur_texte() - 4.5 * CM};
    t.grille = Trait{0.4, GRIS_CLAIR};
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        LigneTableau ligne = {cellule(r.composeur(), t.largeurs[0], {Paragraphe(s.gras, lignes[i].first)}),
                              cellule(r.composeur(), t.largeurs[1], {lignes[i].second})};
        for (Cellule& c : ligne) {
            c.fond = i % 2 == 0 ? FUMEE : BLANC;
            // Aligned to the top because remarks can run over many lines: their label then stays
            // beside the first one.
            c.vertical = AlignementVertical::Haut;
        }
        t.lignes.push_back(std::move(ligne));
    }
    return t;
}

Tableau tableau_images(DocumentPdf& doc, const Redacteur& r, const Styles& s, const DonneesRapport& d) {
    Tableau t;
    t.largeurs = {8.6 * CM, 8.6 * CM};
    LigneTableau images;
    // Same order as the captions in the second row: original on the left, result on the right.
    for (const cv::Mat* image : {&d.image_avant, &d.image_apres}) {
        const ImagePng png = _png(*image);
        // The smaller of the two ratios makes the image fit a frame of 8.2 × 5.8 cm in both
        // directions. For 1000 × 1000 pixels the height decides: 164.41 / 1000, hence a square of
        // about 164.4 points. A small image is enlarged by the same rule.
        const double f = std::min(8.2 * CM / png.largeur, 5.8 * CM / png.hauteur);
        images.push_back(cellule_image(charger_png(doc, png), png.largeur * f, png.hauteur * f));
    }
    t.lignes.push_back(std::move(images));
    t.lignes.push_back({cellule(r.composeur(), t.largeurs[0], {Paragraphe(s.legende, "Image originale")}),
                        cellule(r.composeur(), t.largeurs[1], {Paragraphe(s.legende, "Résultat de l'analyse")})});
    return t;
}

Tableau tableau_mesures(const Redacteur& r, const Styles& s, const DonneesRapport& d) {
    Tableau t;
    t.largeurs = {9 * CM, 5 * CM, 3 * CM};
    // The titles are repeated when the measures run on to another page.
    t.lignes_entete = 1;
    t.grille = Trait{0.4, GRIS_CLAIR};
    // Reads the widths of `t` through a reference, so these must be set before the first call.
    // Header and data rows pass through the same code, which gives the value column the same right
    // alignment in both.
    auto ligne = [&](const Style& style, const std::array<std::string, 3>& textes, Couleur fond) {
        LigneTableau l;
        for (std::size_t c = 0; c < 3; ++c) {
            Style st = style;
            if (c == 1) st.alignement = Alignement::Droite;
            l.push_back(cellule(r.composeur(), t.largeurs[c], {Paragraphe(st, textes[c])}));
            l.back().fond = fond;
        }
        return l;
    };
    t.lignes.push_back(ligne(s.entete_mesures, {"Mesure", "Valeur", "Unité"}, BLEU));
    const std::vector<LigneMesure> mesures = construire_lignes_mesures(d.mesures, d.echelle);
    for (std::size_t i = 0; i < mesures.size(); ++i)
        t.lignes.push_back(ligne(s.corps, {mesures[i].mesure, mesures[i].valeur, mesures[i].unite}, i % 2 == 0 ? BLANC : FUMEE));
    return t;
}

// Réglages de l'analyse, en texte : les réglages communs puis, pour chaque image,
// son empreinte et ses réglages propres. Le nom de l'image n'y figure pas : le
// tableau des informations le montre déjà, masqué ou non selon le choix fait.
std::vector<std::pair<std::string, std::string>> lignes_provenance(const Provenance& provenance) {
    const TableProvenance table = tabuler_provenance(provenance);
    std::vector<std::pair<std::string, std::string>> lignes;
    for (const Reglage& r : table.communs) lignes.emplace_back(r.first, texte_reglage(r.second));
    // The index is valid in both lists because `tabuler_provenance` adds exactly one row for each
    // source, in the same order.
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        // L'empreinte dit son fichier : l'image, ou l'archive du projet ouvert.
        const bool projet = provenance.sources[i].fichier == FichierSource::Projet;
        for (const Membre& m : table.sources[i].objet()) {
            // The name is left out, and the column saying which file was hashed is replaced by the
            // label chosen below, which carries the same information.
            if (m.cle == MESURE_FICHIER || m.cle == COLONNE_FICHIER_EMPREINTE) continue;
            const std::string texte = texte_reglage(m.valeur);
            std::string libelle = m.cle;
            if (m.cle == "SHA-256")
                libelle = projet ? "Empreinte SHA-256 du projet (.abx)" : "Empreinte SHA-256 de l'image";
            lignes.emplace_back(std::move(libelle), texte.empty() ? std::string(LIBELLE_NON_RENSEIGNE) : texte);
        }
    }
    return lignes;
}

Tableau tableau_provenance(const Redacteur& r, const Styles& s, const Provenance& provenance) {
    Tableau t;
    t.largeurs = {5.5 * CM, r.largeur_texte() - 5.5 * CM};
    t.grille = Trait{0.4, GRIS_CLAIR};
    Style petit = s.corps;
    // At 8 points, a digit of Helvetica measures 556 thousandths of the size, so 64 lowercase
    // hexadecimal digits take at most 64 × 4.448 = 284.7 points and fit on one line of this
    // column, which offers about 314.
    petit.taille = 8;
    petit.interligne = 10;
    Style petit_gras = petit;
    petit_gras.gras = true;
    const std::vector<std::pair<std::string, std::string>> lignes = lignes_provenance(provenance);
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        LigneTableau ligne = {cellule(r.composeur(), t.largeurs[0], {Paragraphe(petit_gras, lignes[i].first)}),
                              cellule(r.composeur(), t.largeurs[1], {Paragraphe(petit, lignes[i].second)})};
        for (Cellule& c : ligne) {
            c.fond = i % 2 == 0 ? FUMEE : BLANC;
            c.vertical = AlignementVertical::Haut;
            c.haut = 2;
            c.bas = 2;
        }
        t.lignes.push_back(std::move(ligne));
    }
    return t;
}

// Compression, titre et auteur du document ; rend ses deux polices.
Polices preparer_document(DocumentPdf& doc, bool compresser, const char* titre) {
    // Without full compression the images remain compressed, as raw pixels would make the file
    // very large, while the page text stays readable in the bytes.
    HPDF_SetCompressionMode(doc.get(), compresser ? HPDF_COMP_ALL : HPDF_COMP_IMAGE);
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_TITLE, titre);
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_AUTHOR, "Dalvexor");
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_CREATOR, "Dalvexor");
    // The encoding must match `cp1252`: the bytes it produces, and the widths measured from them,
    // are read through this table.
    return {doc.verifier(HPDF_GetFont(doc.get(), "Helvetica", "WinAnsiEncoding")),
            doc.verifier(HPDF_GetFont(doc.get(), "Helvetica-Bold", "WinAnsiEncoding"))};
}

std::string produire_pdf(const DonneesRapport& d, bool compresser) {
    // Declared first so that it is destroyed last: `r` refers to it, and the fonts and images in
    // the tables belong to it.
    DocumentPdf doc;
    const Polices polices = preparer_document(doc, compresser, "Rapport d'analyse Dalvexor");
    const Styles s;
    Redacteur r(doc, polices);

    // Les images d'abord : une image non encodable arrête tout avant la mise en page.
    const Tableau images = tableau_images(doc, r, s, d);
    const Tableau entete = tableau_entete(doc, r, s, d.chemin_logo);
    const Tableau informations = tableau_informations(r, s, d);
    const Tableau mesures = tableau_mesures(r, s, d);

    // The first page is created only now, once each of these tables has been built; those steps
    // needed only the text width.
    r.commencer();
    r.tableau(entete);
    r.espace(10);
    // Passing the height of the table's start keeps the title on the same page as its first row.
    r.paragraphe(Paragraphe(s.section, "Informations"), r.hauteur_debut(informations));
    r.tableau(informations);
    r.paragraphe(Paragraphe(s.section, "Aperçu avant / après traitement"), r.hauteur_debut(images));
    r.tableau(images);
    r.paragraphe(Paragraphe(s.section, "Mesures calculées"), r.hauteur_debut(mesures));
    r.tableau(mesures);
    // A report without provenance simply ends after the measures.
    if (d.provenance) {
        const Tableau reglages = tableau_provenance(r, s, *d.provenance);
        r.paragraphe(Paragraphe(s.section, "Paramètres de l'analyse"), r.hauteur_debut(reglages));
        r.tableau(reglages);
    }
    return doc.octets();
}

// --- Rapport d'un lot -----------------------------------------------------------

constexpr Couleur ROSE = Couleur::hex(0xFDE2E2);
constexpr Couleur BLEU_PALE = Couleur::hex(0xD6E4FB);
constexpr Couleur ORANGE = Couleur::hex(0xC2410C);
// The number column and the name column take 4 of the 17 cm of text; five columns share the other
// 13, or 2.6 cm each.
constexpr std::size_t MESURES_PAR_TABLEAU = 5;

// Nombre des statistiques : deux décimales, « — » quand il n'est pas défini.
std::string nombre_stat(double x) { return std::isfinite(x) ? _fmt(x, 2) : std::string("—"); }

// Style réduit des tableaux du lot, gras ou non, aligné comme demandé.
Style petit(const Styles& s, bool gras, Alignement a = Alignement::Gauche, Couleur c = NOIR) {
    Style st = s.corps;
    st.taille = 7.5;
    st.interligne = 9;
    st.gras = gras;
    st.alignement = a;
    st.couleur = c;
    return st;
}

// Ligne de tableau : une cellule par texte, fond commun.
LigneTableau ligne_textes(const Redacteur& r, const Tableau& t, const std::vector<std::string>& textes,
                          const std::vector<Style>& styles, std::optional<Couleur> fond) {
    LigneTableau l;
    // `styles` and the widths of `t` are read with the same index as `textes`, so both need at
    // least as many entries; the widths must be set before the first row is built.
    for (std::size_t c = 0; c < textes.size(); ++c) {
        Cellule cell = cellule(r.composeur(), t.largeurs[c], {Paragraphe(styles[c], textes[c])});
        cell.fond = fond;
        // Reduced after the text was cut for paddings of 6 points: the lines come out a little
        // narrower than the space and cannot overflow it.
        cell.gauche = cell.droite = 3;
        cell.haut = cell.bas = 2;
        cell.vertical = AlignementVertical::Haut;
        l.push_back(std::move(cell));
    }
    return l;
}

Tableau tableau_resume_lot(const Redacteur& r, const Styles& s, const DonneesRapportLot& d) {
    const auto echecs = static_cast<std::size_t>(
        std::count_if(d.lignes.begin(), d.lignes.end(), [](const Valeur& l) { return erreur_ligne(l).has_value(); }));
    const std::vector<std::pair<std::string, std::string>> lignes = {
        {"Date du lot", date_affichee(d.date)},
        {"Images", std::to_string(d.lignes.size())},
        {"Analysées", std::to_string(d.lignes.size() - echecs)},
        {"En erreur", std::to_string(echecs)},
        {"Version du logiciel", d.version_app.empty() ? "Dalvexor" : "Dalvexor " + d.version_app},
    };
    Tableau t;
    t.largeurs = {4.5 * CM, r.largeur_texte() - 4.5 * CM};
    t.grille = Trait{0.4, GRIS_CLAIR};
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        LigneTableau l = {cellule(r.composeur(), t.largeurs[0], {Paragraphe(s.gras, lignes[i].first)}),
                          cellule(r.composeur(), t.largeurs[1], {Paragraphe(s.corps, lignes[i].second)})};
        for (Cellule& c : l) c.fond = i % 2 == 0 ? FUMEE : BLANC;
        t.lignes.push_back(std::move(l));
    }
    return t;
}

Tableau tableau_statistiques(const Redacteur& r, const Styles& s, const std::vector<StatistiquesMesure>& stats) {
    Tableau t;
    t.largeurs = {5 * CM, 1.2 * CM};
    // What the first two columns leave is shared equally: 17 - 6.2 = 10.8 cm, hence 2.16 cm for
    // each of the five statistics.
    for (int i = 0; i < 5; ++i) t.largeurs.push_back((r.largeur_texte() - 6.2 * CM) / 5);
    t.lignes_entete = 1;
    t.grille = Trait{0.4, GRIS_CLAIR};
    // Seven styles for seven columns: the lists must grow together if a statistic is added, along
    // with the titles and the values of each row.
    std::vector<Style> entete(7, petit(s, true, Alignement::Droite, BLANC));
    entete[0].alignement = Alignement::Gauche;
    std::vector<Style> corps(7, petit(s, false, Alignement::Droite));
    corps[0] = petit(s, true);
    t.lignes.push_back(ligne_textes(r, t, {"Mesure", "n", "Moyenne", "Écart type", "Médiane", "Minimum", "Maximum"},
                                    entete, BLEU));
    for (std::size_t i = 0; i < stats.size(); ++i) {
        const StatistiquesMesure& m = stats[i];
        t.lignes.push_back(ligne_textes(r, t,
                                        {m.mesure, std::to_string(m.n), nombre_stat(m.moyenne), nombre_stat(m.ecart_type),
                                         nombre_stat(m.mediane), nombre_stat(m.minimum), nombre_stat(m.maximum)},
                                        corps, i % 2 == 0 ? BLANC : FUMEE));
    }
    return t;
}

// Tableaux des lignes : « N° », « Fichier », puis les colonnes du classeur (sauf « Fichier »
// et « Erreur ») par groupes qui tiennent dans la largeur ; une ligne en échec sur fond rose.
std::vector<Tableau> tableaux_lignes(const Redacteur& r, const Styles& s, const std::vector<Valeur>& lignes) {
    std::vector<std::string> colonnes;
    for (const std::string& c : colonnes_classeur(lignes)) {
        // The name is written in the fixed columns of each table, and errors have a table of their
        // own, so neither takes a place among the measures.
        if (c != "Fichier" && c != "Erreur") colonnes.push_back(c);
    }
    std::vector<Tableau> tableaux;
    // The first turn runs even without any column: the result therefore holds at least one table,
    // which `produire_pdf_lot` needs for `front()`. Twelve columns give three tables, of 5, 5 and
    // 2.
    for (std::size_t debut = 0; debut < colonnes.size() || debut == 0; debut += MESURES_PAR_TABLEAU) {
        const std::size_t fin = std::min(colonnes.size(), debut + MESURES_PAR_TABLEAU);
        Tableau t;
        t.largeurs = {0.9 * CM, 3.1 * CM};
        for (std::size_t c = debut; c < fin; ++c)
            t.largeurs.push_back((r.largeur_texte() - 4.0 * CM) / static_cast<double>(MESURES_PAR_TABLEAU));
        t.lignes_entete = 1;
        t.grille = Trait{0.4, GRIS_CLAIR};
        std::vector<std::string> titres = {"N°", "Fichier"};
        titres.insert(titres.end(), colonnes.begin() + static_cast<std::ptrdiff_t>(debut),
                      colonnes.begin() + static_cast<std::ptrdiff_t>(fin));
        std::vector<Style> entete(titres.size(), petit(s, true, Alignement::Droite, BLANC));
        entete[1].alignement = Alignement::Gauche;
        std::vector<Style> corps(titres.size(), petit(s, false, Alignement::Droite));
        corps[1].alignement = Alignement::Gauche;
        t.lignes.push_back(ligne_textes(r, t, titres, entete, BLEU));
        for (std::size_t i = 0; i < lignes.size(); ++i) {
            // The number is the position in the whole batch, starting at 1. The error table and
            // the labels under the chart count in the same way, which lets a reader go from one to
            // the other.
            std::vector<std::string> textes = {std::to_string(i + 1), code_ligne(lignes[i])};
            for (std::size_t c = debut; c < fin; ++c) textes.push_back(texte_cellule(lignes[i], colonnes[c]));
            const bool echec = erreur_ligne(lignes[i]).has_value();
            // A failure takes precedence over the alternating backgrounds, so it stands out on
            // even and odd rows alike.
            t.lignes.push_back(ligne_textes(r, t, textes, corps, echec ? ROSE : (i % 2 == 0 ? BLANC : FUMEE)));
        }
        tableaux.push_back(std::move(t));
        if (colonnes.empty()) break;
    }
    return tableaux;
}

Tableau tableau_echecs(const Redacteur& r, const Styles& s, const std::vector<Valeur>& lignes) {
    Tableau t;
    t.largeurs = {0.9 * CM, 3.1 * CM, r.largeur_texte() - 4.0 * CM};
    t.lignes_entete = 1;
    t.grille = Trait{0.4, GRIS_CLAIR};
    const std::vector<Style> entete(3, petit(s, true, Alignement::Gauche, BLANC));
    const std::vector<Style> corps(3, petit(s, false));
    // The header is present even when nothing failed; the caller looks for more than one row to
    // know whether there are errors to show.
    t.lignes.push_back(ligne_textes(r, t, {"N°", "Fichier", "Erreur"}, entete, BLEU));
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        // The loop covers all rows and skips the successful ones, rather than working on a
        // filtered list, so that `i + 1` stays the number used in the other tables.
        if (const std::optional<std::string> e = erreur_ligne(lignes[i]))
            t.lignes.push_back(ligne_textes(r, t, {std::to_string(i + 1), code_ligne(lignes[i]), *e}, corps, ROSE));
    }
    return t;
}

Tableau tableau_reglages_communs(const Redacteur& r, const Styles& s, const TableProvenance& table) {
    Tableau t;
    t.largeurs = {6 * CM, r.largeur_texte() - 6 * CM};
    t.grille = Trait{0.4, GRIS_CLAIR};
    const std::vector<Style> styles = {petit(s, true), petit(s, false)};
    for (std::size_t i = 0; i < table.communs.size(); ++i)
        t.lignes.push_back(ligne_textes(r, t, {table.communs[i].first, texte_reglage(table.communs[i].second)}, styles,
                                        i % 2 == 0 ? FUMEE : BLANC));
    return t;
}

// Empreinte de chaque fichier, et ses réglages propres quand il en a.
Tableau tableau_empreintes(const Redacteur& r, const Styles& s, const TableProvenance& table) {
    // A first pass prepares the texts, because the number of columns depends on all the sources:
    // one with settings of its own is enough to add the fourth column for everyone.
    std::vector<std::string> propres;
    bool avec_propres = false;
    for (const Valeur& source : table.sources) {
        std::string texte;
        for (const Membre& m : source.objet()) {
            // The other members stay, including the one that says whether the fingerprint is that
            // of an image or of a project archive.
            if (m.cle == "Fichier" || m.cle == "SHA-256") continue;
            if (!texte.empty()) texte += " ; ";
            texte += m.cle + " : " + texte_reglage(m.valeur);
        }
        avec_propres = avec_propres || !texte.empty();
        propres.push_back(std::move(texte));
    }
    Tableau t;
    t.largeurs = {0.9 * CM, 3.1 * CM, 9.4 * CM};
    if (avec_propres) t.largeurs.push_back(r.largeur_texte() - 13.4 * CM);
    t.lignes_entete = 1;
    t.grille = Trait{0.4, GRIS_CLAIR};
    std::vector<std::string> titres = {"N°", "Fichier", "SHA-256"};
    if (avec_propres) titres.emplace_back("Réglages propres");
    Style empreinte = petit(s, false);
    // The size is reduced for this column of 9.4 cm, which leaves 254.5 points of text: 64
    // lowercase hexadecimal digits take up to 231.3 points at 6.5, but could reach 266.9 at 7.5
    // and spill on to a second line.
    empreinte.taille = 6.5;
    std::vector<Style> corps = {petit(s, false), petit(s, false), empreinte, petit(s, false)};
    // Drops the fourth style when there is no column for it, so that styles, titles and texts keep
    // the same length.
    corps.resize(titres.size());
    t.lignes.push_back(ligne_textes(r, t, titres, std::vector<Style>(titres.size(), petit(s, true, Alignement::Gauche, BLANC)), BLEU));
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        const Valeur& source = table.sources[i];
        const Valeur* sha = source.trouver("SHA-256");
        std::vector<std::string> textes = {std::to_string(i + 1), texte_cellule(source, "Fichier"),
                                           sha != nullptr && sha->est_texte() && !sha->texte().empty()
                                               ? sha->texte()
                                               : std::string(LIBELLE_NON_RENSEIGNE)};
        if (avec_propres) textes.push_back(propres[i]);
        t.lignes.push_back(ligne_textes(r, t, textes, corps, i % 2 == 0 ? BLANC : FUMEE));
    }
    return t;
}

void texte_pdf(HPDF_Page page, HPDF_Font police, double taille, Couleur c, double x, double y, const std::string& octets) {
    // Text must stand between these two calls, and no path may be left open when they begin: the
    // chart therefore strokes each line before writing its label.
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, police, static_cast<HPDF_REAL>(taille));
    HPDF_Page_SetRGBFill(page, c.r, c.v, c.b);
    HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), octets.c_str());
    HPDF_Page_EndText(page);
}

// Haut de l'axe : au moins le plus grand nombre à montrer, arrondi à 1, 2 ou 5 fois une puissance de dix.
double haut_axe(double maximum) {
    // Written as a negation so that NaN is caught with zero and negative values; the logarithm
    // below needs a positive number, and the axis a height to divide by.
    if (!(maximum > 0)) return 1;
    const double puissance = std::pow(10.0, std::floor(std::log10(maximum)));
    for (const double f : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        // Takes the first step that reaches the maximum. For 37 the power is 10 and the factor 4,
        // so the axis ends at 40; for 0.42 the power is 0.1 and the factor 5, so it ends at 0.5.
        if (f * puissance >= maximum) return f * puissance;
    }
    return 10 * puissance;
}

constexpr double HAUTEUR_GRAPHIQUE = 6.5 * CM;

// Barres du pourcentage de marquage des images analysées (sous chacune, son N° du
// tableau), bande de ± un écart type autour de la moyenne, trait de la moyenne.
void dessiner_graphique(HPDF_Page page, const Composeur& composeur, Polices polices, const std::vector<Valeur>& lignes,
                        const StatistiquesMesure& stats, double x, double y_haut, double largeur) {
    // The left strip receives the labels of the scale and the bottom one the numbers of the
    // images. Of the 6.5 cm of the block, 5.7 remain for the bars.
    const double gauche = x + 1.3 * CM;
    const double bas = y_haut - HAUTEUR_GRAPHIQUE + 0.6 * CM;
    const double haut = y_haut - 0.2 * CM;
    const double l = x + largeur - gauche;
    double maximum = stats.maximum;
    // The axis must also hold the top of the band, which can exceed the tallest bar. The deviation
    // is tested first because it may be undefined, and NaN must not reach the scale.
    if (std::isfinite(stats.ecart_type)) maximum = std::max(maximum, stats.moyenne + stats.ecart_type);
    const double y_max = haut_axe(maximum);
    // Values are pinned to the axis: when the mean less one deviation is negative, the band starts
    // at zero instead of running below the chart. `haut_axe` returns more than zero, so the
    // division is valid.
    const auto y_de = [&](double v) { return bas + (haut - bas) * std::clamp(v, 0.0, y_max) / y_max; };
    const auto reel = [](double v) { return static_cast<HPDF_REAL>(v); };

    // Graduations et lignes de fond.
    HPDF_Page_SetLineWidth(page, 0.4F);
    HPDF_Page_SetRGBStroke(page, GRIS_CLAIR.r, GRIS_CLAIR.v, GRIS_CLAIR.b);
    for (int i = 0; i <= 4; ++i) {
        const double v = y_max * i / 4;
        const double y = y_de(v);
        HPDF_Page_MoveTo(page, reel(gauche), reel(y));
        HPDF_Page_LineTo(page, reel(gauche + l), reel(y));
        HPDF_Page_Stroke(page);
        // Rounding to four decimals removes the binary noise of the quarters before the number is
        // written in its short form.
        const std::string etiquette = cp1252(de_utf8(formater_reel(arrondir_fixe(v, 4))));
        texte_pdf(page, polices.normale, 7, GRIS, gauche - 4 - composeur.largeur(etiquette, false, 7), y - 2.5, etiquette);
    }
    // Bande de ± un écart type.
    if (std::isfinite(stats.ecart_type)) {
        // Drawn after the guide lines and before the bars, so that it covers the former and stays
        // behind the latter.
        HPDF_Page_SetRGBFill(page, BLEU_PALE.r, BLEU_PALE.v, BLEU_PALE.b);
        const double y0 = y_de(stats.moyenne - stats.ecart_type);
        HPDF_Page_Rectangle(page, reel(gauche), reel(y0), reel(l), reel(y_de(stats.moyenne + stats.ecart_type) - y0));
        HPDF_Page_Fill(page);
    }
    // Barres, dans l'ordre des lignes.
    std::vector<std::pair<std::size_t, double>> barres;
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        // The position in the batch is kept with the value: rows without this measure get no bar,
        // yet the others keep their number from the table.
        if (const std::optional<double> v = valeur_mesure(lignes[i], stats.mesure)) barres.emplace_back(i, *v);
    }
    const double pas = l / static_cast<double>(std::max<std::size_t>(barres.size(), 1));
    // On a chart of about 445 points, 100 bars are 4.45 points apart; 14 / 4.45 is rounded up to
    // 4, so the labels are 1, 5, 9, nearly 18 points from each other. With 20 bars, each has its
    // number.
    const std::size_t saut = static_cast<std::size_t>(std::ceil(14.0 / pas));  // une étiquette tous les 14 pt au plus
    HPDF_Page_SetRGBFill(page, BLEU.r, BLEU.v, BLEU.b);
    for (std::size_t k = 0; k < barres.size(); ++k) {
        // The bar fills 70 % of its step, with 15 % left free on each side.
        const double xb = gauche + pas * (static_cast<double>(k) + 0.15);
        HPDF_Page_Rectangle(page, reel(xb), reel(bas), reel(pas * 0.7), reel(y_de(barres[k].second) - bas));
        HPDF_Page_Fill(page);
    }
    for (std::size_t k = 0; k < barres.size(); k += std::max<std::size_t>(saut, 1)) {
        const std::string n = std::to_string(barres[k].first + 1);
        texte_pdf(page, polices.normale, 6.5, GRIS,
                  gauche + pas * (static_cast<double>(k) + 0.5) - composeur.largeur(n, false, 6.5) / 2, bas - 9, n);
    }
    // Moyenne, en tirets.
    const HPDF_UINT16 tirets[] = {4, 2};
    // The mean is drawn after the bars, which would otherwise hide it.
    HPDF_Page_SetDash(page, tirets, 2, 0);
    HPDF_Page_SetLineWidth(page, 1.2F);
    HPDF_Page_SetRGBStroke(page, ORANGE.r, ORANGE.v, ORANGE.b);
    HPDF_Page_MoveTo(page, reel(gauche), reel(y_de(stats.moyenne)));
    HPDF_Page_LineTo(page, reel(gauche + l), reel(y_de(stats.moyenne)));
    HPDF_Page_Stroke(page);
    // The dash pattern stays in force on the page until it is changed: without this reset, the
    // axes and the table frames drawn later would be dashed too.
    HPDF_Page_SetDash(page, nullptr, 0, 0);
    // Axes.
    HPDF_Page_SetLineWidth(page, 0.8F);
    HPDF_Page_SetRGBStroke(page, GRIS.r, GRIS.v, GRIS.b);
    HPDF_Page_MoveTo(page, reel(gauche), reel(haut));
    HPDF_Page_LineTo(page, reel(gauche), reel(bas));
    HPDF_Page_LineTo(page, reel(gauche + l), reel(bas));
    HPDF_Page_Stroke(page);
}

std::string produire_pdf_lot(const DonneesRapportLot& d, bool compresser) {
    DocumentPdf doc;
    const Polices polices = preparer_document(doc, compresser, "Rapport du lot Dalvexor");
    const Styles s;
    Redacteur r(doc, polices);

    // All these tables are built before the first page, as `hauteur_debut` needs them finished to
    // keep each title with what follows it.
    const Tableau entete = tableau_entete(doc, r, s, d.chemin_logo, "Rapport du lot");
    const Tableau resume = tableau_resume_lot(r, s, d);
    const std::vector<StatistiquesMesure> stats = statistiques_lot(d.lignes);
    const Tableau statistiques = tableau_statistiques(r, s, stats);
    const std::vector<Tableau> tableaux = tableaux_lignes(r, s, d.lignes);
    const Tableau echecs = tableau_echecs(r, s, d.lignes);

    r.commencer();
    r.tableau(entete);
    r.espace(10);
    r.paragraphe(Paragraphe(s.section, "Informations"), r.hauteur_debut(resume));
    r.tableau(resume);
    // With no statistics the table would hold only its header, so the section is left out
    // entirely.
    if (!stats.empty()) {
        r.paragraphe(Paragraphe(s.section, "Statistiques des mesures"), r.hauteur_debut(statistiques));
        r.tableau(statistiques);
    }
    const StatistiquesMesure pourcentage = statistiques_mesure(d.lignes, std::string(COLONNE_POURCENTAGE));
    // Without a single value there is neither a mean nor a bar to draw; the chart and its legend
    // are skipped together.
    if (pourcentage.n > 0) {
        r.paragraphe(Paragraphe(s.section, "Pourcentage de marquage par image"), HAUTEUR_GRAPHIQUE);
        // The references captured here are valid because `dessin` calls the function at once and
        // does not keep it.
        r.dessin(HAUTEUR_GRAPHIQUE, [&](HPDF_Page page, double x, double y, double l) {
            dessiner_graphique(page, r.composeur(), polices, d.lignes, pourcentage, x, y, l);
        });
        std::string legende = "Barres : « " + pourcentage.mesure + " » de chaque image analysée (sous la barre, son N° "
                              "dans le tableau) ; tirets : moyenne (" + nombre_stat(pourcentage.moyenne) + ")";
        // The legend mentions the band under the same condition as the drawing, so it does not
        // describe something absent.
        if (std::isfinite(pourcentage.ecart_type))
            legende += " ; bande : moyenne ± un écart type (" + nombre_stat(pourcentage.ecart_type) + ")";
        r.paragraphe(Paragraphe(s.legende, legende + "."));
    }
    // The title asks for room for the first group of columns only; the other tables follow it
    // without a title and manage their own page changes.
    r.paragraphe(Paragraphe(s.section, "Mesures par image"), r.hauteur_debut(tableaux.front()));
    for (std::size_t i = 0; i < tableaux.size(); ++i) {
        if (i > 0) r.espace(8);
        r.tableau(tableaux[i]);
    }
    // The first row is the header, so two rows or more mean at least one failure.
    if (echecs.lignes.size() > 1) {
        r.paragraphe(Paragraphe(s.section, "Images en erreur"), r.hauteur_debut(echecs));
        r.tableau(echecs);
    }
    r.paragraphe(Paragraphe(s.section, "Paramètres de l'analyse"));
    if (d.provenance) {
        const TableProvenance table = tabuler_provenance(*d.provenance);
        const Tableau communs = tableau_reglages_communs(r, s, table);
        const Tableau empreintes = tableau_empreintes(r, s, table);
        r.tableau(communs);
        r.paragraphe(Paragraphe(s.section, "Empreintes des fichiers"), r.hauteur_debut(empreintes));
        r.tableau(empreintes);
    } else {
        // Without provenance the section stays and says where to find the settings, rather than
        // disappearing without a word.
        r.paragraphe(Paragraphe(s.corps, "Lignes réunies après leur analyse : les réglages et les empreintes SHA-256 des "
                                         "fichiers sont dans la feuille « Paramètres » du classeur de chaque part."));
    }
    return doc.octets();
}

}  // namespace

void generer_rapport_lot_pdf(const std::filesystem::path& chemin, const DonneesRapportLot& donnees, bool compresser) {
    // The whole document is built before the disk is touched: if an image, a font or the layout
    // fails, the exception leaves here and the destination has not been opened.
    const std::string octets = produire_pdf_lot(donnees, compresser);
    ecrire_octets_atomiquement(chemin, octets);
    journal.info("Rapport du lot écrit (%zu lignes, %zu octets)", donnees.lignes.size(), octets.size());
}

void generer_rapport_pdf(const std::filesystem::path& chemin, const DonneesRapport& donnees, bool compresser) {
    const std::string octets = produire_pdf(donnees, compresser);
    ecrire_octets_atomiquement(chemin, octets);
    // Reached only when the write has succeeded; the message gives the size and neither the path
    // nor the identifier, so the log holds nothing about the sample.
    journal.info("Rapport PDF écrit (%zu octets)", octets.size());
}

}  // namespace dalvexor
