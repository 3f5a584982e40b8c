#include "moteur/morphologie.h"
#define DALVEXOR_MODELE_BOUCLES
#include "moteur/morphologie_simd.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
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

// Bandes aussi larges que possible (chaque bande remplit son anneau de k lignes et
// prépare ses pointeurs ligne par ligne), mais au moins une par thread.
constexpr int LARGEUR_BANDE_MAX = 2048;
constexpr int LARGEUR_BANDE_MIN = 256;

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
        CV_Assert(j1 < el.cols);  // chaque ligne de l'ellipse a son segment : l'anneau en compte k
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
constexpr uchar NEUTRE = EROSION ? 255 : 0;

void prefetch(const uchar* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    static_cast<void>(p);
#endif
}

// Variante générique des boucles : registres de 16 octets d'OpenCV (SSE, NEON…,
// ou leur émulation en C++ sur les autres processeurs).
struct Registre16 {
    using V = cv::v_uint8x16;
    static constexpr int N = 16;
    static V charger(const uchar* p) { return cv::v_load(p); }
    static void ranger(uchar* p, V v) { cv::v_store(p, v); }
    static V charger_partiel(const uchar* p, int n) {
        uchar tampon[N] = {};
        std::memcpy(tampon, p, static_cast<std::size_t>(n));
        return cv::v_load(tampon);
    }
    static void ranger_partiel(uchar* p, V v, int n) {
        uchar tampon[N];
        cv::v_store(tampon, v);
        std::memcpy(p, tampon, static_cast<std::size_t>(n));
    }
    static V min(V a, V b) { return cv::v_min(a, b); }
    static V max(V a, V b) { return cv::v_max(a, b); }
    static V soustraire(V a, V b) { return a - b; }  // saturée sur des octets
    static V remplir(uchar v) { return cv::v_setall_u8(v); }
};

// Variante la plus large que le processeur offre ; la générique quand les
// optimisations d'OpenCV sont coupées (cv::setUseOptimized(false)).
const BouclesGris& boucles_gris() {
    if (cv::checkHardwareSupport(CV_CPU_AVX_512F) && cv::checkHardwareSupport(CV_CPU_AVX_512BW)) {
        if (const BouclesGris* b = boucles_avx512()) return *b;
    }
    if (cv::checkHardwareSupport(CV_CPU_AVX2)) {
        if (const BouclesGris* b = boucles_avx2()) return *b;
    }
    return *boucles_pour<Registre16>();
}

