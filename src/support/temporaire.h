#pragma once
// Dossier temporaire privé de la session (dans le dossier temporaire du système,
// accessible au seul utilisateur) et effacement sûr : chaque fichier est recouvert
// de zéros par blocs de 1 Mio puis supprimé ; un lien symbolique n'est jamais
// suivi. Au démarrage, les dossiers laissés par des sessions interrompues (et les
// téléchargements de mise à jour) vieux d'au moins 24 heures sont purgés.
// Appels depuis le thread de l'interface (et à la sortie du processus).
#include <QString>

#include <optional>

namespace dalvexor {

inline constexpr const char* PREFIXE_SESSION = "dalvexor_sess_";
inline constexpr const char* PREFIXE_MAJ = "dalvexor_maj_";
inline constexpr double AGE_MAX_ORPHELIN_S = 86400;
inline constexpr qint64 TAILLE_BLOC_EFFACEMENT = 1048576;

// Dossier de la session, créé au premier appel (et de nouveau s'il a disparu).
QString dossier_session();
// Recouvre puis supprime ; un fichier déjà absent n'est pas une erreur, un autre
// refus de suppression lève ErreurEntreeSortie.
void effacer_fichier(const QString& chemin);
// Efface tous les fichiers (les plus profonds d'abord) puis l'arborescence ; rend le nombre de fichiers.
int effacer_dossier(const QString& chemin);
// Efface le dossier de la session s'il existe ; rend le nombre de fichiers effacés.
int purger_session();
// Efface les dossiers « dalvexor_sess_* » et « dalvexor_maj_* » vieux d'au moins 24 h.
int purger_orphelins(const std::optional<QString>& racine = std::nullopt,
                     const std::optional<double>& maintenant = std::nullopt);

}  // namespace dalvexor
