#!/usr/bin/env bash
# Parcours du vrai programme sous Xvfb : un projet fait de l'image d'exemple (extrémités
# actives) est passé en argument à `dalvexor`, qui l'ouvre derrière l'écran de démarrage ;
# dès que la fenêtre montre son premier résultat, elle est capturée puis fermée par sa
# propre fermeture (variable DALVEXOR_CAPTURE). Une fois par thème.
# Usage : scripts/captures.sh [dossier de construction] (build par défaut).
# Écrit <dossier>/captures/fenetre_sombre.png et fenetre_clair.png.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="${1:-$racine/build}"
"$racine/scripts/installer_dependances.sh"
if [ -f "$dossier/CMakeCache.txt" ]; then
  cmake --build "$dossier" -j "$(nproc)" --target dalvexor creer_projet   # dossier déjà configuré
else
  "$racine/scripts/construire.sh" "$dossier" Release -DDALVEXOR_TESTS=OFF
fi
dossier="$(cd "$dossier" && pwd)"
sortie="$dossier/captures"
mkdir -p "$sortie"

# Réglages, données et journaux dans un dossier jetable : rien ne touche ceux de l'utilisateur.
maison="$(mktemp -d)"
trap 'rm -rf "$maison"' EXIT
projet="$maison/echantillon.abx"
"$dossier/creer_projet" "$racine/assets/exemples/echantillon.png" "$projet" ext_active=true

for theme in sombre clair; do
  mkdir -p "$maison/config/Dalvexor"
  printf '[General]\ntheme=%s\npseudonymiser_imports=false\nonboarding_termine=true\nmaj_auto=false\n' "$theme" \
    > "$maison/config/Dalvexor/Dalvexor.conf"
  image="$sortie/fenetre_$theme.png"
  rm -f "$image"
  HOME="$maison" XDG_CONFIG_HOME="$maison/config" XDG_DATA_HOME="$maison/donnees" \
    XDG_RUNTIME_DIR="$maison" DALVEXOR_CAPTURE="$image" ASAN_OPTIONS=detect_leaks=0 \
    timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$dossier/src/app/dalvexor" "$projet"
  if [ ! -s "$image" ]; then
    echo "captures.sh : aucune capture pour le thème $theme" >&2
    exit 1
  fi
  echo "$image"
done