// Une bande verticale [x0, x1) de toute la hauteur. Les tables des k dernières
// lignes source restent dans un anneau ; chaque ligne de sortie est le minimum (ou
// maximum) de deux fenêtres par segment. Avec `soustraire`, la sortie est
// soustraire - résultat (borné à 0), ce qui donne le top-hat sans image de plus.
template <bool EROSION>
void filtrer_bande(const cv::Mat& src, cv::Mat& dst, const cv::Mat* soustraire, const Decomposition& d,
                   const BouclesGris& boucles, int x0, int x1, uchar* tables, std::vector<const uchar*>& pa,
                   std::vector<const uchar*>& pb) {
    const auto combiner = EROSION ? boucles.combiner_min : boucles.combiner_max;
    const auto accumuler = EROSION ? boucles.accumuler_min : boucles.accumuler_max;
    const int hauteur = src.rows;
    const int largeur = src.cols;
    const int n = x1 - x0;
    const int k = static_cast<int>(d.segments.size());
    const int longueur = n + d.marge_gauche + d.marge_droite;
    const std::size_t taille_ligne = static_cast<std::size_t>(d.niveaux) * longueur;
    // Table d'un niveau dans une case de l'anneau (la ligne source ys occupe la case ys % k).
    const auto table = [&](int case_anneau, int niveau) {
        return tables + static_cast<std::size_t>(case_anneau) * taille_ligne +
               static_cast<std::size_t>(niveau) * longueur;
    };

    // Colonnes de la ligne source copiées dans la table 0, bordées de neutre.
    const int xs0 = std::max(0, x0 - d.marge_gauche);
    const int xs1 = std::min(largeur, x1 + d.marge_droite);
    const int decalage = xs0 - (x0 - d.marge_gauche);
    const int utiles = xs1 - xs0;

    const auto preparer = [&](int ys) {
        // La ligne source deux rangs plus bas est demandée à la mémoire pendant ce calcul.
        if (ys + 2 < hauteur) {
            const uchar* suivante = src.ptr<uchar>(ys + 2) + xs0;
            for (int i = 0; i < utiles; i += 64) prefetch(suivante + i);
        }
        const int c = ys % k;
        uchar* t0 = table(c, 0);
        std::memset(t0, NEUTRE<EROSION>, decalage);
        std::memcpy(t0 + decalage, src.ptr<uchar>(ys) + xs0, utiles);
        std::memset(t0 + decalage + utiles, NEUTRE<EROSION>, longueur - decalage - utiles);
        for (int p = 1; p < d.niveaux; ++p) {
            const int demi = 1 << (p - 1);
            combiner(table(c, p), table(c, p - 1), table(c, p - 1) + demi, longueur - (1 << p) + 1);
        }
    };

    // Les segments vont du décalage dy0 à dy0 + k - 1 : la ligne y + dy occupe la case
    // (premiere + dy - dy0) de l'anneau, à une soustraction près, sans division.
    const int dy0 = d.segments.front().dy;
    const auto sortir = [&](int y) {
        const int premiere = ((y + dy0) % k + k) % k;
        int m = 0;
        for (const Segment& s : d.segments) {
            const int ys = y + s.dy;
            if (ys < 0 || ys >= hauteur) continue;
            int case_anneau = premiere + (s.dy - dy0);
            if (case_anneau >= k) case_anneau -= k;
            const uchar* t = table(case_anneau, s.niveau);
            pa[m] = t + s.debut;
            pb[m] = t + s.debut2;
            ++m;
        }
        const uchar* s = soustraire != nullptr ? soustraire->ptr<uchar>(y) + x0 : nullptr;
        accumuler(dst.ptr<uchar>(y) + x0, pa.data(), pb.data(), m, n, s);
    };

    for (int ys = 0; ys < hauteur; ++ys) {
        preparer(ys);
        if (ys - d.dy_max >= 0) sortir(ys - d.dy_max);
    }
    for (int y = std::max(0, hauteur - d.dy_max); y < hauteur; ++y) sortir(y);
}

template <bool EROSION>
void filtrer(const cv::Mat& src, int k, cv::Mat& dst, const cv::Mat* soustraire = nullptr) {
    const Decomposition d = decomposer(k);
    const BouclesGris& boucles = boucles_gris();
    dst.create(src.size(), CV_8UC1);
    const auto arrondi_haut = [](int a, int b) { return (a + b - 1) / b; };
    const int threads = std::max(1, cv::getNumThreads());
    const int voulues = std::max(arrondi_haut(src.cols, LARGEUR_BANDE_MAX),
                                 std::min(threads, arrondi_haut(src.cols, LARGEUR_BANDE_MIN)));
    const int largeur_bande = arrondi_haut(src.cols, voulues);
    const int bandes = arrondi_haut(src.cols, largeur_bande);
    const int tranches = std::min(bandes, threads);
    const int lignes = static_cast<int>(d.segments.size());
    const std::size_t taille =
        static_cast<std::size_t>(lignes) * d.niveaux * (largeur_bande + d.marge_gauche + d.marge_droite);
    cv::parallel_for_(cv::Range(0, bandes), [&](const cv::Range& r) {
        // Tampons d'une tranche, réutilisés d'une bande à l'autre.
        const auto tables = std::make_unique_for_overwrite<uchar[]>(taille);
        std::vector<const uchar*> pa(lignes), pb(lignes);
        for (int b = r.start; b < r.end; ++b) {
            const int x0 = b * largeur_bande;
            filtrer_bande<EROSION>(src, dst, soustraire, d, boucles, x0, std::min(src.cols, x0 + largeur_bande),
                                   tables.get(), pa, pb);
        }
    }, tranches);
}

