#include "morphologie.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace dalvexor {

// ---------------------------------------------------------------- érosion, dilatation
//
// L'élément elliptique est une pile de segments horizontaux. Pour chaque ligne
// source on construit des tables de minima (ou maxima) sur 1, 2, 4, … 2^p
// pixels consécutifs ; le minimum sur un segment de largeur w est alors celui de
// deux fenêtres de 2^p pixels qui se chevauchent (p = ⌊log2 w⌋), quel que soit w.
// Chaque ligne source contribue ensuite aux k lignes de sortie qu'elle touche,
// gardées dans un anneau de k lignes. Le travail est découpé en bandes verticales
// traitées en parallèle ; la mémoire de travail d'une bande est k × largeur de bande.
//
// Bordure par défaut d'OpenCV : un pixel hors image est neutre (255 pour
// l'érosion, 0 pour la dilatation). Ancre par défaut : le centre (k/2, k/2).

namespace {

constexpr int LARGEUR_BANDE = 512;

struct Segment {
    int dy;         // décalage vertical par rapport à l'ancre
    int debut;      // premier indice, dans la ligne tamponnée, vu depuis la colonne 0 de la bande
    int debut2;     // début de la seconde fenêtre de 2^niveau pixels
    int niveau;     // ⌊log2 largeur⌋
};

struct Decomposition {
    std::vector<Segment> segments;
    int niveaux = 1;        // nombre de tables (niveau maximal + 1)
    int dy_max = 0;         // décalage vertical le plus bas
    int marge_gauche = 0;   // colonnes lues à gauche de la bande
    int marge_droite = 0;   // colonnes lues à droite de la bande
};

int log2_entier(int v) {
    int n = 0;
    while ((2 << n) <= v) ++n;
    return n;
}

// Segments de l'élément d'OpenCV, lus dans la matrice qu'il renvoie.
Decomposition decomposer(int k) {
    const cv::Mat el = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    const int ancre = k / 2;
    Decomposition d;
    d.marge_gauche = ancre;
    d.marge_droite = k - 1 - ancre;
    for (int i = 0; i < el.rows; ++i) {
        const uchar* ligne = el.ptr<uchar>(i);
        int j1 = 0;
        while (j1 < el.cols && ligne[j1] == 0) ++j1;
        if (j1 == el.cols) continue;
        int j2 = j1;
        while (j2 < el.cols && ligne[j2] != 0) ++j2;
        CV_Assert(std::none_of(ligne + j2, ligne + el.cols, [](uchar v) { return v != 0; }));
        const int largeur = j2 - j1;
        const int niveau = log2_entier(largeur);
        // Colonne source x + (j1 - ancre) ; la ligne tamponnée commence à x0 - marge_gauche.
        const int debut = j1 - ancre + d.marge_gauche;
        d.segments.push_back({i - ancre, debut, debut + largeur - (1 << niveau), niveau});
        d.niveaux = std::max(d.niveaux, niveau + 1);
        d.dy_max = std::max(d.dy_max, i - ancre);
    }
    return d;
}

template <bool EROSION>
struct Operation {
    static constexpr uchar NEUTRE = EROSION ? 255 : 0;
    static uchar f(uchar a, uchar b) { return EROSION ? std::min(a, b) : std::max(a, b); }
#if CV_SIMD128
    static cv::v_uint8x16 f(const cv::v_uint8x16& a, const cv::v_uint8x16& b) {
        return EROSION ? cv::v_min(a, b) : cv::v_max(a, b);
    }
#endif
};

// dst[i] = op(a[i], b[i])
template <bool EROSION>
void combiner(uchar* dst, const uchar* a, const uchar* b, int n) {
    using Op = Operation<EROSION>;
    int i = 0;
#if CV_SIMD128
    for (; i + 16 <= n; i += 16) cv::v_store(dst + i, Op::f(cv::v_load(a + i), cv::v_load(b + i)));
#endif
    for (; i < n; ++i) dst[i] = Op::f(a[i], b[i]);
}

// acc[i] = op(acc[i], a[i], b[i])
template <bool EROSION>
void accumuler(uchar* acc, const uchar* a, const uchar* b, int n) {
    using Op = Operation<EROSION>;
    int i = 0;
#if CV_SIMD128
    for (; i + 32 <= n; i += 32) {
        const cv::v_uint8x16 r0 = Op::f(cv::v_load(acc + i), Op::f(cv::v_load(a + i), cv::v_load(b + i)));
        const cv::v_uint8x16 r1 =
            Op::f(cv::v_load(acc + i + 16), Op::f(cv::v_load(a + i + 16), cv::v_load(b + i + 16)));
        cv::v_store(acc + i, r0);
        cv::v_store(acc + i + 16, r1);
    }
    for (; i + 16 <= n; i += 16)
        cv::v_store(acc + i, Op::f(cv::v_load(acc + i), Op::f(cv::v_load(a + i), cv::v_load(b + i))));
#endif
    for (; i < n; ++i) acc[i] = Op::f(acc[i], Op::f(a[i], b[i]));
}

// Une bande verticale [x0, x1) de toute la hauteur.
template <bool EROSION>
void filtrer_bande(const cv::Mat& src, cv::Mat& dst, const Decomposition& d, int x0, int x1) {
    using Op = Operation<EROSION>;
    const int hauteur = src.rows;
    const int largeur = src.cols;
    const int n = x1 - x0;
    const int k = static_cast<int>(d.segments.size());
    const int longueur = n + d.marge_gauche + d.marge_droite;

    std::vector<uchar> tables(static_cast<std::size_t>(d.niveaux) * longueur, Op::NEUTRE);
    std::vector<uchar> anneau(static_cast<std::size_t>(k) * n, Op::NEUTRE);
    const auto table = [&](int niveau) { return tables.data() + static_cast<std::size_t>(niveau) * longueur; };
    const auto ligne_anneau = [&](int y) { return anneau.data() + static_cast<std::size_t>(y % k) * n; };

    // Colonnes de la ligne source copiées dans la table 0 (le reste reste neutre).
    const int xs0 = std::max(0, x0 - d.marge_gauche);
    const int xs1 = std::min(largeur, x1 + d.marge_droite);
    const int decalage = xs0 - (x0 - d.marge_gauche);

    const auto vider = [&](int y) {
        uchar* a = ligne_anneau(y);
        std::memcpy(dst.ptr<uchar>(y) + x0, a, n);
        std::memset(a, Op::NEUTRE, n);
    };

    for (int ys = 0; ys < hauteur; ++ys) {
        std::memcpy(table(0) + decalage, src.ptr<uchar>(ys) + xs0, xs1 - xs0);
        for (int p = 1; p < d.niveaux; ++p) {
            const int demi = 1 << (p - 1);
            combiner<EROSION>(table(p), table(p - 1), table(p - 1) + demi, longueur - (1 << p) + 1);
        }
        for (const Segment& s : d.segments) {
            const int y = ys - s.dy;
            if (y < 0 || y >= hauteur) continue;
            const uchar* t = table(s.niveau);
            accumuler<EROSION>(ligne_anneau(y), t + s.debut, t + s.debut2, n);
        }
        if (ys - d.dy_max >= 0) vider(ys - d.dy_max);
    }
    for (int y = std::max(0, hauteur - d.dy_max); y < hauteur; ++y) vider(y);
}

template <bool EROSION>
cv::Mat filtrer(const cv::Mat& src, int k) {
    const Decomposition d = decomposer(k);
    cv::Mat dst(src.size(), CV_8UC1);
    const int bandes = (src.cols + LARGEUR_BANDE - 1) / LARGEUR_BANDE;
    cv::parallel_for_(cv::Range(0, bandes), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            const int x0 = b * LARGEUR_BANDE;
            filtrer_bande<EROSION>(src, dst, d, x0, std::min(src.cols, x0 + LARGEUR_BANDE));
        }
    });
    return dst;
}

