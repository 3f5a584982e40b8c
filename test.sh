#!/usr/bin/env bash
# Installe ce qui manque, construit avec AddressSanitizer et UBSan, lance tous les tests.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/installer_dependances.sh --grappe
# Le programme tel que ./run.sh le construit (Release, -O3) doit compiler sans avertissement.
./scripts/construire.sh build Release -DDALVEXOR_TESTS=OFF
./scripts/construire.sh build-test Debug -DDALVEXOR_SANITISEURS=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 600