// ---------------------------------------------------------------- masques binaires
//
// Sur un masque 0/255, l'érosion vaut 0 là où l'élément posé touche un 0 (la
// dilatation, 255 là où il touche un 255) : seul compte le pixel « tueur » le plus
// proche. Pour chaque ligne on calcule, en chaque colonne, la distance au tueur le
// plus proche à gauche (G) et à droite (D). Un tueur de la ligne j à la distance G
// touche, dans la même colonne, toutes les lignes de sortie y dont le segment de
// l'élément au décalage j - y s'étend d'au moins G vers la gauche ; comme les
// segments de l'ellipse s'allongent vers son centre, ces lignes forment un
// intervalle autour de j, que des tables donnent pour chaque distance. Il reste à
// savoir, colonne par colonne, si une ligne de sortie est couverte par l'un de ces
// intervalles : un balayage vers le bas et un vers le haut, O(1) par pixel quelle
// que soit la taille de l'élément.

struct TablesBinaires {
    // Pour une distance v (0…plafond) : nombre de lignes couvertes vers le bas à
    // partir de j (ligne j comprise) et vers le haut, 0 si aucune.
    std::vector<uchar> bas_g, haut_g, bas_d, haut_d;
    int plafond = 0;
    bool valide = false;
};

// Intervalle [dmin, dmax] des décalages dy (ligne source - ligne de sortie) dont
// l'étendue atteint v ; faux si ces décalages ne forment pas un intervalle contenant 0.
bool intervalle(const std::vector<int>& etendue, int ancre, int v, int& dmin, int& dmax) {
    dmin = 1;
    dmax = 0;
    int premier = -1, dernier = -1, nombre = 0;
    for (int i = 0; i < static_cast<int>(etendue.size()); ++i) {
        if (etendue[i] >= v) {
            if (premier < 0) premier = i;
            dernier = i;
            ++nombre;
        }
    }
    if (nombre == 0) return true;
    if (nombre != dernier - premier + 1 || premier > ancre || dernier < ancre) return false;
    dmin = premier - ancre;
    dmax = dernier - ancre;
    return true;
}

TablesBinaires tables_binaires(int k) {
    TablesBinaires t;
    if (k > 250) return t;
    const cv::Mat el = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    const int ancre = k / 2;
    std::vector<int> gauche(k), droite(k);
    for (int i = 0; i < k; ++i) {
        const uchar* ligne = el.ptr<uchar>(i);
        int j1 = 0;
        while (j1 < k && ligne[j1] == 0) ++j1;
        int j2 = j1;
        while (j2 < k && ligne[j2] != 0) ++j2;
        if (j1 > ancre || j2 <= ancre) return t;  // le segment doit contenir la colonne de l'ancre
        if (std::any_of(ligne + j2, ligne + k, [](uchar v) { return v != 0; })) return t;
        gauche[i] = ancre - j1;
        droite[i] = j2 - 1 - ancre;
    }
    t.plafond = std::max(*std::max_element(gauche.begin(), gauche.end()),
                         *std::max_element(droite.begin(), droite.end())) + 1;
    for (auto* table : {&t.bas_g, &t.haut_g, &t.bas_d, &t.haut_d}) table->assign(t.plafond + 1, 0);
    for (int v = 0; v <= t.plafond; ++v) {
        int dmin, dmax;
        if (!intervalle(gauche, ancre, v, dmin, dmax)) return t;
        if (dmin <= dmax) {
            t.bas_g[v] = static_cast<uchar>(1 - dmin);
            t.haut_g[v] = static_cast<uchar>(dmax + 1);
        }
        if (!intervalle(droite, ancre, v, dmin, dmax)) return t;
        if (dmin <= dmax) {
            t.bas_d[v] = static_cast<uchar>(1 - dmin);
            t.haut_d[v] = static_cast<uchar>(dmax + 1);
        }
    }
    t.valide = true;
    return t;
}

