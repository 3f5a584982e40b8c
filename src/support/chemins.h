#pragma once
// Emplacements des fichiers que l'application écrit en cours de route : dossier de
// données par utilisateur (jamais le dossier d'installation), son sous-dossier
// « logs » (app.log, audit.log et leurs copies) et le sel d'anonymisation.
// Chaque appel résout de nouveau le dossier et crée ce qui manque ; rien n'est
// mis en cache. Un dossier impossible à créer lève ErreurEntreeSortie.
// Offre aussi l'identité commune aux deux exécutables (fenêtre et commande).
#include <QString>

namespace dalvexor {

// Nom de l'application, du dossier de données et du magasin de réglages
// (organisation et application).
inline constexpr const char* NOM_APPLICATION = "Dalvexor";

// Donne à l'application en cours le nom NOM_APPLICATION, sans nom d'organisation :
// la fenêtre et la commande partagent ainsi le dossier de données, donc le sel des
// pseudonymes. Chaque exécutable l'appelle juste après avoir créé son objet application.
void definir_identite_application();

QString dossier_donnees();
QString dossier_logs();
QString fichier_log();
QString fichier_audit();
QString fichier_sel();

// Dossier de données à partir de l'emplacement donné par Qt (vide : « Dalvexor »
// dans le dossier personnel) ; normalisé et créé.
QString _resoudre_dossier_donnees(const QString& emplacement_qt);

}  // namespace dalvexor
