#!/usr/bin/env bash
# Fuzzing de la lecture des projets et des profils (libFuzzer, ASan, UBSan).
# Usage : scripts/fuzz.sh [DURÉE_EN_SECONDES=600] [options libFuzzer supplémentaires…]
# Le corpus grandit dans build-fuzz/corpus ; un plantage laisse son entrée dans
# build-fuzz/plantages et le script finit avec un code non nul. Hors intégration continue.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree="${1:-600}"; shift || true
"$racine/scripts/installer_fuzz.sh"
build="$racine/build-fuzz"
CC=clang CXX=clang++ cmake -S "$racine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDALVEXOR_FUZZ=ON -DDALVEXOR_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target fuzz_projet
mkdir -p "$build/corpus" "$build/plantages"
cp -n "$racine"/fuzz/graines/* "$build/corpus/" 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$build/fuzz/fuzz_projet" "$build/corpus" \
  -dict="$racine/fuzz/projet.dict" -max_total_time="$duree" -max_len=65536 -rss_limit_mb=3072 \
  -timeout=20 -artifact_prefix="$build/plantages/" -print_final_stats=1 "$@"
