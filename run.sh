#!/usr/bin/env bash
# Installe ce qui manque, construit en Release et lance l'application.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/installer_dependances.sh
./scripts/construire.sh build Release
exec ./build/src/dalvexor "$@"