bool est_binaire(const cv::Mat& src) {
    for (int y = 0; y < src.rows; ++y) {
        const uchar* s = src.ptr<uchar>(y);
        int hors = 0;
        for (int x = 0; x < src.cols; ++x) hors |= static_cast<uchar>(s[x] + 1) > 1;
        if (hors) return false;
    }
    return true;
}

// Premier indice i >= x (et < fin) où s[i] != v, ou fin ; par mots de 8 octets.
int fin_course(const uchar* s, int x, int fin, uchar v) {
    const std::uint64_t motif = v ? ~std::uint64_t{0} : 0;
    for (; x + 8 <= fin; x += 8) {
        std::uint64_t mot;
        std::memcpy(&mot, s + x, 8);
        if (mot != motif) break;
    }
    while (x < fin && s[x] == v) ++x;
    return x;
}

// Couvertures d'une ligne pour les colonnes [x0, x1) ; seuls les tueurs de
// [xs0, xs1) peuvent les atteindre. bas et haut sont indexés par x - x0.
void couvertures_ligne(const uchar* s, int xs0, int xs1, int x0, int x1, uchar tueur, const TablesBinaires& t,
                       uchar* bas, uchar* haut) {
    const int plafond = t.plafond;
    const uchar* bg = t.bas_g.data();
    const uchar* hg = t.haut_g.data();
    const uchar* bd = t.bas_d.data();
    const uchar* hd = t.haut_d.data();
    const uchar neutre = 255 - tueur;
    const uchar bas0 = std::max(bg[0], bd[0]);
    const uchar haut0 = std::max(hg[0], hd[0]);
    int prec = 0;
    bool prec_existe = false;
    int x = xs0;
    while (x < x1) {
        if (s[x] == tueur) {
            const int e = fin_course(s, x, x1, tueur);
            const int a = std::max(x, x0);
            if (e > a) {
                std::memset(bas + (a - x0), bas0, e - a);
                std::memset(haut + (a - x0), haut0, e - a);
            }
            prec = e - 1;
            prec_existe = true;
            x = e;
            continue;
        }
        const int e = fin_course(s, x, xs1, neutre);
        const bool suivant_existe = e < xs1;
        const int a = std::max(x, x0);
        const int b = std::min(e, x1);
        const auto calculer = [&](int i) {
            const int g = prec_existe ? std::min(i - prec, plafond) : plafond;
            const int d = suivant_existe ? std::min(e - i, plafond) : plafond;
            bas[i - x0] = std::max(bg[g], bd[d]);
            haut[i - x0] = std::max(hg[g], hd[d]);
        };
        int i = a;
        // Près du tueur précédent, loin de tout tueur (rien à couvrir), près du suivant.
        for (const int fin = prec_existe ? std::min(b, prec + plafond) : a; i < fin; ++i) calculer(i);
        const int debut = std::max(i, suivant_existe ? std::min(b, e - plafond + 1) : b);
        if (debut > i) {
            std::memset(bas + (i - x0), 0, debut - i);
            std::memset(haut + (i - x0), 0, debut - i);
            i = debut;
        }
        for (; i < b; ++i) calculer(i);
        x = e;
    }
}

