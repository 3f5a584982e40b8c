# Un projet passé en argument est ouvert derrière l'écran de démarrage ; dès que son premier
# résultat est affiché, l'écran est photographié, puis la fenêtre fermée par Ctrl+Q.
demarrer_dalvexor "$projet"
attendre_journal "Résultat affiché"
capturer fenetre
fermer_dalvexor
