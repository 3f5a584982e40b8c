#!/usr/bin/env bash
# Parcours du vrai programme sous Xvfb, pilotés au clavier et à la souris par xdotool et
# photographiés par une capture de l'écran X entier. Chaque parcours est un fichier de
# scripts/parcours/ (ordre des noms), joué une fois par thème dans un dossier personnel
# jetable : rien ne touche les réglages, les données ni les journaux de l'utilisateur.
# Usage : scripts/captures.sh [dossier de construction] [motif de parcours]
#   (build par défaut ; le motif restreint les fichiers joués, « gomme » joue *gomme*.sh).
# Écrit les PNG dans <dossier>/captures/.
#
# Outils offerts aux parcours : scripts/parcours_outils.sh (variables : $racine $dossier
# $programme $sortie $theme $maison $projet $exemple ; après demarrer_dalvexor : $FENETRE, $PID).
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="${1:-$racine/build}"
motif="${2:-}"
"$racine/scripts/installer_dependances.sh"
if [ -f "$dossier/CMakeCache.txt" ]; then
  cmake --build "$dossier" -j "$(nproc)" --target dalvexor creer_projet   # dossier déjà configuré
else
  "$racine/scripts/construire.sh" "$dossier" Release -DDALVEXOR_TESTS=OFF
fi
dossier="$(cd "$dossier" && pwd)"
sortie="$dossier/captures"
mkdir -p "$sortie"
exemple="$racine/assets/exemples/echantillon.png"

# L'écran tient la plus grande taille photographiée ; la fenêtre part à 1600 × 1000.
LARGEUR_ECRAN=1920
HAUTEUR_ECRAN=1080
LARGEUR_FENETRE=1600
HAUTEUR_FENETRE=1000

echouer() { echo "captures.sh : $*" >&2; exit 1; }

# Un seul écran virtuel pour tous les parcours.
lire_affichage="$(mktemp)"
Xvfb -displayfd 3 -screen 0 "${LARGEUR_ECRAN}x${HAUTEUR_ECRAN}x24" -nolisten tcp 3>"$lire_affichage" 2>/dev/null &
pid_xvfb=$!
for _ in $(seq 100); do [ -s "$lire_affichage" ] && break; sleep 0.1; done
[ -s "$lire_affichage" ] || echouer "Xvfb n'a pas démarré"
export DISPLAY=":$(head -n1 "$lire_affichage")"
rm -f "$lire_affichage"
trap 'kill "$pid_xvfb" 2>/dev/null || true' EXIT

programme="$dossier/src/app/dalvexor"
# shellcheck source=parcours_outils.sh
source "$racine/scripts/parcours_outils.sh"

for theme in sombre clair; do
  for parcours in "$racine"/scripts/parcours/*.sh; do
    case "$(basename "$parcours")" in *"$motif"*) ;; *) continue ;; esac
    maison="$(mktemp -d)"
    mkdir -p "$maison/config/Dalvexor"
    printf '[General]\ntheme=%s\npseudonymiser_imports=false\nonboarding_termine=true\nmaj_auto=false\n' "$theme" \
      > "$maison/config/Dalvexor/Dalvexor.conf"
    projet="$maison/echantillon.abx"
    "$dossier/creer_projet" "$exemple" "$projet" ext_active=true
    ( set -euo pipefail; source "$parcours" ) || { rm -rf "$maison"; echouer "parcours $(basename "$parcours") en échec ($theme)"; }
    rm -rf "$maison"
  done
done
