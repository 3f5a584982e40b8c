# Le projet d'exemple est enregistré sous un nouveau nom par Ctrl+Maj+S (boîte de fichiers,
# chemin tapé au clavier), le programme est quitté, puis relancé avec ce fichier en argument :
# le projet rouvert montre son résultat. Deux photos : après l'enregistrement, après la reprise.
mkdir -p "$maison/Documents"
enregistre="$maison/Documents/mon_projet.abx"

demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"
activer "$FENETRE"
xdotool key --clearmodifiers ctrl+shift+s
repondre_boite "^Enregistrer le projet sous" "$enregistre"
attendre_journal "Projet enregistré"
[ -s "$enregistre" ] || echouer "le projet n'a pas été écrit dans $enregistre"
capturer projet_enregistre
fermer_dalvexor

demarrer_dalvexor "$enregistre"
attendre_journal "Projet ouvert" 2
attendre_journal "Résultat affiché" 2
capturer projet_rouvert
fermer_dalvexor