bool pris_en_charge(const cv::Mat& src, int k) { return !src.empty() && src.type() == CV_8UC1 && k >= 1; }

cv::Mat element(int k) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)); }

}  // namespace

cv::Mat eroder_ellipse(const cv::Mat& src, int k) {
    if (pris_en_charge(src, k)) return filtrer<true>(src, k);
    cv::Mat dst;
    cv::erode(src, dst, element(k));
    return dst;
}

cv::Mat dilater_ellipse(const cv::Mat& src, int k) {
    if (pris_en_charge(src, k)) return filtrer<false>(src, k);
    cv::Mat dst;
    cv::dilate(src, dst, element(k));
    return dst;
}

cv::Mat fermer_ellipse(const cv::Mat& src, int k) { return eroder_ellipse(dilater_ellipse(src, k), k); }

cv::Mat ouvrir_ellipse(const cv::Mat& src, int k) { return dilater_ellipse(eroder_ellipse(src, k), k); }

cv::Mat tophat_ellipse(const cv::Mat& src, int k) {
    cv::Mat dst;
    cv::subtract(src, ouvrir_ellipse(src, k), dst);
    return dst;
}

// ---------------------------------------------------------------- amincissement
//
// Zhang-Suen : chaque itération enchaîne deux sous-itérations qui retirent, d'un
// seul coup, les pixels dont le voisinage 3 × 3 satisfait leurs conditions ; les
// pixels du cadre de l'image ne sont jamais retirés. Un pixel dont le voisinage
// n'a pas changé depuis sa dernière évaluation par une sous-itération du même
// type donne la même réponse : après les deux premiers balayages complets, seuls
// les voisins des pixels retirés sont réévalués.

