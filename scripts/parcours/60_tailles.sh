# L'échantillon ouvert dans une fenêtre de 1024 × 680, 1280 × 800 puis 1920 × 1080 (barre
# d'outils, débordement, colonnes), puis la boîte « Ouvrir un projet » (Ctrl+O) dans la
# fenêtre de 1280 × 800, fermée par Échap. Les deux vues de 1280 × 800 vont aussi, réduites,
# dans docs/captures/ pour le README.
demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"
for taille in 1024x680 1920x1080 1280x800; do
  largeur="${taille%x*}"; hauteur="${taille#*x}"
  xdotool windowsize "$FENETRE" "$largeur" "$hauteur"
  sleep 1
  capturer_taille "fenetre_$taille" "$largeur" "$hauteur"
done
mkdir -p "$racine/docs/captures"
convert "$sortie/fenetre_1280x800_$theme.png" -resize 960x -colors 128 \
  "PNG8:$racine/docs/captures/fenetre_$theme.png"

xdotool key --window "$FENETRE" ctrl+o
boite=""
for _ in $(seq 100); do
  boite="$(xdotool search --onlyvisible --pid "$PID" --name '^Ouvrir un projet' 2>/dev/null | head -n1 || true)"
  [ -n "$boite" ] && break
  sleep 0.1
done
[ -n "$boite" ] || echouer "pas de boîte « Ouvrir un projet »"
sleep 0.5   # la boîte a lu son dossier
capturer_taille boite_fichiers 1280 800
xdotool key --window "$boite" Escape
sleep 0.3
fermer_dalvexor
