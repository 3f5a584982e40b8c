# Exports : un dossier d'images analysé par lot (photographié en cours, progression dans
# la barre d'état), puis le rapport PDF de l'échantillon, dont la première page est
# rendue en image. Les boîtes de fichiers sont remplies au clavier comme par l'utilisateur.
mkdir -p "$maison/Documents" "$maison/lot"
for i in $(seq -w 1 24); do cp "$exemple" "$maison/lot/coupe_$i.png"; done

# Attend (60 s au plus) qu'un fichier existe.
attendre_fichier() {
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  echouer "« $1 » n'a pas été écrit"
}

# Tape un chemin dans la boîte de fichier qui vient de s'ouvrir et valide.
repondre_boite() {
  sleep 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
}

demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"

xdotool key --window "$FENETRE" --clearmodifiers ctrl+shift+b
repondre_boite "$maison/lot"
repondre_boite "$maison/Documents/lot.xlsx"
sleep 1.5
capturer lot_en_cours
attendre_fichier "$maison/Documents/lot.xlsx"

xdotool windowfocus --sync "$FENETRE" 2>/dev/null || true
xdotool key --window "$FENETRE" --clearmodifiers ctrl+p
sleep 1
xdotool type --delay 5 "coupe 24-0312"
xdotool key Return
repondre_boite "$maison/Documents/rapport.pdf"
attendre_fichier "$maison/Documents/rapport.pdf"
sleep 0.5
pdftoppm -png -r 70 -f 1 -l 1 "$maison/Documents/rapport.pdf" "$sortie/rapport_$theme"
echo "$sortie/rapport_$theme-1.png"
fermer_dalvexor
