#pragma once
// Journal d'audit : une ligne JSON compacte par opération critique (lancement,
// consentement, import, enregistrement, export, purge…) dans audit.log, sans
// donnée identifiante. Chaque ligne porte l'heure UTC, le code de session tiré au
// hasard à chaque lancement et le nom de l'action ; les textes des champs sont
// nettoyés par scrubber_texte et coupés à 80 caractères. Le fichier tourne à 1 Mio
// avec 5 copies ; rien n'arrive dans app.log.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "base/erreur_base.h"
#include "base/valeur.h"

namespace dalvexor {

namespace audit {
inline constexpr const char* NOM_LOGGER = "dalvexor.audit";
inline constexpr std::int64_t TAILLE_MAX_OCTETS = 1048576;
inline constexpr int NB_SAUVEGARDES = 5;
}  // namespace audit

inline constexpr int LONGUEUR_MAX_TEXTE = 80;

// 8 chiffres hexadécimaux en minuscules, tirés une fois par processus.
extern const std::string ID_SESSION;
// Les seules actions acceptées.
extern const std::set<std::string> ACTIONS;

// Action hors de ACTIONS (erreur de programmation).
class ErreurAudit : public ErreurDalvexor {
public:
    explicit ErreurAudit(const std::string& message);
};

// Branche audit.log (ou `chemin`) ; un second appel remplace la sortie. Lève
// ErreurEntreeSortie si le fichier ne s'ouvre pas.
void configurer_audit(const QString& chemin = {});
// Ajoute une ligne ; sans configurer_audit, ne fait rien. Lève ErreurAudit pour une action inconnue.
void enregistrer(const std::string& action, std::vector<Membre> champs = {});

}  // namespace dalvexor
