/*
 * Analyses one image: computes its measurements and prepares the views that show the stages.
 * executer_analyse drives the chain: grey, pretreatment, blur, tulipe mask, top-hat, fils mask,
 * skeleton and its endpoints. Intermediate results stay in Cache, and evaluer_changements compares
 * the parameters with the previous ones to decide which stages to redo; a redone stage forces
 * those that depend on it. The result holds the measurements and a JeuVues, which keeps the stage
 * images and builds the coloured views on request. Those images share their pixels with the cache,
 * so a stage writes its result to a new image instead of overwriting the old one.
 */
#include "moteur/analyse.h"

#include "moteur/mesures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "base/chemin_utf8.h"
#include "base/nombres.h"
#include "moteur/images_vierges.h"
#include "moteur/morphologie.h"

namespace dalvexor {

// ---------------------------------------------------------------- utilitaires

MasqueBits::MasqueBits(const cv::Mat& masque) : taille_(masque.size()) {
    CV_Assert(masque.type() == CV_8UC1);
    if (masque.empty()) return;
    // One bit per pixel: pixel x is bit x & 7 of byte x >> 3, so pixel 10 is bit 2 of byte 1. The
    // width is rounded up to whole bytes, 10 pixels taking (10 + 7) / 8 = 2, which is why taille_
    // keeps the real size.
    bits_ = cv::Mat::zeros(masque.rows, (masque.cols + 7) / 8, CV_8UC1);
    // Rows share no byte, so the |= below needs no lock even though eight pixels go into one byte.
    cv::parallel_for_(cv::Range(0, masque.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* s = masque.ptr<uchar>(y);
            uchar* b = bits_.ptr<uchar>(y);
            for (int x = 0; x < masque.cols; ++x) b[x >> 3] |= static_cast<uchar>((s[x] != 0) << (x & 7));
        }
    });
}

// Lit pixels come back as 255 whatever non-zero value they had, which is the value colorisee tests
// for.
cv::Mat MasqueBits::image() const {
    if (empty()) return {};
    cv::Mat masque = image_vierge(taille_, CV_8UC1);
    cv::parallel_for_(cv::Range(0, taille_.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* b = bits_.ptr<uchar>(y);
            uchar* d = masque.ptr<uchar>(y);
            for (int x = 0; x < taille_.width; ++x) d[x] = ((b[x >> 3] >> (x & 7)) & 1) != 0 ? 255 : 0;
        }
    });
    return masque;
}

// gris is left out of the test: gris_de fills it together with source_bgr.
bool Cache::vide() const {
    return img_travail.empty() && flou.empty() && masque_tulipe.empty() && !centre_auto && !petales &&
           img_pour_fils.empty() && masque_fils.empty() && !intensite && img_squelette.empty() && !squelette &&
           source_bgr.empty();
}

AnalyseAnnulee::AnalyseAnnulee() : ErreurDalvexor("AnalyseAnnulee", "") {}

// The pointer refers to an element of the caller's vector and becomes invalid with it.
const cv::Mat* trouver_vue(const std::vector<Vue>& vues, std::string_view nom) {
    for (const Vue& v : vues) {
        if (v.nom == nom) return &v.image;
    }
    return nullptr;
}

namespace {

// CON, PRN, AUX, NUL, COM1 à COM9, LPT1 à LPT9 (avec ou sans extension) désignent un périphérique sous Windows.
bool _nom_reserve_windows(std::string_view nom) {
    // Only what precedes the first dot counts: "con.tar.gz" gives "CON". Without a dot, find
    // returns npos and substr keeps the whole name.
    std::string base(nom.substr(0, nom.find('.')));
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    // The length test comes first so that base[3] exists; it also leaves "COM10" out, and the
    // digit range leaves "COM0" out.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

}  // namespace

// Turns a view name into a usable file name: "2. Pré-Dalvexor (Lumi/Contraste)" becomes
// "2._Pré-Dalvexor_(Lumi_Contraste)". Apostrophes are dropped, not replaced. Two different names
// can give the same result, for example "a b" and "a_b", so uniqueness is up to the caller.
std::string nettoyer_nom_vue(std::string_view nom) {
    constexpr std::string_view INTERDITS = " /\\:<>\"|?*";
    std::string propre;
    for (const char c : nettoyer_utf8(nom)) {
        if (c == '\'') continue;
        // Where char is signed, the bytes of an accented letter are negative and would pass for
        // control characters without this cast.
        const auto octet = static_cast<unsigned char>(c);
        const bool interdit = octet < 0x20 || octet == 0x7F || INTERDITS.find(c) != std::string_view::npos;
        propre += interdit ? '_' : c;
    }
    // Windows efface les points finaux : « . » ou « .. » désigneraient le dossier lui-même ou son parent.
    for (auto i = propre.rbegin(); i != propre.rend() && *i == '.'; ++i) *i = '_';
    if (propre.size() > TAILLE_MAX_NOM_OCTETS) {
        // The cut must not split a UTF-8 character. While the first byte to be removed is a
        // continuation byte (10xxxxxx), the cut moves back: if it falls on the second byte of "é"
        // (C3 A9), the C3 goes too.
        std::size_t fin = TAILLE_MAX_NOM_OCTETS;
        while (fin > 0 && (static_cast<unsigned char>(propre[fin]) & 0xC0u) == 0x80u) --fin;
        propre.resize(fin);
    }
    // Préfixer par concaténation : insert(0, …) déclenche un faux -Wrestrict de g++ 12 en -O3.
    if (propre.empty() || _nom_reserve_windows(propre)) return '_' + propre;
    return propre;
}

double arrondir(double x, int decimales) { return arrondir_fixe(x, decimales); }

cv::Mat ellipse(int taille) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(taille, taille)); }