// Bandes verticales en parallèle : couvertures de la bande, puis balayage de
// chaque colonne vers le haut et vers le bas.
template <bool EROSION>
void filtrer_binaire(const cv::Mat& src, const TablesBinaires& t, cv::Mat& dst) {
    const uchar neutre = EROSION ? 255 : 0;
    const uchar tueur = 255 - neutre;
    const int hauteur = src.rows, largeur = src.cols;
    dst.create(src.size(), CV_8UC1);
    constexpr int BANDE = 256;
    const int bandes = (largeur + BANDE - 1) / BANDE;
    // Une tranche par thread : les tampons de bande (non initialisés) servent à toutes ses bandes.
    const int tranches = std::max(1, std::min(bandes, cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, bandes), [&](const cv::Range& r) {
        const std::size_t taille = static_cast<std::size_t>(hauteur) * BANDE;
        const auto tampon = std::make_unique_for_overwrite<uchar[]>(2 * taille);
        uchar* const bas = tampon.get();
        uchar* const haut = bas + taille;
        uchar c[BANDE];
        for (int bande = r.start; bande < r.end; ++bande) {
            const int x0 = bande * BANDE;
            const int x1 = std::min(largeur, x0 + BANDE);
            const int n = x1 - x0;
            const int xs0 = std::max(0, x0 - t.plafond);
            const int xs1 = std::min(largeur, x1 + t.plafond);
            for (int y = 0; y < hauteur; ++y) {
                const std::size_t o = static_cast<std::size_t>(y) * n;
                couvertures_ligne(src.ptr<uchar>(y), xs0, xs1, x0, x1, tueur, t, bas + o, haut + o);
            }
            // Vers le haut : haut[y] devient « y est couverte par une ligne d'en dessous ».
            std::fill(c, c + n, uchar(0));
            for (int y = hauteur - 1; y >= 0; --y) {
                uchar* h = haut + static_cast<std::size_t>(y) * n;
                for (int i = 0; i < n; ++i) {
                    c[i] = std::max(static_cast<uchar>(c[i] - (c[i] > 0)), h[i]);
                    h[i] = c[i];
                }
            }
            // Vers le bas, et sortie.
            std::fill(c, c + n, uchar(0));
            for (int y = 0; y < hauteur; ++y) {
                const uchar* bs = bas + static_cast<std::size_t>(y) * n;
                const uchar* h = haut + static_cast<std::size_t>(y) * n;
                uchar* o = dst.ptr<uchar>(y) + x0;
                for (int i = 0; i < n; ++i) {
                    c[i] = std::max(static_cast<uchar>(c[i] - (c[i] > 0)), bs[i]);
                    o[i] = (c[i] | h[i]) ? tueur : neutre;
                }
            }
        }
    }, tranches);
}

bool pris_en_charge(const cv::Mat& src, int k) { return !src.empty() && src.type() == CV_8UC1 && k >= 1; }

cv::Mat element(int k) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)); }


// Masque 0/255 : chemin binaire quand l'élément s'y prête ; sinon chemin général.
// dst ne doit partager ses données avec aucune autre image, src comprise.
template <bool EROSION>
void appliquer(const cv::Mat& src, int k, bool binaire, cv::Mat& dst) {
    if (binaire) {
        const TablesBinaires t = tables_binaires(k);
        if (t.valide) return filtrer_binaire<EROSION>(src, t, dst);
    }
    filtrer<EROSION>(src, k, dst);
}

template <bool EROSION>
cv::Mat appliquer(const cv::Mat& src, int k, bool binaire) {
    cv::Mat dst;
    appliquer<EROSION>(src, k, binaire, dst);
    return dst;
}

}  // namespace

// L'image intermédiaire des opérations composées est rendue dès l'opération finie : la
// réserve de l'allocateur des images la redonne à l'appel suivant, sans nouveaux défauts
// de page, et elle ne reste pas en mémoire pendant le reste d'une passe.

cv::Mat eroder_ellipse(const cv::Mat& src, int k) {
    if (pris_en_charge(src, k)) return appliquer<true>(src, k, est_binaire(src));
    cv::Mat dst;
    cv::erode(src, dst, element(k));
    return dst;
}

