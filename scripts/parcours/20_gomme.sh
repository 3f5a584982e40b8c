# Gomme puis annulation : le projet exemple ouvert, l'outil « Gomme » choisi dans la barre
# d'outils, un trait tiré à travers le tissu ; l'écran est photographié quand la dernière
# passe du trait est affichée, puis après Ctrl+Z quand l'analyse du masque d'avant l'est.

# Attend que le journal compte au moins n résultats affichés et plus aucun nouveau
# pendant 2 s (un trait peut donner plusieurs passes de suite) ; affiche le compte.
attendre_resultats_stables() {
  attendre_journal "Résultat affiché" "$1"
  local fichier avant apres
  fichier="$maison/donnees/Dalvexor/logs/app.log"
  avant="$(grep -c -F "Résultat affiché" "$fichier")"
  while :; do
    sleep 2
    apres="$(grep -c -F "Résultat affiché" "$fichier")"
    [ "$apres" = "$avant" ] && break
    avant="$apres"
  done
  echo "$apres"
}

demarrer_dalvexor "$projet"
resultats="$(attendre_resultats_stables 1)"
read -r _ _ largeur hauteur <<<"$(fenetre_geometrie)"

# Le bouton « Gomme » de la barre d'outils (après « Naviguer » et « Centre »).
xdotool mousemove --window "$FENETRE" 841 60 click 1
sleep 0.5

# Le trait : horizontal, au travers des pétales, au milieu de la colonne des visionneuses
# (entre le panneau des réglages et le tableau de bord).
y=$((hauteur * 54 / 100))
xdotool mousemove --window "$FENETRE" 600 "$y" mousedown 1
for x in $(seq 620 20 1080); do
  xdotool mousemove --window "$FENETRE" "$x" "$y"
  sleep 0.03
done
xdotool mouseup 1
resultats="$(attendre_resultats_stables $((resultats + 1)))"
capturer gomme_trait

xdotool key --window "$FENETRE" ctrl+z
attendre_resultats_stables $((resultats + 1)) >/dev/null
capturer gomme_annulee
fermer_dalvexor
