#!/usr/bin/env bash
# Joue un parcours de scripts/parcours/ comme un essai : le vrai programme sous Xvfb, dans un
# dossier personnel jetable, thème sombre, sans capture d'écran gardée. Le parcours échoue
# (code non nul) dès qu'une de ses vérifications échoue.
# Usage : parcours_xvfb.sh <programme dalvexor> <motif du parcours>. Code 77 (sauté) sans
# xvfb-run ni xdotool.
set -euo pipefail
programme="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
motif="$2"

if [ "${PARCOURS_XVFB_DEDANS:-}" != 1 ]; then
  for outil in xvfb-run xdotool; do
    command -v "$outil" >/dev/null || { echo "sauté : $outil absent (scripts/installer_dependances.sh)"; exit 77; }
  done
  PARCOURS_XVFB_DEDANS=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$programme" "$motif"
fi

racine="$(cd "$(dirname "$0")/.." && pwd)"
exemple="$racine/assets/exemples/echantillon.png"
theme=sombre
temporaire="$(mktemp -d)"
sortie="${PARCOURS_CAPTURES:-$temporaire/captures}"  # PARCOURS_CAPTURES : garder les captures
maison="$temporaire/maison"
mkdir -p "$sortie" "$maison/config/Dalvexor"
trap 'if [ -n "${PID:-}" ]; then kill -9 "$PID" 2>/dev/null || true; fi; rm -rf "$temporaire"' EXIT
printf '[General]\ntheme=%s\nonboarding_termine=true\nmaj_auto=false\n' "$theme" \
  > "$maison/config/Dalvexor/Dalvexor.conf"

# shellcheck source=../scripts/parcours_outils.sh
source "$racine/scripts/parcours_outils.sh"

parcours=("$racine"/scripts/parcours/*"$motif"*.sh)
[ "${#parcours[@]}" -eq 1 ] && [ -f "${parcours[0]}" ] || echouer "aucun parcours unique pour « $motif »"
# shellcheck source=/dev/null
source "${parcours[0]}"