// ---------------------------------------------------------------- changements

Changements evaluer_changements(const Params& p, const std::optional<Params>& dp, const Cache& cache) {
    // Without previous parameters every field counts as changed. dp must describe the pass that
    // filled the cache. The source image is not compared, so another image needs an absent dp or
    // an empty cache to be fully recomputed.
    const auto differe = [&](auto Params::*membre) { return !dp || p.*membre != (*dp).*membre; };
    Changements c;
    c.base = differe(&Params::luminosite) || differe(&Params::contraste) || differe(&Params::egalisation) ||
             cache.img_travail.empty();
    // The flags cascade from here. A change of nettoyage alone sets fils and squelette; a change
    // of tophat sets tophat, fils and squelette but leaves the tulipe mask alone. The empty()
    // tests redo a stage that has no stored result yet.
    c.flou = c.base || differe(&Params::flou) || cache.flou.empty();
    c.tophat = c.flou || differe(&Params::tophat) || cache.img_pour_fils.empty();
    // The exclusion mask is not compared pixel by pixel: gomme_id alone signals that it has
    // changed.
    c.tulipe = c.flou || differe(&Params::tulipe) || differe(&Params::lissage) || differe(&Params::retract) ||
               differe(&Params::gomme_id) || cache.masque_tulipe.empty();
    c.fils = c.tulipe || c.tophat || differe(&Params::fils) || differe(&Params::nettoyage) || cache.masque_fils.empty();
    // The test is for an absent list, not an empty one, since a skeleton without endpoints is a
    // valid result. It also covers ext_active being switched on when no skeleton has been
    // computed, so that field needs no comparison.
    c.squelette = c.fils || differe(&Params::ext_connexion) || !cache.squelette;
    return c;
}

// ---------------------------------------------------------------- étapes

cv::Mat appliquer_pretraitement(const cv::Mat& img_gris, const Params& p) {
    // This shares the pixels of the grey image kept in the cache. The steps below therefore write
    // to new images, and with neutral settings the returned image is the grey one itself, not a
    // copy.
    cv::Mat img = img_gris;
    if (p.egalisation) {
        cv::Mat egalisee;
        cv::equalizeHist(img, egalisee);
        img = egalisee;
    }
    if (p.contraste != 1.0 || p.luminosite != 0) {
        cv::Mat ajustee;
        // convertScaleAbs takes the absolute value before limiting to 255: with contrast 1 and
        // brightness -50, a grey of 80 gives 30, and so does a grey of 20.
        cv::convertScaleAbs(img, ajustee, p.contraste, p.luminosite);
        img = ajustee;
    }
    return img;
}

void traiter_tulipe(const Params& p, const cv::Mat& flou, const cv::Mat& masque_exclusion, Cache& cache) {
    cv::Mat masque;
    // The comparison is strict: with a threshold of 100, a grey of 100 is background and 101 is
    // lit.
    cv::threshold(flou, masque, p.tulipe, 255, cv::THRESH_BINARY);
    if (p.lissage > 1) masque = fermer_ellipse(masque, p.lissage);
    if (p.retract > 0) masque = eroder_ellipse(masque, p.retract);
    cv::Mat combine;
    // Exclusion comes after the closing, which could otherwise fill the erased pixels again. The
    // AND keeps the bits of the exclusion mask, so that mask must hold 0 or 255 for the result to
    // do so as well.
    cv::bitwise_and(masque, masque_exclusion, combine);

    // In binary mode each lit pixel weighs 1: m00 is their number and m10 / m00 their mean x. Two
    // pixels at x = 3 and x = 6 give 4.5, truncated to 4. An empty mask leaves the centre at (0,
    // 0).
    const cv::Moments m = cv::moments(combine, true);
    cv::Point centre(0, 0);
    if (m.m00 != 0) {
        centre = cv::Point(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));
    }
    cache.masque_tulipe = combine;
    cache.centre_auto = centre;
    // The count is at least 1, even for an empty mask or an outline without hollows, where
    // compter_creux returns 0.
    cache.petales = std::max(1, compter_creux(combine));
}

