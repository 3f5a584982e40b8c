#!/usr/bin/env bash
# Parcours du vrai programme sous Xvfb, pilotés au clavier et à la souris par xdotool et
# photographiés par une capture de l'écran X entier. Chaque parcours est un fichier de
# scripts/parcours/ (ordre des noms), joué une fois par thème dans un dossier personnel
# jetable : rien ne touche les réglages, les données ni les journaux de l'utilisateur.
# Usage : scripts/captures.sh [dossier de construction] [motif de parcours]
#   (build par défaut ; le motif restreint les fichiers joués, « gomme » joue *gomme*.sh).
# Écrit les PNG dans <dossier>/captures/.
#
# Outils offerts aux parcours (variables : $racine $dossier $sortie $theme $maison $projet
# $exemple ; après demarrer_dalvexor : $FENETRE, $PID) :
#   demarrer_dalvexor [arguments…]   lance dalvexor et attend sa fenêtre principale ;
#   attendre_journal "motif" [n]     attend que app.log contienne n fois le motif (60 s au plus) ;
#   capturer nom                     la fenêtre placée en haut à gauche (taille de départ)
#                                    dans $sortie/nom_$theme.png ;
#   capturer_taille nom L H          de même pour une fenêtre de L × H ;
#   fenetre_geometrie                affiche « X Y L H » de la fenêtre principale ;
#   fermer_dalvexor                  Ctrl+Q dans la fenêtre, puis attend la fin (30 s au plus).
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

journal_app() { echo "$maison/donnees/Dalvexor/logs/app.log"; }

demarrer_dalvexor() {
  HOME="$maison" XDG_CONFIG_HOME="$maison/config" XDG_DATA_HOME="$maison/donnees" \
    XDG_RUNTIME_DIR="$maison" ASAN_OPTIONS=detect_leaks=0 \
    "$dossier/src/app/dalvexor" "$@" >>"$maison/sortie_dalvexor.txt" 2>&1 &
  PID=$!
  FENETRE=""
  for _ in $(seq 300); do
    # La fenêtre principale est la seule fenêtre visible d'au moins 900 × 600 (sa taille
    # minimale) ; l'écran de démarrage est plus petit.
    for id in $(xdotool search --onlyvisible --pid "$PID" --name '^Dalvexor' 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null || echo WIDTH=0 HEIGHT=0)"
      if [ "${WIDTH:-0}" -ge 900 ] && [ "${HEIGHT:-0}" -ge 600 ]; then FENETRE="$id"; break; fi
    done
    [ -n "$FENETRE" ] && break
    kill -0 "$PID" 2>/dev/null || echouer "dalvexor s'est arrêté au démarrage ($(tail -n3 "$maison/sortie_dalvexor.txt"))"
    sleep 0.1
  done
  [ -n "$FENETRE" ] || echouer "pas de fenêtre principale"
  # Sans gestionnaire de fenêtres, « agrandie » reste sans effet : le parcours fait ce qu'il ferait.
  xdotool windowmove "$FENETRE" 0 0 windowsize "$FENETRE" "$LARGEUR_FENETRE" "$HAUTEUR_FENETRE"
  xdotool windowfocus --sync "$FENETRE" 2>/dev/null || true
}

attendre_journal() {
  local texte="$1" nombre="${2:-1}" fichier
  fichier="$(journal_app)"
  for _ in $(seq 600); do
    if [ -f "$fichier" ] && [ "$(grep -c -F -- "$texte" "$fichier" || true)" -ge "$nombre" ]; then return 0; fi
    sleep 0.1
  done
  echouer "« $texte » n'apparaît pas $nombre fois dans le journal"
}

capturer_taille() {
  sleep 0.7   # le dernier affichage a le temps d'être peint
  local image="$sortie/$1_$theme.png"
  import -window root -crop "$2x$3+0+0" +repage "$image"
  echo "$image"
}

capturer() { capturer_taille "$1" "$LARGEUR_FENETRE" "$HAUTEUR_FENETRE"; }

fenetre_geometrie() {
  xdotool getwindowgeometry --shell "$FENETRE" | awk -F= '
    /^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH=/ {l=$2} /^HEIGHT=/ {h=$2} END {print x, y, l, h}'
}

fermer_dalvexor() {
  xdotool windowfocus --sync "$FENETRE" 2>/dev/null || true
  xdotool key --window "$FENETRE" ctrl+q
  for _ in $(seq 300); do
    kill -0 "$PID" 2>/dev/null || { wait "$PID" || true; return 0; }
    sleep 0.1
  done
  kill -9 "$PID" 2>/dev/null || true
  echouer "dalvexor ne s'est pas fermé par Ctrl+Q"
}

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
