#pragma once
// Boucles internes de l'érosion et de la dilatation en niveaux de gris, écrites
// une fois sur une politique de registre : la variante générique (registres de 16
// octets d'OpenCV) est instanciée par morphologie.cpp ; AVX2 et AVX-512 sont
// compilées à part, chacune avec ses options, et morphologie.cpp choisit à
// l'exécution la plus large que le processeur offre. Toutes donnent les mêmes octets.
//
// Aucun en-tête d'OpenCV ici : ses fonctions en ligne, compilées dans une unité à
// options AVX-512, pourraient être retenues par l'éditeur de liens pour tout le
// programme et planter sur un processeur qui n'a pas ces instructions.

namespace dalvexor {

struct BouclesGris {
    // o[x] = op sur i < m de op(a[i][x], b[i][x]), pour x < n, où op est le minimum
    // (érosion) ou le maximum (dilatation) ; m = 0 donne le neutre (255 ou 0). Si s
    // n'est pas nul, o[x] = s[x] - ce résultat, borné à 0.
    using Accumuler = void (*)(unsigned char* o, const unsigned char* const* a, const unsigned char* const* b,
                               int m, int n, const unsigned char* s);
    // o[x] = op(a[x], b[x]) pour x < n.
    using Combiner = void (*)(unsigned char* o, const unsigned char* a, const unsigned char* b, int n);

    Accumuler accumuler_min = nullptr;
    Accumuler accumuler_max = nullptr;
    Combiner combiner_min = nullptr;
    Combiner combiner_max = nullptr;
};

// nullptr quand la variante n'est pas compilée pour cette plateforme. À n'appeler
// qu'après avoir vérifié que le processeur offre ces instructions
// (cv::checkHardwareSupport) : même ces fonctions peuvent en contenir.
const BouclesGris* boucles_avx2();
const BouclesGris* boucles_avx512();

}  // namespace dalvexor

// ---------------------------------------------------------------------------
// Modèle commun aux variantes, écrit sur une politique de registre R :
//   R::N octets par registre ; R::charger, R::ranger, R::min, R::max,
//   R::soustraire (saturée), R::remplir ; et, pour finir une ligne,
//   R::charger_partiel / R::ranger_partiel sur les n < N premiers octets.
// Seules les unités qui instancient une variante définissent DALVEXOR_MODELE_BOUCLES.
#ifdef DALVEXOR_MODELE_BOUCLES
namespace dalvexor {
namespace {

template <typename R, bool EROSION>
struct Variante {
    using V = typename R::V;
    static V op(V a, V b) { return EROSION ? R::min(a, b) : R::max(a, b); }
    static V neutre() { return R::remplir(EROSION ? 255 : 0); }

    static V sortie(V r, const unsigned char* s) { return s != nullptr ? R::soustraire(R::charger(s), r) : r; }

    static void accumuler(unsigned char* o, const unsigned char* const* a, const unsigned char* const* b, int m, int n,
                          const unsigned char* s) {
        constexpr int N = R::N;
        int x = 0;
        for (; x + 4 * N <= n; x += 4 * N) {
            V r0 = neutre(), r1 = neutre(), r2 = neutre(), r3 = neutre();
            for (int i = 0; i < m; ++i) {
                const unsigned char* pa = a[i] + x;
                const unsigned char* pb = b[i] + x;
                r0 = op(r0, op(R::charger(pa), R::charger(pb)));
                r1 = op(r1, op(R::charger(pa + N), R::charger(pb + N)));
                r2 = op(r2, op(R::charger(pa + 2 * N), R::charger(pb + 2 * N)));
                r3 = op(r3, op(R::charger(pa + 3 * N), R::charger(pb + 3 * N)));
            }
            R::ranger(o + x, sortie(r0, s ? s + x : nullptr));
            R::ranger(o + x + N, sortie(r1, s ? s + x + N : nullptr));
            R::ranger(o + x + 2 * N, sortie(r2, s ? s + x + 2 * N : nullptr));
            R::ranger(o + x + 3 * N, sortie(r3, s ? s + x + 3 * N : nullptr));
        }
        for (; x + N <= n; x += N) {
            V r = neutre();
            for (int i = 0; i < m; ++i) r = op(r, op(R::charger(a[i] + x), R::charger(b[i] + x)));
            R::ranger(o + x, sortie(r, s ? s + x : nullptr));
        }
        if (x < n) {
            const int reste = n - x;
            V r = neutre();
            for (int i = 0; i < m; ++i) {
                r = op(r, op(R::charger_partiel(a[i] + x, reste), R::charger_partiel(b[i] + x, reste)));
            }
            if (s != nullptr) r = R::soustraire(R::charger_partiel(s + x, reste), r);
            R::ranger_partiel(o + x, r, reste);
        }
    }

    static void combiner(unsigned char* o, const unsigned char* a, const unsigned char* b, int n) {
        constexpr int N = R::N;
        int x = 0;
        for (; x + N <= n; x += N) R::ranger(o + x, op(R::charger(a + x), R::charger(b + x)));
        if (x < n) {
            const int reste = n - x;
            R::ranger_partiel(o + x, op(R::charger_partiel(a + x, reste), R::charger_partiel(b + x, reste)), reste);
        }
    }
};

template <typename R>
const BouclesGris* boucles_pour() {
    static const BouclesGris boucles{&Variante<R, true>::accumuler, &Variante<R, false>::accumuler,
                                     &Variante<R, true>::combiner, &Variante<R, false>::combiner};
    return &boucles;
}

}  // namespace
}  // namespace dalvexor
#endif
