#!/usr/bin/env bash
# Installe ce qui manque, construit en Release et lance l'application. Tant que la
# fenêtre principale n'existe pas : la commande d'analyse sur l'image d'exemple
# (ou sur les arguments donnés).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/installer_dependances.sh
./scripts/construire.sh build Release -DDALVEXOR_TESTS=OFF
if [ $# -eq 0 ]; then
  set -- --noms --parametre ext_active=true assets/exemples/echantillon.png
fi
exec ./build/src/dalvexor-analyse "$@"