cv::Mat dilater_ellipse(const cv::Mat& src, int k) {
    if (pris_en_charge(src, k)) return appliquer<false>(src, k, est_binaire(src));
    cv::Mat dst;
    cv::dilate(src, dst, element(k));
    return dst;
}

// Le résultat d'une première opération sur un masque 0/255 est encore un masque 0/255.
cv::Mat fermer_ellipse(const cv::Mat& src, int k) {
    if (!pris_en_charge(src, k)) return eroder_ellipse(dilater_ellipse(src, k), k);
    const bool binaire = est_binaire(src);
    cv::Mat tmp;
    appliquer<false>(src, k, binaire, tmp);
    return appliquer<true>(tmp, k, binaire);
}

cv::Mat ouvrir_ellipse(const cv::Mat& src, int k) {
    if (!pris_en_charge(src, k)) return dilater_ellipse(eroder_ellipse(src, k), k);
    const bool binaire = est_binaire(src);
    cv::Mat tmp;
    appliquer<true>(src, k, binaire, tmp);
    return appliquer<false>(tmp, k, binaire);
}

cv::Mat tophat_ellipse(const cv::Mat& src, int k) {
    if (!pris_en_charge(src, k)) {
        cv::Mat dst;
        cv::subtract(src, ouvrir_ellipse(src, k), dst);
        return dst;
    }
    const bool binaire = est_binaire(src);
    cv::Mat erode;
    appliquer<true>(src, k, binaire, erode);
    cv::Mat dst;
    if (binaire) {
        cv::Mat ouvert;
        appliquer<false>(erode, k, binaire, ouvert);
        erode.release();
        cv::subtract(src, ouvert, dst);
    } else {
        // src - ouverture, calculé dans la boucle de la dilatation.
        filtrer<false>(erode, k, dst, &src);
    }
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
// Marque posée un instant sur un pixel objet déjà retenu comme candidat (voisins_objets).
constexpr uchar VU = 4;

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
        img_.create(h_, l_, CV_8UC1);
        for (int y = 0; y < h_; ++y) {
            const uchar* s = masque.ptr<uchar>(y);
            uchar* d = img_.ptr<uchar>(y);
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
            while (!retires[0].empty() || !retires[1].empty()) {
                for (int t = 0; t < 2; ++t) {
                    // Changements depuis la dernière sous-itération de type t : la sienne et l'autre.
                    const std::vector<std::size_t> candidats = voisins_objets(retires[t], retires[1 - t]);
                    retires[t] = evaluer(candidats, t);
                    appliquer(retires[t]);
                }
            }
        }
        // La sortie 0/255 est écrite sur place dans les octets de travail.
        for (int y = 0; y < h_; ++y) {
            uchar* d = img_.ptr<uchar>(y);
            for (int x = 0; x < l_; ++x) d[x] = d[x] ? 255 : 0;
        }
        cv::Mat sortie = img_;
        img_.release();
        return sortie;
    }

private:
    int code(std::size_t i) const {
        const uchar* c = img_.data + i;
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
                    const uchar* ligne = img_.data + base;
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
                    if (img_.data[v] == OBJET) {
                        img_.data[v] = OBJET | VU;
                        candidats.push_back(v);
                    }
                }
            }
        }
        for (const std::size_t v : candidats) img_.data[v] = OBJET;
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
        for (const std::size_t v : retires) img_.data[v] = 0;
    }

    static inline const TablesZhangSuen tables_{};
    int h_;
    int l_;
    // Matrice continue de l'allocateur des images : la réserve des blocs rendus la voit.
    cv::Mat img_;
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

cv::Mat amincir_zhang_suen(cv::Mat&& masque) {
    if (masque.empty() || masque.type() != CV_8UC1) return amincir_zhang_suen(std::as_const(masque));
    Amincisseur amincisseur(masque);
    masque.release();
    return amincisseur.executer();
}

}  // namespace dalvexor