// Counts the hollows in the outline of the largest shape: the outline is simplified to a polygon,
// compared with its convex hull, and the gaps deeper than SEUIL_CREUX_PX are counted. Smaller
// shapes and inner holes play no part. With equal areas the first contour found wins.
int compter_creux(const cv::Mat& masque) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(masque, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return 0;

    std::size_t plus_grand = 0;
    double aire_max = cv::contourArea(contours[0]);
    for (std::size_t i = 1; i < contours.size(); ++i) {
        const double aire = cv::contourArea(contours[i]);
        if (aire > aire_max) {
            aire_max = aire;
            plus_grand = i;
        }
    }
    const std::vector<cv::Point>& contour = contours[plus_grand];
    std::vector<cv::Point> polygone;
    // The tolerance follows the size of the shape: a perimeter of 2000 px allows a deviation of 10
    // px, which smooths out small notches before the count.
    cv::approxPolyDP(contour, polygone, 0.005 * cv::arcLength(contour, true), true);
    // A polygon with fewer than four vertices cannot have a hollow.
    if (polygone.size() < 4) return 0;

    std::vector<cv::Vec4i> defauts;
    // convexityDefects throws when the hull indices are not monotonic, which a self-crossing
    // polygon can cause. Such an outline counts as having no hollow, so the analysis goes on.
    try {
        std::vector<int> enveloppe;
        // The last argument asks for vertex indices instead of points, the form convexityDefects
        // requires.
        cv::convexHull(polygone, enveloppe, false, false);
        cv::convexityDefects(polygone, enveloppe, defauts);
    } catch (const cv::Exception&) {
        return 0;
    }
    int creux = 0;
    for (const cv::Vec4i& d : defauts) {
        // OpenCV gives the depth in 1/256 of a pixel: 2560 means 10 px.
        if (d[3] / 256.0 > SEUIL_CREUX_PX) ++creux;
    }
    return creux;
}

cv::Mat base_des_fils(const Params& p, const cv::Mat& flou) {
    // With the filter off, the returned image shares its pixels with the blur.
    if (p.tophat <= 0) return flou;
    // An even size is raised to the next odd one, 14 becoming 15, so that the element has a
    // central pixel.
    return tophat_ellipse(flou, p.tophat % 2 == 1 ? p.tophat : p.tophat + 1);
}

void traiter_fils(const Params& p, const cv::Mat& base, const cv::Mat& masque_tulipe, Cache& cache) {
    cv::Mat masque;
    cv::threshold(base, masque, p.fils, 255, cv::THRESH_BINARY);
    // Cleaning precedes the cut by the tulipe mask, so a structure crossing the mask's edge is
    // judged on its whole width.
    if (p.nettoyage > 1) masque = ouvrir_ellipse(masque, p.nettoyage);
    cv::Mat combine;
    // Every lit pixel kept here is also lit in the tulipe mask, which keeps the area percentage at
    // 100 or below.
    cv::bitwise_and(masque, masque_tulipe, combine);
    cache.masque_fils = combine;
}

namespace {

// Voisin d'indice i - 1 ou i + 1 dans [0, n), réfléchi sans répéter le bord comme le fait
// cv::BORDER_REFLECT_101 (le bord par défaut des filtres d'OpenCV) : -1 → 1, n → n - 2.
int _precedent(int i, int n) { return i > 0 ? i - 1 : (n > 1 ? 1 : 0); }
// With a single row or column both functions return 0, the pixel's own index, so the reads stay
// inside the image.
int _suivant(int i, int n) { return i < n - 1 ? i + 1 : (n > 1 ? n - 2 : 0); }

// Pixels allumés qui ont exactement un voisin allumé sur huit, voisins hors de l'image
// réfléchis comme par cv::filter2D : dans l'ordre des lignes puis des colonnes. Un seul
// parcours, par bandes de lignes, sans image intermédiaire.
std::vector<cv::Point> _extremites(const cv::Mat& squelette) {
    CV_Assert(squelette.type() == CV_8UC1);
    const int h = squelette.rows;
    const int l = squelette.cols;
    // One list per row lets the threads add points without a lock. Joining the lists in row order
    // then gives the same result however the work was shared out.
    std::vector<std::vector<cv::Point>> par_ligne(static_cast<std::size_t>(h));
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* haut = squelette.ptr<uchar>(_precedent(y, h));
            const uchar* ligne = squelette.ptr<uchar>(y);
            const uchar* bas = squelette.ptr<uchar>(_suivant(y, h));
            for (int x = 0; x < l; ++x) {
                if (ligne[x] == 0) continue;
                const int g = _precedent(x, l);
                const int d = _suivant(x, l);
                // On the edge, reflection makes one neighbour count twice: a line ending at x = 0
                // whose sole lit neighbour is at x = 1 on the same inner row gets 2 and is not
                // kept.
                const int voisins = (haut[g] != 0) + (haut[x] != 0) + (haut[d] != 0) + (ligne[g] != 0) +
                                    (ligne[d] != 0) + (bas[g] != 0) + (bas[x] != 0) + (bas[d] != 0);
                if (voisins == 1) par_ligne[static_cast<std::size_t>(y)].emplace_back(x, y);
            }
        }
    });
    std::vector<cv::Point> extremites;
    for (const std::vector<cv::Point>& points : par_ligne) extremites.insert(extremites.end(), points.begin(), points.end());
    return extremites;
}

}  // namespace

void calculer_squelette(const cv::Mat& masque_fils, int connexion, Cache& cache) {
    // Le masque refermé est rendu dès que l'amincissement l'a lu.
    const cv::Mat squelette =
        amincir_zhang_suen(connexion > 1 ? fermer_ellipse(masque_fils, connexion) : cv::Mat(masque_fils));
    // Despite its name, this field receives the endpoints; the lines themselves go into
    // img_squelette.
    cache.squelette = _extremites(squelette);
    // Gardé à un bit par pixel pour ses vues ; l'image pleine est rendue ici.
    cache.img_squelette = MasqueBits(squelette);
}

