#!/usr/bin/env bash
# Installe ce qui manque, construit en Release et lance l'application à fenêtre `dalvexor`
# (un argument : un projet .abx à ouvrir). Sans écran (ni DISPLAY ni WAYLAND_DISPLAY) :
# le dit, rappelle comment lancer la fenêtre sur une machine sans écran, et lance la
# commande d'analyse sur l'image d'exemple (ou sur les arguments donnés).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/installer_dependances.sh
./scripts/construire.sh build Release -DDALVEXOR_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Pas d'écran (ni DISPLAY ni WAYLAND_DISPLAY) : pour voir la fenêtre sur une machine sans écran, lancez « xvfb-run ./run.sh » ; voici la commande d'analyse sur l'image d'exemple."
  if [ $# -eq 0 ]; then
    set -- --noms --parametre ext_active=true assets/exemples/echantillon.png
  fi
  exec ./build/src/commande/dalvexor-analyse "$@"
fi
exec ./build/src/app/dalvexor "$@"
