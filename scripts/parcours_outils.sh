# Outils des parcours de scripts/parcours/, partagés par scripts/captures.sh (les parcours
# photographiés) et tests/parcours_xvfb.sh (un parcours joué comme un essai). À sourcer après
# avoir posé $programme (le dalvexor à lancer), $maison (dossier personnel jetable),
# $sortie (dossier des captures) et $theme, sous un $DISPLAY déjà ouvert.
#
#   demarrer_dalvexor [arguments…]   lance dalvexor et attend sa fenêtre principale ($FENETRE, $PID) ;
#   attendre_journal "motif" [n]     attend que app.log contienne n fois le motif (60 s au plus) ;
#   attendre_fenetre "titre" [l]     attend une fenêtre visible au titre donné, large d'au moins l ; l'affiche ;
#   attendre_fichier chemin          attend qu'un fichier non vide existe (60 s au plus) ;
#   repondre_boite "titre" chemin    tape un chemin dans la boîte de fichiers de ce titre, puis Entrée ;
#   fermer_boite "titre" [touche]    ferme la boîte de message de ce titre (Entrée par défaut) ;
#   capturer nom                     la fenêtre placée en haut à gauche (taille de départ)
#                                    dans $sortie/nom_$theme.png ;
#   capturer_taille nom L H          de même pour une fenêtre de L × H ;
#   fenetre_geometrie                affiche « X Y L H » de la fenêtre principale ;
#   fermer_dalvexor                  Ctrl+Q dans la fenêtre, puis attend la fin (30 s au plus).

: "${LARGEUR_ECRAN:=1600}"
: "${HAUTEUR_ECRAN:=1000}"
: "${LARGEUR_FENETRE:=$LARGEUR_ECRAN}"
: "${HAUTEUR_FENETRE:=$HAUTEUR_ECRAN}"

declare -F echouer >/dev/null || echouer() { echo "parcours : $*" >&2; exit 1; }

# Échoue si le programme lancé ($PID, quand il est posé) s'est arrêté.
verifier_en_vie() {
  [ -z "${PID:-}" ] || kill -0 "$PID" 2>/dev/null || echouer "le programme s'est arrêté $1"
}

journal_app() { echo "$maison/donnees/Dalvexor/logs/app.log"; }

demarrer_dalvexor() {
  HOME="$maison" XDG_CONFIG_HOME="$maison/config" XDG_DATA_HOME="$maison/donnees" \
    XDG_RUNTIME_DIR="$maison" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
    "$programme" "$@" >>"$maison/sortie_dalvexor.txt" 2>&1 &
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
    verifier_en_vie "en attendant « $texte »"
    sleep 0.1
  done
  echouer "« $texte » n'apparaît pas $nombre fois dans le journal"
}

attendre_fenetre() {
  local titre="$1" largeur="${2:-1}" id l
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --name "$titre" 2>/dev/null || true); do
      l="$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | awk -F= '/^WIDTH=/{print $2}')"
      [ "${l:-0}" -ge "$largeur" ] && { echo "$id"; return 0; }
    done
    verifier_en_vie "en attendant la fenêtre « $titre »"
    sleep 0.1
  done
  echouer "aucune fenêtre « $titre »"
}

attendre_fichier() {
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  echouer "« $1 » n'a pas été écrit"
}

activer() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true; }

repondre_boite() {
  local boite
  boite="$(attendre_fenetre "$1")"
  sleep 0.5   # le champ du nom reçoit le focus une fois la boîte montrée
  activer "$boite"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 -- "$2"
  xdotool key Return
}

fermer_boite() {
  local boite
  boite="$(attendre_fenetre "$1")"
  sleep 0.3
  activer "$boite"
  xdotool key --clearmodifiers "${2:-Return}"
}

capturer_taille() {
  command -v import >/dev/null || return 0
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

fenetre_principale() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$PID" --name '^Dalvexor' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null || echo WIDTH=0 HEIGHT=0)"
    if [ "${WIDTH:-0}" -ge 900 ] && [ "${HEIGHT:-0}" -ge 600 ]; then echo "$id"; return 0; fi
  done
}

fermer_dalvexor() {
  activer "$FENETRE"
  # L'identifiant X de la fenêtre peut avoir changé (fenêtre recréée par Qt) : s'il n'est plus
  # valable, la fenêtre principale est cherchée de nouveau avant d'envoyer Ctrl+Q.
  if ! xdotool key --window "$FENETRE" ctrl+q 2>/dev/null; then
    FENETRE="$(fenetre_principale)"
    [ -n "$FENETRE" ] && activer "$FENETRE" && xdotool key --window "$FENETRE" ctrl+q 2>/dev/null || true
  fi
  for _ in $(seq 300); do
    kill -0 "$PID" 2>/dev/null || { wait "$PID" || true; return 0; }
    sleep 0.1
  done
  kill -9 "$PID" 2>/dev/null || true
  echouer "dalvexor ne s'est pas fermé par Ctrl+Q"
}
