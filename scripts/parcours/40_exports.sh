# Exports : un dossier d'images analysé par lot (photographié en cours, progression dans
# la barre d'état), puis le rapport PDF de l'échantillon, dont la première page est
# rendue en image. Les boîtes de fichiers sont remplies au clavier comme par l'utilisateur.
mkdir -p "$maison/Documents" "$maison/lot"
for i in $(seq -w 1 24); do cp "$exemple" "$maison/lot/coupe_$i.png"; done

demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+shift+b
repondre_boite "Dossier d.images à analyser" "$maison/lot"
repondre_boite "Enregistrer les résultats du lot" "$maison/Documents/lot.xlsx"
sleep 1.5
capturer lot_en_cours
attendre_fichier "$maison/Documents/lot.xlsx"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+p
repondre_boite "Rapport PDF" "coupe 24-0312"
repondre_boite "Enregistrer le rapport" "$maison/Documents/rapport.pdf"
attendre_fichier "$maison/Documents/rapport.pdf"
sleep 0.5
pdftoppm -png -r 70 -f 1 -l 1 "$maison/Documents/rapport.pdf" "$sortie/rapport_$theme"
echo "$sortie/rapport_$theme-1.png"
fermer_dalvexor