namespace {

// Octets de travail : 0 fond, 1 objet intérieur, 3 objet du cadre (jamais retiré).
constexpr uchar OBJET = 1;
constexpr uchar CADRE = 3;

struct TablesZhangSuen {
    // retirable[t][code] : code = p2 | p3 << 1 | … | p9 << 7 (p2 au nord, puis sens horaire).
    bool retirable[2][256];
    TablesZhangSuen() {
        for (int code = 0; code < 256; ++code) {
            int p[10];
            for (int b = 0; b < 8; ++b) p[b + 2] = (code >> b) & 1;
            int transitions = 0;
            for (int b = 2; b <= 9; ++b) transitions += (p[b] == 0 && p[b == 9 ? 2 : b + 1] == 1);
            const int voisins = std::popcount(static_cast<unsigned>(code));
            const bool commun = transitions == 1 && voisins >= 2 && voisins <= 6;
            retirable[0][code] = commun && p[2] * p[4] * p[6] == 0 && p[4] * p[6] * p[8] == 0;
            retirable[1][code] = commun && p[2] * p[4] * p[8] == 0 && p[2] * p[6] * p[8] == 0;
        }
    }
};

class Amincisseur {
public:
    explicit Amincisseur(const cv::Mat& masque) : h_(masque.rows), l_(masque.cols) {
        img_.resize(static_cast<std::size_t>(h_) * l_);
        for (int y = 0; y < h_; ++y) {
            const uchar* s = masque.ptr<uchar>(y);
            uchar* d = img_.data() + static_cast<std::size_t>(y) * l_;
            const bool bord_ligne = y == 0 || y == h_ - 1;
            // Même seuil que la division par 255 arrondie : 128 et plus sont objet.
            for (int x = 0; x < l_; ++x) {
                d[x] = s[x] >= 128 ? (bord_ligne || x == 0 || x == l_ - 1 ? CADRE : OBJET) : 0;
            }
        }
    }