// Filters the endpoints by distance to the centre and averages those distances. This is redone on
// each pass with ext_active, even when the skeleton is reused, because the centre and ext_dist_min
// are not among the fields evaluer_changements compares.
ResultatExtremites analyser_extremites(const Params& p, const cv::Mat& masque_fils, cv::Point centre,
                                       bool chgt_squelette, Cache& cache) {
    if (!p.ext_active) {
        // The old skeleton no longer matches the fils mask, so it is dropped and the next active
        // pass will compute it again. If nothing has changed it stays, ready to be reused.
        if (chgt_squelette) {
            cache.squelette.reset();
            cache.img_squelette = MasqueBits();
        }
        return {};
    }
    // L'amincissement vient du module ximgproc, toujours présent dans cette construction.
    if (chgt_squelette) calculer_squelette(masque_fils, p.ext_connexion, cache);
    // The list is present here because evaluer_changements asks for a new skeleton whenever it is
    // absent; another caller must follow the same rule.
    const std::vector<cv::Point>& extremites = *cache.squelette;
    if (extremites.empty()) return {};

    ResultatExtremites r;
    double somme = 0.0;
    for (const cv::Point& e : extremites) {
        // En réels : un centre lointain (jusqu'aux bornes d'un int) ne déborde pas.
        const double dx = static_cast<double>(e.x) - static_cast<double>(centre.x);
        const double dy = static_cast<double>(e.y) - static_cast<double>(centre.y);
        const double distance = std::sqrt(dx * dx + dy * dy);
        // The limit is inclusive: with the centre at (10, 10), the point (13, 14) is at distance 5
        // and is kept for a minimum of 5.
        if (distance >= p.ext_dist_min) {
            somme += distance;
            r.points.push_back(e);
        }
    }
    // Leaving here avoids dividing by zero, and gives the same result as a skeleton without
    // endpoints.
    if (r.points.empty()) return {};
    r.nombre = static_cast<int>(r.points.size());
    r.distance_moyenne = somme / r.nombre;
    return r;
}

// ---------------------------------------------------------------- vues

void _dessiner_extremites(cv::Mat& img, const std::vector<cv::Point>& coords, const cv::Scalar& couleur_contour) {
    for (const cv::Point& c : coords) {
        cv::circle(img, c, 8, COULEUR_EXTREMITE, cv::FILLED);
        cv::circle(img, c, 8, couleur_contour, 1);
    }
}

namespace {

const cv::Scalar NOIR(0, 0, 0);
const cv::Scalar BLANC(255, 255, 255);
const cv::Scalar GRIS_SQUELETTE(80, 80, 80);
const cv::Scalar CENTRE_MANUEL(255, 0, 0);
const cv::Scalar CENTRE_AUTO(255, 255, 0);

// Les vues se calculent pixel par pixel en un seul parcours, par bandes de lignes
// en parallèle, dans une seule image neuve : sur une grande image, chaque image
// intermédiaire de plus coûte autant que le calcul lui-même.
template <typename Fonction>
void par_lignes(int lignes, Fonction&& fonction) {
    // The function runs on several threads at once, so it must write nothing outside its own row.
    cv::parallel_for_(cv::Range(0, lignes), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) fonction(y);
    });
}

std::array<uchar, 3> octets(const cv::Scalar& couleur) {
    return {cv::saturate_cast<uchar>(couleur[0]), cv::saturate_cast<uchar>(couleur[1]),
            cv::saturate_cast<uchar>(couleur[2])};
}

// Couleur là où le masque vaut 255, noir ailleurs. L'image neuve est déjà noire :
// seuls les pixels allumés sont écrits (un squelette clairsemé ne touche que peu de pages).
cv::Mat colorisee(const cv::Mat& masque, const cv::Scalar& couleur) {
    CV_Assert(masque.type() == CV_8UC1);
    cv::Mat img = image_vierge(masque.size(), CV_8UC3);
    const std::array<uchar, 3> c = octets(couleur);
    par_lignes(masque.rows, [&](int y) {
        const uchar* m = masque.ptr<uchar>(y);
        uchar* d = img.ptr<uchar>(y);
        for (int x = 0; x < masque.cols; ++x) {
            // Equality with 255 is required: a mask lit with another value, such as 1, would stay
            // black.
            if (m[x] == 255) std::copy(c.begin(), c.end(), d + 3 * x);
        }
    });
    return img;
}

// Table de cv::addWeighted(a, alpha, b, beta, 0) pour tous les couples d'octets,
// calculée par OpenCV lui-même : le mélange pixel par pixel donne ses octets.
class TablePonderee {
public:
    TablePonderee(double alpha, double beta) : valeurs_(1, 65536, CV_8U) {
        cv::Mat a(1, 65536, CV_8U);
        cv::Mat b(1, 65536, CV_8U);
        // The index puts a in the high byte and b in the low one: a = 2 and b = 3 share entry 2 ×
        // 256 + 3 = 515, the one operator() reads.
        for (int i = 0; i < 65536; ++i) {
            a.at<uchar>(i) = static_cast<uchar>(i >> 8);
            b.at<uchar>(i) = static_cast<uchar>(i & 255);
        }
        cv::addWeighted(a, alpha, b, beta, 0, valeurs_);
    }
    uchar operator()(uchar a, uchar b) const { return valeurs_.ptr<uchar>()[a << 8 | b]; }

private:
    cv::Mat valeurs_;
};

