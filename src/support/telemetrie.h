#pragma once
// Rapports d'erreur distants, seulement avec le consentement de l'utilisateur et
// une adresse de service (DSN) donnée par DALVEXOR_SENTRY_DSN. Petit client du
// protocole Sentry sur Qt Network : lecture du DSN, en-tête X-Sentry-Auth,
// événement construit à partir du type, du message et de la pile de l'erreur,
// envoyé depuis son propre thread. Avant de partir, tout l'événement passe par
// nettoyer_evenement : textes nettoyés par scrubber_texte, membres sensibles
// (utilisateur, variables, extra…) retirés à toute profondeur, aucun fil d'Ariane.
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <string>

#include "support/erreur_capturee.h"
#include "base/valeur.h"

namespace dalvexor {

// Valeur de DALVEXOR_SENTRY_DSN lue au chargement (vide si absente).
extern const QString SENTRY_DSN;
// Valeur de DALVEXOR_ENV, « production » par défaut.
extern const QString ENVIRONNEMENT;
// Clés retirées d'un événement à toute profondeur.
extern const std::set<std::string> CLES_SUPPRIMEES;

struct DsnSentry {
    QUrl adresse_envoi;   // …/api/<projet>/store/
    QString cle_publique;
    QString cle_secrete;  // vide dans les DSN récents

    // DSN « https://cle@hote[:port][/chemin]/projet » ; nullopt s'il est mal formé ou refusé
    // (en_clair_refuse).
    static std::optional<DsnSentry> lire(const QString& dsn);
    // Vrai pour un DSN « http:// » vers une autre machine : rapports et clé passeraient en
    // clair sur le réseau. Seule l'adresse de bouclage (essais, relais local) reste permise.
    static bool en_clair_refuse(const QString& dsn);
    QString entete_authentification() const;
};

struct ReglagesSentry {
    std::optional<QString> release;        // « dalvexor@<version> » par défaut
    std::optional<QString> environnement;  // ENVIRONNEMENT par défaut
    int delai_envoi_ms = 10000;            // délai maximal d'un envoi
};

bool disponible();
bool est_actif();
// Active ou coupe les rapports ; rend l'état obtenu.
bool configurer_sentry(bool consentement, const std::optional<QString>& dsn = std::nullopt,
                       const ReglagesSentry& reglages = {});
// Envoie l'erreur en arrière-plan quand les rapports sont actifs ; ne lève jamais.
void signaler_exception(const ErreurCapturee& erreur);
// Attend au plus `delai_ms` que les rapports en file soient partis (fin de processus).
bool vider_rapports(int delai_ms);

// Événement Sentry brut (avant nettoyage).
Valeur construire_evenement(const ErreurCapturee& erreur, const QString& release, const QString& environnement);
Valeur nettoyer_evenement(const Valeur& evenement, const Valeur& indice = {});
std::optional<Valeur> nettoyer_breadcrumb(const Valeur& breadcrumb, const Valeur& indice = {});

}  // namespace dalvexor
