#!/usr/bin/env bash
# Régénère l'image d'exemple fournie (assets/exemples/echantillon.png).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/installer_dependances.sh
./scripts/construire.sh build Release -DDALVEXOR_TESTS=OFF
./build/generer_exemple assets/exemples/echantillon.png
