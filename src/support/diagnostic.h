#pragma once
// Archive de diagnostic pour le support technique : tous les journaux (copies
// tournées de la plus ancienne à la plus récente, puis le courant ; app.log puis
// audit.log), chacun nettoyé de nouveau par scrubber_texte, puis systeme.json (faits
// techniques non identifiants) et LISEZMOI.txt, compressés en Deflate. L'archive
// est écrite sous « destination.tmp » puis déplacée sur la destination ; en cas
// d'échec la destination garde son contenu et le « .tmp » est supprimé.
#include <QString>
#include <QStringList>

#include "base/valeur.h"

namespace dalvexor {

// Objet ordonné écrit dans systeme.json ; `extra` (objet) ajoute ou remplace des membres.
Valeur informations_systeme(const Valeur& extra = Valeur::objet_vide());
// Crée l'archive et rend les noms de ses membres dans l'ordre ; lève
// ErreurEntreeSortie en cas d'échec d'entrée/sortie.
QStringList creer_archive(const QString& destination, const QString& dossier_logs,
                          const Valeur& extra = Valeur::objet_vide());

}  // namespace dalvexor
