#!/usr/bin/env bash
# Fuzzing de la lecture des projets et des profils (libFuzzer, ASan, UBSan), ou, avec
# CIBLE=fuzz_images, des métadonnées et des canaux des images (TIFF, ImageJ, OME, PNG, JPEG).
# Usage : [CIBLE=fuzz_projet|fuzz_images] scripts/fuzz.sh [DURÉE_EN_SECONDES=600] [options libFuzzer…]
# Le corpus grandit dans build-fuzz/corpus (build-fuzz/corpus_images pour les images) ; un plantage laisse son entrée dans
# build-fuzz/plantages et le script finit avec un code non nul. Hors intégration continue.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree="${1:-600}"; shift || true
"$racine/scripts/installer_fuzz.sh"
build="$racine/build-fuzz"
CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDALVEXOR_FUZZ=ON -DDALVEXOR_TESTS=OFF >/dev/null
cible="${CIBLE:-fuzz_projet}"
case "$cible" in
  fuzz_projet) corpus="$build/corpus"; graines="$racine/fuzz/graines"; dictionnaire="$racine/fuzz/projet.dict" ;;
  fuzz_images) corpus="$build/corpus_images"; graines="$racine/fuzz/graines_images"; dictionnaire="$racine/fuzz/images.dict" ;;
  *) echo "CIBLE inconnue : $cible (fuzz_projet ou fuzz_images)" >&2; exit 2 ;;
esac
cmake --build "$build" -j 2 --target "$cible"
mkdir -p "$corpus" "$build/plantages"
cp -n "$graines"/* "$corpus/" 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$build/fuzz/$cible" "$corpus" \
  -dict="$dictionnaire" -max_total_time="$duree" -max_len=65536 -rss_limit_mb=3072 \
  -timeout=20 -artifact_prefix="$build/plantages/" -print_final_stats=1 "$@"
