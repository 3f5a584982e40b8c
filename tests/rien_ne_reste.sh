#!/usr/bin/env bash
# Le vrai programme sous Xvfb, piloté au clavier et à la souris comme par l'utilisateur :
# 1. sous un dossier personnel au nom d'une utilisatrice, une image rangée dans un dossier
#    au nom d'une patiente est ouverte, un curseur est déplacé, le projet est enregistré,
#    puis la fenêtre est fermée par Ctrl+Q : le code de sortie est 0, le dossier temporaire
#    de la session a disparu, et ni app.log ni audit.log ne contiennent de nom de personne,
#    de machine, de dossier personnel, de chemin absolu ou de nom d'image en clair ;
# 2. un lancement tué par SIGKILL laisse son dossier temporaire ; vieilli de deux jours, il
#    est purgé au démarrage suivant.
# Usage : rien_ne_reste.sh <programme dalvexor>. Code 77 (sauté) sans Xvfb ni xdotool.
set -euo pipefail
programme="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

if [ "${RIEN_NE_RESTE_DEDANS:-}" != 1 ]; then
  for outil in xvfb-run xdotool; do
    command -v "$outil" >/dev/null || { echo "sauté : $outil absent (scripts/installer_dependances.sh)"; exit 77; }
  done
  RIEN_NE_RESTE_DEDANS=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$programme"
fi

racine="$(mktemp -d)"
trap '[ -n "${PID:-}" ] && kill -9 "$PID" 2>/dev/null; rm -rf "$racine"' EXIT
utilisatrice="camille.durand"
maison="$racine/home/$utilisatrice"
patiente="Jeanne Martin"
dossier_patiente="$maison/Documents/Patiente $patiente"
image="$dossier_patiente/jeanne_martin_coupe3.png"
projet="$dossier_patiente/suivi_jeanne_martin.abx"
temporaire="$racine/tmp"
machine="poste-cardio-$(printf '%04d' $((RANDOM % 10000)))"
mkdir -p "$dossier_patiente" "$temporaire" "$maison/config/Dalvexor"
printf '[General]\ntheme=sombre\nonboarding_termine=true\nmaj_auto=false\n' > "$maison/config/Dalvexor/Dalvexor.conf"
# Une petite image colorée : fond bleu, tissu vert (le format PNG est écrit à la main).
python3 - "$image" <<'EOF'
import struct, sys, zlib
largeur, hauteur = 160, 120
lignes = b""
for y in range(hauteur):
    lignes += b"\0"
    for x in range(largeur):
        dans = (x - 80) ** 2 + (y - 60) ** 2 < 45 ** 2
        lignes += bytes((40, 200, 60) if dans and (x + y) % 7 == 0 else (60, 80, 200) if dans else (235, 235, 235))
def bloc(genre, donnees):
    return struct.pack(">I", len(donnees)) + genre + donnees + struct.pack(">I", zlib.crc32(genre + donnees))
png = b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", struct.pack(">IIBBBBB", largeur, hauteur, 8, 2, 0, 0, 0))
png += bloc(b"IDAT", zlib.compress(lignes)) + bloc(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF

logs="$maison/donnees/Dalvexor/logs"
echouer() { echo "ÉCHEC : $*" >&2; [ -f "$logs/app.log" ] && tail -20 "$logs/app.log" >&2; exit 1; }

# shellcheck source=../scripts/parcours_outils.sh
source "$(dirname "$0")/../scripts/parcours_outils.sh"

demarrer() {
  env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$maison" USER="$utilisatrice" LOGNAME="$utilisatrice" \
    HOSTNAME="$machine" XDG_CONFIG_HOME="$maison/config" XDG_DATA_HOME="$maison/donnees" \
    XDG_RUNTIME_DIR="$racine" TMPDIR="$temporaire" ASAN_OPTIONS=detect_leaks=0 LANG=C.UTF-8 \
    "$programme" &
  PID=$!
  # L'écran de démarrage d'abord, puis la fenêtre principale (900 px de large au moins).
  fenetre="$(attendre_fenetre '^Dalvexor$' 900)"
  attendre_journal "Lancement de Dalvexor" "$1"
  sleep 0.5
}

sessions() { find "$temporaire" -maxdepth 1 -name 'dalvexor_sess_*' | sort; }

# ---------------------------------------------------------------- une séance complète
demarrer 1
activer "$fenetre"
xdotool key --clearmodifiers ctrl+shift+o
repondre_boite "lectionner image" "$image"
attendre_journal "Analyse termin" 1

[ -n "${RIEN_NE_RESTE_ECRAN:-}" ] && import -window root "$RIEN_NE_RESTE_ECRAN" && xdotool getwindowgeometry "$fenetre" >&2
# Le curseur « Luminosité » : un clic dans sa glissière déplace la poignée.
read -r fx fy < <(xdotool getwindowgeometry --shell "$fenetre" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}')
xdotool mousemove $((fx + ${CURSEUR_X:-80})) $((fy + ${CURSEUR_Y:-220})) click 1
attendre_journal "Analyse termin" 2

activer "$fenetre"
xdotool key --clearmodifiers ctrl+s
repondre_boite "Enregistrer le projet sous" "$projet"
for _ in $(seq 300); do [ -s "$projet" ] && break; sleep 0.1; done
[ -s "$projet" ] || echouer "le projet n'a pas été enregistré"

activer "$fenetre"
xdotool key --clearmodifiers ctrl+q
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || echouer "code de sortie $code après Ctrl+Q"
[ -z "$(sessions)" ] || echouer "dossier temporaire laissé : $(sessions)"
grep -q '"action":"fermeture"' "$logs/audit.log" || echouer "pas de fermeture dans audit.log"
grep -q '"action":"purge_temp"' "$logs/audit.log" || echouer "pas de purge_temp dans audit.log"
grep -q "Fermeture de Dalvexor (code 0)" "$logs/app.log" || echouer "fin du programme absente de app.log"

for trace in camille durand jeanne martin coupe3 "$machine" "$racine" "$temporaire" "/home/" "Documents/"; do
  if grep -i -F -n -- "$trace" "$logs/app.log" "$logs/audit.log" >&2; then
    echouer "« $trace » se trouve dans les journaux"
  fi
done
echo "séance complète : rien ne reste"

# ---------------------------------------------------------------- un lancement tué
demarrer 2
laisse="$(sessions)"
[ -n "$laisse" ] || echouer "aucun dossier de session pendant le lancement"
kill -9 "$PID"
wait "$PID" 2>/dev/null || true
PID=""
[ "$(sessions)" = "$laisse" ] || echouer "le dossier de session du lancement tué a disparu trop tôt"
# Vieilli de deux jours, comme laissé par une séance ancienne.
touch -d "2 days ago" "$laisse"
demarrer 3
[ ! -e "$laisse" ] || echouer "le dossier laissé par le lancement tué n'a pas été purgé"
activer "$fenetre"
xdotool key --clearmodifiers ctrl+q
wait "$PID"
PID=""
[ -z "$(sessions)" ] || echouer "dossier temporaire laissé après le dernier lancement"
echo "lancement tué : dossier purgé au démarrage suivant"