// Octets du rendu final, composés une fois pour toutes : gris répété sur trois
// canaux, teinte du tissu à 40 %, fils en vert, puis pixels exclus assombris à
// 0,7 × ⌊v ÷ 3⌋ + 0,3 × v par canal (sinon 0,7 × v + 0,3 × v, arrondi comme OpenCV).
// Chaque cas ne dépend que du gris : des tables de 256 octets, qui tiennent en cache.
struct TablesRendu {
    uchar gris[2][256];      // [exclu][g] : ni tissu ni fils
    uchar tissu[2][3][256];  // [exclu][canal][g]
    uchar fils[2][3];        // [exclu][canal]

    TablesRendu() {
        const TablePonderee teinte(0.4, 0.6);
        const TablePonderee assombri(0.7, 0.3);
        // For a grey of 90 that is excluded, v / 3 = 30 and the result is 0.7 × 30 + 0.3 × 90 =
        // 48; if it is not excluded, 90 stays 90.
        const auto final = [&](bool exclu, uchar v) { return assombri(exclu ? static_cast<uchar>(v / 3) : v, v); };
        const std::array<uchar, 3> t = octets(COULEUR_TULIPE);
        const std::array<uchar, 3> f = octets(COULEUR_FILS);
        for (const bool exclu : {false, true}) {
            for (int g = 0; g < 256; ++g) {
                const auto gg = static_cast<uchar>(g);
                gris[exclu][g] = final(exclu, teinte(gg, gg));
                for (int c = 0; c < 3; ++c) tissu[exclu][c][g] = final(exclu, teinte(t[c], gg));
            }
            for (int c = 0; c < 3; ++c) fils[exclu][c] = final(exclu, f[c]);
        }
    }
};

cv::Mat rendu_final(const cv::Mat& img_travail, const cv::Mat& masque_exclusion, const cv::Mat& masque_tulipe,
                    const cv::Mat& masque_fils, const std::vector<cv::Point>& coords_ext, cv::Point centre,
                    const cv::Scalar& couleur_centre) {
    // Built once, on the first call and before the parallel loop, then shared read-only by the
    // threads.
    static const TablesRendu tables;
    // The loop below reads the four images through raw pointers with the same x and y; a different
    // size or type would make it read the wrong memory.
    for (const cv::Mat* m : {&img_travail, &masque_exclusion, &masque_tulipe, &masque_fils}) {
        CV_Assert(m->type() == CV_8UC1 && m->size() == img_travail.size());
    }
    cv::Mat rendu = image_vierge(img_travail.size(), CV_8UC3);
    par_lignes(rendu.rows, [&](int y) {
        const uchar* g = img_travail.ptr<uchar>(y);
        const uchar* mt = masque_tulipe.ptr<uchar>(y);
        const uchar* mf = masque_fils.ptr<uchar>(y);
        const uchar* me = masque_exclusion.ptr<uchar>(y);
        uchar* d = rendu.ptr<uchar>(y);
        for (int x = 0; x < rendu.cols; ++x, d += 3) {
            const int exclu = me[x] == 0;
            // fils is tested before tulipe because its pixels also belong to the tulipe mask and
            // would otherwise get the tissue tint.
            if (mf[x] == 255) {
                d[0] = tables.fils[exclu][0];
                d[1] = tables.fils[exclu][1];
                d[2] = tables.fils[exclu][2];
            } else if (mt[x] == 255) {
                d[0] = tables.tissu[exclu][0][g[x]];
                d[1] = tables.tissu[exclu][1][g[x]];
                d[2] = tables.tissu[exclu][2][g[x]];
            } else {
                d[0] = d[1] = d[2] = tables.gris[exclu][g[x]];
            }
        }
    });

    // The markers come last and in this order, so the centre stays visible over an endpoint.
    _dessiner_extremites(rendu, coords_ext, NOIR);
    cv::circle(rendu, centre, 15, couleur_centre, cv::FILLED);
    cv::circle(rendu, centre, 15, NOIR, 2);
    return rendu;
}

}  // namespace

