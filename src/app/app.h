#pragma once
// Démarrage et fin du programme à fenêtre `dalvexor` : politique d'échelle de l'écran,
// objet application, thème, journal, rapporteur de plantage, audit, purge des fichiers
// temporaires orphelins, préférences, rapports d'erreur, ressources de calcul, écran de
// démarrage puis fenêtre principale agrandie, boucle d'événements et code de sortie.
#include <optional>

#include <QString>
#include <QStringList>

namespace dalvexor {

inline constexpr int DELAI_SPLASH_MS = 3000;

// Le deuxième argument (indice 1) quand il existe ; les suivants sont ignorés.
std::optional<QString> extraire_fichier_a_ouvrir(const QStringList& arguments);

// Échelles d'écran fractionnaires (125 %, 150 %) appliquées telles quelles ; avant l'objet application.
void configurer_high_dpi();

// Dossiers où chercher les traductions de Qt, dans l'ordre : « translations » à côté du
// programme, le dossier du programme (déploiement Windows), puis celui de l'installation de Qt.
QStringList dossiers_traductions_qt();

// Pose la locale française pour l'affichage et installe la traduction française de Qt
// (boutons standard, boîtes de fichiers et de message, complétée des quelques textes qu'elle
// n'a pas) depuis le premier dossier qui l'a ; rend ce dossier, vide si aucun ne l'a.
QString installer_traductions_qt();

// Lance l'application et rend le code de la boucle d'événements (0 après une fermeture normale).
int executer_application(int argc, char** argv);

}  // namespace dalvexor
