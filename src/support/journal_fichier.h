#pragma once
// Sortie fichier des journaux : fichier texte UTF-8 en ajout, tourné à une taille
// donnée avec un nombre fixe de copies numérotées (app.log.1 la plus récente),
// écritures et rotations sérialisées par un verrou. configurer_journal branche
// app.log comme unique sortie du journal « dalvexor » et de ses enfants : chaque
// entrée (trace comprise) passe par FormateurConfidentiel, donc par scrubber_texte,
// avant d'être écrite. Le journal d'audit (« dalvexor.audit ») n'y arrive jamais.
#include <QFile>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

#include "base/journal.h"

namespace dalvexor {

inline constexpr const char* NOM_LOGGER = "dalvexor";
inline constexpr std::int64_t TAILLE_MAX_OCTETS = 5242880;
inline constexpr int NB_SAUVEGARDES = 3;

#ifdef _WIN32
inline constexpr const char* FIN_LIGNE = "\r\n";
#else
inline constexpr const char* FIN_LIGNE = "\n";
#endif

class FichierJournalRotatif {
public:
    // Ouvre (ou crée) le fichier en ajout ; lève ErreurEntreeSortie en cas d'échec.
    FichierJournalRotatif(QString chemin, std::int64_t taille_max, int nb_copies);

    // Écrit un texte (les « \n » deviennent FIN_LIGNE, une fin de ligne est ajoutée).
    // Avant l'écriture, si le fichier n'est pas vide et que sa taille plus celle de
    // l'entrée atteint la limite, les copies sont décalées. Les échecs d'écriture
    // sont ignorés : un journal ne doit jamais faire échouer l'appelant.
    void ecrire(const std::string& texte);
    const QString& chemin() const { return chemin_; }

private:
    void tourner();

    QString chemin_;
    std::int64_t taille_max_;
    int nb_copies_;
    std::mutex verrou_;
    QFile fichier_;
};

// Mise en forme d'une entrée : « 2024-05-12 14:03:07,123 [INFO] MainThread dalvexor.worker: message »,
// la trace sur les lignes suivantes, le tout passé par scrubber_texte.
class FormateurConfidentiel {
public:
    std::string formater(const EntreeJournal& entree) const;
};

// Branche app.log (ou `chemin`) comme sortie des journaux « dalvexor[.…] », fixe le
// niveau et nomme « MainThread » le thread de l'application. Un second appel
// remplace la sortie précédente. Lève ErreurEntreeSortie si le fichier ne s'ouvre pas.
Journal configurer_journal(const QString& chemin = {}, NiveauJournal niveau = NiveauJournal::Info);

}  // namespace dalvexor