namespace {

bool meme_image(const cv::Mat& a, const cv::Mat& b) {
    // Compares the buffer address and layout, not the pixels: an image modified in place still
    // counts as the same one.
    return !a.empty() && a.data == b.data && a.size == b.size && a.type() == b.type() && a.step[0] == b.step[0];
}

cv::Mat conversion(const cv::Mat& src, int code) {
    // cvtColor keeps a destination that already has the right size and type, so the result lands
    // in the image allocated here.
    cv::Mat dst = image_vierge(src.size(), code == cv::COLOR_BGR2GRAY ? CV_8UC1 : CV_8UC3);
    cv::cvtColor(src, dst, code);
    return dst;
}

// Gris de l'image couleur, gardé tant que la passe reçoit la même image.
cv::Mat gris_de(const cv::Mat& img_bgr, Cache& cache) {
    if (!meme_image(cache.source_bgr, img_bgr) || cache.gris.empty()) {
        // Keeping a reference to the image holds its reference-counted buffer alive, so a new
        // image cannot be given the same address and be mistaken for it.
        cache.source_bgr = img_bgr;
        cache.gris = conversion(img_bgr, cv::COLOR_BGR2GRAY);
    }
    return cache.gris;
}

// These texts are labels and lookup keys at once: fabriquer_vue, vue_neuve and JeuVues compare
// them in full, number included.
constexpr std::string_view VUE_RENDU = "Rendu Final Complet";
constexpr std::string_view VUE_COULEUR = "1a. Originale (Couleur)";
constexpr std::string_view VUE_GRIS = "1b. Originale (Gris mathématique)";
constexpr std::string_view VUE_TRAVAIL = "2. Pré-Dalvexor (Lumi/Contraste)";
constexpr std::string_view VUE_HSV = "3. Espace HSV (Vraies Couleurs)";
constexpr std::string_view VUE_FLOU = "4. Filtre Flou";
constexpr std::string_view VUE_EXCLUSION = "5. Masque Gomme (Exclusion)";
constexpr std::string_view VUE_TULIPE = "6. Tulipe (Masque N&B)";
constexpr std::string_view VUE_TULIPE_COULEUR = "7. Tulipe (Colorisée)";
constexpr std::string_view VUE_TOPHAT = "8. Filtre Top-Hat (Base Fils)";
constexpr std::string_view VUE_FILS = "9. Fils (Masque N&B)";
constexpr std::string_view VUE_FILS_COULEUR = "10. Fils (Colorisés)";
constexpr std::string_view VUE_SQUELETTE = "11. Squelette seul (Lignes)";
constexpr std::string_view VUE_POINTS = "12. Points Extrémités";
constexpr std::string_view VUE_POINTS_SEULS = "13. JUSTE les Points Extrémités";

// This order is the one noms_vues returns, and so the order in which JeuVues lists and produces
// the views.
constexpr std::array<std::string_view, 12> VUES_TOUJOURS = {
    VUE_RENDU,  VUE_COULEUR,   VUE_GRIS,   VUE_TRAVAIL,        VUE_HSV,  VUE_FLOU,
    VUE_EXCLUSION, VUE_TULIPE, VUE_TULIPE_COULEUR, VUE_TOPHAT, VUE_FILS, VUE_FILS_COULEUR};
constexpr std::array<std::string_view, 3> VUES_EXTREMITES = {VUE_SQUELETTE, VUE_POINTS, VUE_POINTS_SEULS};

bool avec_extremites(const EtatVues& e) { return e.ext_active && !e.img_squelette.empty(); }

// Une vue faite à neuf : en couleur, ou le squelette déballé. Les autres vues grises sont
// des images de l'état.
bool vue_neuve(std::string_view nom) {
    // JeuVues::vue relies on this answer to decide what to keep. A new view that allocates an
    // image must be listed here, otherwise it is rebuilt on each request.
    return nom == VUE_RENDU || nom == VUE_COULEUR || nom == VUE_HSV || nom == VUE_TULIPE_COULEUR ||
           nom == VUE_FILS_COULEUR || nom == VUE_SQUELETTE || nom == VUE_POINTS || nom == VUE_POINTS_SEULS;
}

}  // namespace

std::vector<std::string> noms_vues(const EtatVues& etat) {
    std::vector<std::string> noms(VUES_TOUJOURS.begin(), VUES_TOUJOURS.end());
    if (avec_extremites(etat)) noms.insert(noms.end(), VUES_EXTREMITES.begin(), VUES_EXTREMITES.end());
    return noms;
}

// Grey views other than the skeleton are returned without copying: they share their pixels with
// the state and the cache, so the caller must not draw on them. An unknown name, or an endpoint
// view without a skeleton, gives an empty image.
cv::Mat fabriquer_vue(const EtatVues& e, std::string_view nom) {
    const cv::Scalar couleur_centre = e.centre_manuel ? CENTRE_MANUEL : CENTRE_AUTO;
    const cv::Mat& flou = e.flou.empty() ? e.img_travail : e.flou;
    if (nom == VUE_RENDU) {
        return rendu_final(e.img_travail, e.masque_exclusion, e.masque_tulipe, e.masque_fils, e.coords_ext, e.centre,
                           couleur_centre);
    }
    if (nom == VUE_COULEUR) return conversion(e.img_bgr, cv::COLOR_BGR2RGB);
    if (nom == VUE_GRIS) return e.gris;
    if (nom == VUE_TRAVAIL) return e.img_travail;
    if (nom == VUE_HSV) return conversion(e.img_bgr, cv::COLOR_BGR2HSV);
    if (nom == VUE_FLOU) return flou;
    if (nom == VUE_EXCLUSION) return e.masque_exclusion;
    if (nom == VUE_TULIPE) return e.masque_tulipe;
    if (nom == VUE_TULIPE_COULEUR) return colorisee(e.masque_tulipe, COULEUR_TULIPE);
    if (nom == VUE_TOPHAT) return e.img_pour_fils.empty() ? flou : e.img_pour_fils;
    if (nom == VUE_FILS) return e.masque_fils;
    if (nom == VUE_FILS_COULEUR) return colorisee(e.masque_fils, COULEUR_FILS);
    if (!avec_extremites(e)) return {};
    if (nom == VUE_SQUELETTE) return e.img_squelette.image();
    if (nom == VUE_POINTS) {
        cv::Mat points = colorisee(e.img_squelette.image(), GRIS_SQUELETTE);
        _dessiner_extremites(points, e.coords_ext, NOIR);
        cv::circle(points, e.centre, 15, couleur_centre, cv::FILLED);
        return points;
    }
    if (nom == VUE_POINTS_SEULS) {
        cv::Mat seuls = image_vierge(e.img_bgr.size(), CV_8UC3);
        _dessiner_extremites(seuls, e.coords_ext, BLANC);
        cv::circle(seuls, e.centre, 15, couleur_centre, cv::FILLED);
        return seuls;
    }
    return {};
}

