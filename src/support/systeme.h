#pragma once
// Faits techniques non identifiants sur le poste et le programme, partagés par le
// rapport de plantage, l'archive de diagnostic et les rapports d'erreur distants.
// Aucun ne nomme la machine, l'utilisateur ni un chemin.
#include <QString>

namespace dalvexor {

// Environnement d'exécution nommé dans les rapports : la bibliothèque Qt.
inline constexpr const char* NOM_ENVIRONNEMENT = "Qt";

QString version_environnement();   // version de Qt en cours d'exécution
QString version_application();     // VERSION_APP (base/version)
QString nom_systeme();             // « Windows », « Linux », « Darwin »…
QString version_majeure_systeme(); // « 10 » sous Windows, version du noyau ailleurs
QString detail_systeme();          // numéro de build sous Windows, nom complet de la distribution ailleurs
QString description_systeme();     // les trois sur une ligne : « Windows 10 (10.0.19045) »
QString architecture_machine();    // « AMD64 », « x86_64 »…
int nombre_processeurs();          // processeurs logiques, 0 si inconnu

}  // namespace dalvexor
