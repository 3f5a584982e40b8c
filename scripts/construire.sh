#!/usr/bin/env bash
# Configure et construit le projet. Usage : scripts/construire.sh DOSSIER TYPE [options cmake…]
# Avec ccache présent, les compilations déjà faites (même d'un autre clone) sont reprises.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="$1"; type="$2"; shift 2
lanceur=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$racine" CCACHE_NOHASHDIR=1
  lanceur=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$racine" -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${lanceur[@]}" "$@" >/dev/null
cmake --build "$dossier" -j "$(nproc)"