// ---------------------------------------------------------------- jeu de vues

// État partagé par les copies d'un jeu, et les dernières vues neuves faites.
struct JeuVues::Partage {
    EtatVues etat;
    std::vector<Vue> donnees;  // vues déjà faites ; vide : faites depuis l'état
    // Protects faites alone; etat and donnees are set by the constructors and then only read.
    std::mutex verrou;
    std::array<Vue, 2> faites;  // la plus récente en tête
};

// The names are computed from etat before the body moves it into the shared state.
JeuVues::JeuVues(EtatVues etat) : partage_(std::make_shared<Partage>()), noms_(noms_vues(etat)) {
    partage_->etat = std::move(etat);
}

JeuVues::JeuVues(std::vector<Vue> faites) : partage_(std::make_shared<Partage>()) {
    for (const Vue& v : faites) noms_.push_back(v.nom);
    partage_->donnees = std::move(faites);
}

bool JeuVues::contient(std::string_view nom) const {
    return std::find(noms_.begin(), noms_.end(), nom) != noms_.end();
}

cv::Mat JeuVues::vue(std::string_view nom) const {
    // After clear() there are no names left, so this test also prevents the use of a null
    // partage_.
    if (!contient(nom)) return {};
    // The search cannot fail: noms_ was filled from this same list.
    if (!partage_->donnees.empty()) return *trouver_vue(partage_->donnees, nom);
    if (!vue_neuve(nom)) return fabriquer_vue(partage_->etat, nom);
    // The lock is held while the view is made, so two threads asking for the same one do not build
    // it twice.
    const std::lock_guard<std::mutex> garde(partage_->verrou);
    std::array<Vue, 2>& faites = partage_->faites;
    if (faites[0].nom == nom) return faites[0].image;
    if (faites[1].nom != nom) {
        // L'ancienne vue est rendue avant de faire la nouvelle : jamais trois à la fois.
        faites[1] = Vue{};
        faites[1] = Vue{std::string(nom), fabriquer_vue(partage_->etat, nom)};
    }
    // The view asked for moves to the front. From [A, B], asking for C drops B and gives [C, A];
    // asking for A then just swaps them to [A, C].
    std::swap(faites[0], faites[1]);
    return faites[0].image;
}

// Bypasses the two kept views, so going through the whole set neither evicts them nor waits for
// the lock.
cv::Mat JeuVues::faire(std::string_view nom) const {
    if (!contient(nom)) return {};
    if (!partage_->donnees.empty()) return *trouver_vue(partage_->donnees, nom);
    return fabriquer_vue(partage_->etat, nom);
}

std::vector<Vue> JeuVues::toutes() const {
    std::vector<Vue> vues;
    vues.reserve(noms_.size());
    for (const std::string& nom : noms_) vues.push_back({nom, faire(nom)});
    return vues;
}

const Vue& JeuVues::iterateur::operator*() const {
    // An empty name means the view has not been made yet: it is built on the first dereference,
    // and later ones reuse it.
    if (faite_.nom.empty()) {
        const std::string& nom = jeu_->noms_[indice_];
        faite_ = Vue{nom, jeu_->faire(nom)};
    }
    return faite_;
}

void JeuVues::oublier_faites() const {
    if (!partage_) return;
    std::array<Vue, 2> rendues;
    {
        const std::lock_guard<std::mutex> garde(partage_->verrou);
        // The swap takes the images out under the lock, and they are released after it, when
        // rendues is destroyed. Copies of the set share these views, so they lose them too.
        std::swap(rendues, partage_->faites);
    }
}

void JeuVues::clear() {
    // Detaches this copy alone; other copies keep the shared state alive.
    partage_.reset();
    noms_.clear();
}

std::vector<Vue> generer_images_rendu(const cv::Mat& img_bgr, const cv::Mat& img_gris_base, const cv::Mat& img_travail,
                                      const cv::Mat& masque_exclusion, const cv::Mat& masque_tulipe,
                                      const cv::Mat& masque_fils, const std::vector<cv::Point>& coords_ext,
                                      cv::Point centre, bool centre_manuel, bool ext_active, const Cache& cache) {
    // Initialisation is positional and must follow the field order of EtatVues. Blur, top-hat and
    // skeleton come from the cache, which must belong to the same pass as the masks received.
    EtatVues etat{img_bgr,          img_gris_base, img_travail,   cache.flou,   cache.img_pour_fils,
                  masque_exclusion, masque_tulipe, masque_fils,   cache.img_squelette,
                  coords_ext,       centre,        centre_manuel, ext_active};
    return JeuVues(std::move(etat)).toutes();
}

// ---------------------------------------------------------------- pilote

