#!/usr/bin/env bash
# Configure et construit le projet. Usage : scripts/construire.sh DOSSIER TYPE [options cmake…]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="$1"; type="$2"; shift 2
cmake -S "$racine" -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dossier" -j "$(nproc)"
