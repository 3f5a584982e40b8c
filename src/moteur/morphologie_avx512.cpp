// Variante AVX-512 (F + BW) des boucles en niveaux de gris : registres de 64 octets,
// fin de ligne par chargements et rangements masqués.
#define DALVEXOR_MODELE_BOUCLES
#include "moteur/morphologie_simd.h"

#if defined(DALVEXOR_AVEC_AVX512)
#include <immintrin.h>

namespace dalvexor {
namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr int N = 64;
    static __mmask64 masque(int n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
    static V charger(const unsigned char* p) { return _mm512_loadu_si512(p); }
    static void ranger(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
    static V charger_partiel(const unsigned char* p, int n) { return _mm512_maskz_loadu_epi8(masque(n), p); }
    static void ranger_partiel(unsigned char* p, V v, int n) { _mm512_mask_storeu_epi8(p, masque(n), v); }
    static V min(V a, V b) { return _mm512_min_epu8(a, b); }
    static V max(V a, V b) { return _mm512_max_epu8(a, b); }
    static V soustraire(V a, V b) { return _mm512_subs_epu8(a, b); }
    static V remplir(unsigned char v) { return _mm512_set1_epi8(static_cast<char>(v)); }
};

}  // namespace

const BouclesGris* boucles_avx512() { return boucles_pour<Avx512>(); }

}  // namespace dalvexor

#else

namespace dalvexor {
const BouclesGris* boucles_avx512() { return nullptr; }
}  // namespace dalvexor

#endif
