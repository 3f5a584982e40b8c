# Premier démarrage : la visite guidée s'ouvre d'elle-même sur la fenêtre vide ; ses pages
# sont photographiées en avançant par Entrée (« Suivant », puis « Commencer »), puis la boîte
# « Confidentialité… » est ouverte depuis le menu Outils, photographiée et annulée (Échap).

# Une maison neuve : la visite n'a jamais été vue.
sed -i 's/^onboarding_termine=true$/onboarding_termine=false/' "$maison/config/Dalvexor/Dalvexor.conf"

# Attend (30 s au plus) la fenêtre visible du programme au titre donné ; l'affiche.
attendre_fenetre_titre() {
  local id
  for _ in $(seq 300); do
    # La recherche par titre peut aussi rendre la fenêtre principale : elle est écartée.
    id="$(xdotool search --onlyvisible --pid "$PID" --name "$1" 2>/dev/null | grep -vx "$FENETRE" | tail -n1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echouer "pas de fenêtre « $1 »"
}

# Un clic sur « Suivant », ou « Commencer » à la même place sur la dernière page
# (en bas à droite de la visite, devant « Passer »).
avancer() {
  local largeur hauteur
  eval "$(xdotool getwindowgeometry --shell "$visite" | grep -E '^(WIDTH|HEIGHT)=')"
  largeur="$WIDTH"; hauteur="$HEIGHT"
  xdotool mousemove --window "$visite" $((largeur - 141)) $((hauteur - 26)) click 1
  sleep 0.4
}

demarrer_dalvexor
visite="$(attendre_fenetre_titre '^Bienvenue dans Dalvexor$')"
capturer accueil_1_bienvenue
avancer
capturer accueil_2_etape
for _ in 3 4 5 6; do avancer; done
capturer accueil_6_confidentialite
avancer
capturer accueil_7_pret
avancer
for _ in $(seq 100); do
  xdotool search --onlyvisible --pid "$PID" --name '^Bienvenue dans Dalvexor$' 2>/dev/null | grep -qvx "$FENETRE" || break
  sleep 0.1
done

# Outils → Confidentialité… : un clic sur le menu, puis sur son troisième article.
xdotool mousemove --window "$FENETRE" 264 16 click 1
sleep 0.6
xdotool key Up Return
boite="$(attendre_fenetre_titre '^Confidentialit')"
capturer accueil_confidentialite
# « Annuler », en bas à droite de la boîte.
eval "$(xdotool getwindowgeometry --shell "$boite" | grep -E '^(WIDTH|HEIGHT)=')"
xdotool mousemove --window "$boite" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
sleep 0.3
fermer_dalvexor