namespace {

Valeur construire_mesures(std::string_view chemin_image, int aire_tulipe, int aire_fils, double intensite,
                          cv::Point centre, int petales, bool avec_extremites, const ResultatExtremites& ext) {
    // An empty shape gives 0 instead of a division by zero; 250 px out of 2000 give 12.5.
    const double pourcentage = aire_tulipe > 0 ? (static_cast<double>(aire_fils) / aire_tulipe) * 100 : 0.0;
    Valeur m = Valeur::objet_vide();
    m.definir(MESURE_FICHIER, nom_sans_dossier(chemin_image));
    m.definir(MESURE_AIRE_FORME, aire_tulipe);
    m.definir(MESURE_AIRE_MARQUAGE, aire_fils);
    m.definir(MESURE_POURCENTAGE, arrondir(pourcentage, 2));
    m.definir(MESURE_INTENSITE, arrondir(intensite, 2));
    m.definir(MESURE_CENTRE_X, centre.x);
    m.definir(MESURE_CENTRE_Y, centre.y);
    m.definir(MESURE_PETALES, petales);
    // Without the endpoint analysis these two entries are absent, not zero, which separates "not
    // measured" from "none found".
    if (avec_extremites) {
        m.definir(MESURE_NB_EXTREMITES, ext.nombre);
        m.definir(MESURE_LONGUEUR_MOYENNE, arrondir(ext.distance_moyenne, 1));
    }
    return m;
}

}  // namespace

// Runs the stages in order, redoing those marked by evaluer_changements, and returns measurements
// and views. A cancellation leaves through AnalyseAnnulee with the cache partly renewed:
// parameters from before that pass no longer describe it and must not be given as dp for the next
// one.
ResultatAnalyse executer_analyse(const cv::Mat& img_bgr, const cv::Mat& masque_exclusion, const Params& p,
                                 const std::optional<Params>& dp, Cache& cache,
                                 const std::optional<cv::Point>& centre_manuel, std::string_view chemin_image,
                                 const SuiviProgression& suivi, const TestAnnulation& annule) {
    // L'annulation est lue à chaque étape et entre les calculs longs d'une même étape : une
    // demande d'arrêt n'attend jamais plus d'un calcul.
    const auto verifier = [&] {
        if (annule && annule()) throw AnalyseAnnulee();
    };
    const auto etape = [&](std::string_view texte, double fraction) {
        // Cancellation is tested before the stage is announced. This also holds for the final
        // stage, so a request arriving at the very end still discards the result.
        verifier();
        if (suivi) suivi(texte, fraction);
    };

    etape(ETAPES[0], 0.02);
    const cv::Mat gris = gris_de(img_bgr, cache);
    const Changements c = evaluer_changements(p, dp, cache);
    if (c.base) {
        cache.img_travail = appliquer_pretraitement(gris, p);
        verifier();
    }
    if (c.flou) {
        // The blur goes into a new image: writing straight into cache.flou would reuse its buffer
        // and alter the views of an earlier result. GaussianBlur requires p.flou to be odd when
        // positive.
        cv::Mat flou;
        cv::GaussianBlur(cache.img_travail, flou, cv::Size(p.flou, p.flou), 0, 0);
        cache.flou = flou;
    }

    etape(ETAPES[1], 0.3);
    if (c.tulipe) {
        traiter_tulipe(p, cache.flou, masque_exclusion, cache);
        verifier();
    }
    const int aire_tulipe = cv::countNonZero(cache.masque_tulipe);
    // Le top-hat, le plus long des filtres, ne dépend que du flou et de sa taille : un coup
    // de gomme ou un autre seuil du marquage le reprend tel quel.
    if (c.tophat) {
        cache.img_pour_fils = base_des_fils(p, cache.flou);
        verifier();
    }
    if (c.fils) traiter_fils(p, cache.img_pour_fils, cache.masque_tulipe, cache);
    const int aire_fils = cv::countNonZero(cache.masque_fils);

    etape(ETAPES[2], 0.6);
    // img_travail et masque_fils ne changent qu'avec l'étape du marquage (c.fils suit c.base).
    if (c.fils || !cache.intensite) cache.intensite = aire_fils > 0 ? cv::mean(cache.img_travail, cache.masque_fils)[0] : 0.0;
    // The mean is taken on the pretreated image, so brightness and contrast settings affect this
    // measurement.
    const double intensite = *cache.intensite;
    // centre_auto is set whenever the tulipe mask is, so it is present here. A manual centre
    // replaces it for this pass without touching the cache, and removing it brings the automatic
    // one back.
    const cv::Point centre = centre_manuel ? *centre_manuel : *cache.centre_auto;
    const ResultatExtremites ext = analyser_extremites(p, cache.masque_fils, centre, c.squelette, cache);

    etape(ETAPES[3], 0.85);
    ResultatAnalyse resultat;
    // These are references to the cached images, not copies. The skeleton can remain in the cache
    // while ext_active is off, so an empty one is passed in that case.
    resultat.vues = JeuVues(EtatVues{img_bgr, gris, cache.img_travail, cache.flou, cache.img_pour_fils,
                                     masque_exclusion, cache.masque_tulipe, cache.masque_fils,
                                     p.ext_active ? cache.img_squelette : MasqueBits(), ext.points, centre,
                                     centre_manuel.has_value(), p.ext_active});
    resultat.mesures = construire_mesures(chemin_image, aire_tulipe, aire_fils, intensite, centre, *cache.petales,
                                          p.ext_active && !ext.erreur, ext);

    etape(TEXTE_TERMINE, 1.0);
    return resultat;
}

}  // namespace dalvexor