    cv::Mat executer() {
        if (h_ >= 3 && l_ >= 3) {
            std::vector<std::size_t> retires[2];
            retires[0] = balayer_tout(0);
            appliquer(retires[0]);
            retires[1] = balayer_tout(1);
            appliquer(retires[1]);
            vu_.assign(img_.size(), 0);
            while (!retires[0].empty() || !retires[1].empty()) {
                for (int t = 0; t < 2; ++t) {
                    // Changements depuis la dernière sous-itération de type t : la sienne et l'autre.
                    const std::vector<std::size_t> candidats = voisins_objets(retires[t], retires[1 - t]);
                    retires[t] = evaluer(candidats, t);
                    appliquer(retires[t]);
                }
            }
        }
        cv::Mat sortie(h_, l_, CV_8UC1);
        for (int y = 0; y < h_; ++y) {
            const uchar* s = img_.data() + static_cast<std::size_t>(y) * l_;
            uchar* d = sortie.ptr<uchar>(y);
            for (int x = 0; x < l_; ++x) d[x] = s[x] ? 255 : 0;
        }
        return sortie;
    }

private:
    int code(std::size_t i) const {
        const uchar* c = img_.data() + i;
        const std::ptrdiff_t l = l_;
        return (c[-l] & 1) | (c[-l + 1] & 1) << 1 | (c[1] & 1) << 2 | (c[l + 1] & 1) << 3 | (c[l] & 1) << 4 |
               (c[l - 1] & 1) << 5 | (c[-1] & 1) << 6 | (c[-l - 1] & 1) << 7;
    }

    // Tous les pixels objet intérieurs, par bandes de lignes en parallèle.
    std::vector<std::size_t> balayer_tout(int t) const {
        const int bandes = std::min(h_ - 2, 64);
        std::vector<std::vector<std::size_t>> parts(bandes);
        cv::parallel_for_(cv::Range(0, bandes), [&](const cv::Range& r) {
            for (int b = r.start; b < r.end; ++b) {
                const int y0 = 1 + static_cast<int>(static_cast<long long>(h_ - 2) * b / bandes);
                const int y1 = 1 + static_cast<int>(static_cast<long long>(h_ - 2) * (b + 1) / bandes);
                for (int y = y0; y < y1; ++y) {
                    const std::size_t base = static_cast<std::size_t>(y) * l_;
                    const uchar* ligne = img_.data() + base;
                    for (int x = 1; x < l_ - 1; ++x) {
                        if (ligne[x] == OBJET && tables_.retirable[t][code(base + x)]) parts[b].push_back(base + x);
                    }
                }
            }
        });
        std::vector<std::size_t> tous;
        for (const auto& p : parts) tous.insert(tous.end(), p.begin(), p.end());
        return tous;
    }

    std::vector<std::size_t> voisins_objets(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
        std::vector<std::size_t> candidats;
        const std::ptrdiff_t l = l_;
        const std::ptrdiff_t decalages[8] = {-l - 1, -l, -l + 1, -1, 1, l - 1, l, l + 1};
        for (const auto* liste : {&a, &b}) {
            for (const std::size_t q : *liste) {
                for (const std::ptrdiff_t dq : decalages) {
                    const std::size_t v = q + dq;
                    if (img_[v] == OBJET && !vu_[v]) {
                        vu_[v] = 1;
                        candidats.push_back(v);
                    }
                }
            }
        }
        for (const std::size_t v : candidats) vu_[v] = 0;
        return candidats;
    }

    std::vector<std::size_t> evaluer(const std::vector<std::size_t>& candidats, int t) const {
        std::vector<std::size_t> retires;
        for (const std::size_t v : candidats) {
            if (tables_.retirable[t][code(v)]) retires.push_back(v);
        }
        return retires;
    }

    void appliquer(const std::vector<std::size_t>& retires) {
        for (const std::size_t v : retires) img_[v] = 0;
    }

    static inline const TablesZhangSuen tables_{};
    int h_;
    int l_;
    std::vector<uchar> img_;
    std::vector<uchar> vu_;
};

}  // namespace

cv::Mat amincir_zhang_suen(const cv::Mat& masque) {
    if (masque.empty() || masque.type() != CV_8UC1) {
        cv::Mat dst;
        cv::ximgproc::thinning(masque, dst, cv::ximgproc::THINNING_ZHANGSUEN);
        return dst;
    }
    return Amincisseur(masque).executer();
}

}  // namespace dalvexor
