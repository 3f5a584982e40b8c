# Confidentialité sous pseudonymes (le réglage par défaut), dans un dossier personnel au nom
# d'une utilisatrice : un « projet » rangé dans un dossier « Dalvexor » et qui est en fait un
# dossier est demandé en argument, un fichier texte nommé comme une image de patient est refusé, puis une vraie image
# du dossier du patient est ouverte, exportée en classeur et en rapport PDF, et le projet est
# enregistré. Ni app.log ni audit.log (ce que l'archive de diagnostic reprend) ne citent
# l'utilisatrice, le patient ou son dossier ; le classeur, le rapport, le journal et l'audit
# donnent à l'image un seul et même code.
utilisatrice="marie lefebvre"
maison="$maison/$utilisatrice"
patient="Patients Dupont Jean"
dossier_patient="$maison/Documents/$patient"
mkdir -p "$maison/config/Dalvexor" "$dossier_patient" "$maison/Documents/Dalvexor/Dupont Jean.abx"
printf '[General]\ntheme=%s\nonboarding_termine=true\nmaj_auto=false\n' "$theme" \
  > "$maison/config/Dalvexor/Dalvexor.conf"
echo "pas une image" > "$dossier_patient/DUPONT Jean 1962.png"
cp "$exemple" "$dossier_patient/Jean Dupont coupe 1.png"
logs="$maison/donnees/Dalvexor/logs"

demarrer_dalvexor "$maison/Documents/Dalvexor/Dupont Jean.abx"
attendre_journal "Impossible d'ouvrir le projet"
fermer_boite "Ouverture du projet"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+shift+o
repondre_boite "lectionner image" "$dossier_patient/DUPONT Jean 1962.png"
attendre_journal "Image refus"
capturer confidentialite_refus
fermer_boite "Image impossible"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+shift+o
repondre_boite "lectionner image" "$dossier_patient/Jean Dupont coupe 1.png"
attendre_journal "Résultat affiché"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+e
repondre_boite "Enregistrer Excel" "$dossier_patient/resultats.xlsx"
attendre_fichier "$dossier_patient/resultats.xlsx"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+p
fermer_boite "Rapport PDF"   # identifiant vide, « Anonymiser » coché : « Choisir le fichier… »
repondre_boite "Enregistrer le rapport" "$dossier_patient/rapport.pdf"
attendre_fichier "$dossier_patient/rapport.pdf"
pdftoppm -png -r 70 -f 1 -l 1 "$dossier_patient/rapport.pdf" "$sortie/rapport_confidentialite_$theme"

activer "$FENETRE"
xdotool key --clearmodifiers ctrl+s
repondre_boite "Enregistrer le projet sous" "$dossier_patient/Dupont Jean.abx"
attendre_fichier "$dossier_patient/Dupont Jean.abx"
attendre_journal "Projet enregistré"

capturer confidentialite
fermer_dalvexor

# Aucune trace de l'utilisatrice, du patient ni de leurs dossiers.
grep -q "Image refus" "$logs/app.log" || echouer "le refus de l'image n'est pas au journal"
for trace in marie lefebvre dupont jean "Patients" "$maison"; do
  for fichier in "$logs/app.log" "$logs/audit.log"; do
    if grep -i -F -n -- "$trace" "$fichier" >&2; then echouer "« $trace » se trouve dans $(basename "$fichier")"; fi
  done
done

# Un seul code pour l'image : classeur, rapport, journal et audit.
classeur="$(unzip -p "$dossier_patient/resultats.xlsx" 'xl/sharedStrings.xml' 'xl/worksheets/*.xml')"
rapport="$(pdftotext -layout "$dossier_patient/rapport.pdf" -)"
codes() { grep -o 'IMG-[0-9A-F]\{8\}' | sort -u; }
code="$(codes <<<"$classeur")"
[ "$(wc -l <<<"$code")" -eq 1 ] && [ -n "$code" ] || echouer "le classeur donne les codes « $code »"
[ "$(codes <<<"$rapport")" = "$code" ] || echouer "le rapport donne « $(codes <<<"$rapport" | tr '\n' ' ') », le classeur « $code »"
grep -q "Image chargée : $code" "$logs/app.log" || echouer "le journal ne cite pas l'image sous « $code »"
grep -q "\"action\":\"import_image\",\"image\":\"$code" "$logs/audit.log" || echouer "l'audit ne cite pas l'image sous « $code »"
for trace in dupont jean; do
  if grep -i -q -- "$trace" <<<"$classeur$rapport"; then echouer "« $trace » se trouve dans le classeur ou le rapport"; fi
done
echo "confidentialité : aucun nom réel, un seul code ($code)"
