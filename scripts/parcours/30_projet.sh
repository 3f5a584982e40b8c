# Le projet d'exemple est enregistré sous un nouveau nom par Ctrl+Maj+S (boîte de fichiers,
# nom tapé au clavier), le programme est quitté, puis relancé avec ce fichier en argument :
# le projet rouvert montre son résultat. Deux photos : après l'enregistrement, après la reprise.
mkdir -p "$maison/Documents"
enregistre="$maison/Documents/mon_projet.abx"

demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"
xdotool key --window "$FENETRE" ctrl+shift+s
boite=""
for _ in $(seq 100); do
  boite="$(xdotool search --onlyvisible --pid "$PID" --name '^Enregistrer le projet sous' 2>/dev/null | head -n1 || true)"
  [ -n "$boite" ] && break
  sleep 0.1
done
[ -n "$boite" ] || echouer "pas de boîte « Enregistrer le projet sous »"
xdotool windowfocus --sync "$boite" 2>/dev/null || true
sleep 0.5   # la boîte a lu son dossier
xdotool type --delay 20 "mon_projet.abx"
xdotool key Return
attendre_journal "Projet enregistré"
[ -s "$enregistre" ] || echouer "le projet n'a pas été écrit dans $enregistre"
capturer projet_enregistre
fermer_dalvexor

demarrer_dalvexor "$enregistre"
attendre_journal "Projet ouvert" 2
attendre_journal "Résultat affiché" 2
capturer projet_rouvert
fermer_dalvexor
