// Variante AVX2 des boucles en niveaux de gris : registres de 32 octets ; la fin
// de ligne passe par un tampon, AVX2 n'ayant pas de chargement masqué par octet.
#define DALVEXOR_MODELE_BOUCLES
#include "moteur/morphologie_simd.h"

#if defined(DALVEXOR_AVEC_AVX2)
#include <cstring>

#include <immintrin.h>

namespace dalvexor {
namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int N = 32;
    static V charger(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void ranger(unsigned char* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V charger_partiel(const unsigned char* p, int n) {
        unsigned char tampon[N] = {};
        std::memcpy(tampon, p, static_cast<std::size_t>(n));
        return charger(tampon);
    }
    static void ranger_partiel(unsigned char* p, V v, int n) {
        unsigned char tampon[N];
        ranger(tampon, v);
        std::memcpy(p, tampon, static_cast<std::size_t>(n));
    }
    static V min(V a, V b) { return _mm256_min_epu8(a, b); }
    static V max(V a, V b) { return _mm256_max_epu8(a, b); }
    static V soustraire(V a, V b) { return _mm256_subs_epu8(a, b); }
    static V remplir(unsigned char v) { return _mm256_set1_epi8(static_cast<char>(v)); }
};

}  // namespace

const BouclesGris* boucles_avx2() { return boucles_pour<Avx2>(); }

}  // namespace dalvexor

#else

namespace dalvexor {
const BouclesGris* boucles_avx2() { return nullptr; }
}  // namespace dalvexor

#endif
