#pragma once
// Mises à jour devant l'utilisateur. GestionnaireMiseAJour, possédé par la fenêtre
// principale, programme la vérification silencieuse du démarrage, répond à la
// vérification demandée depuis le menu Aide, montre BoiteMiseAJour, fait télécharger
// l'installeur par un UpdateWorker, puis installe : propose d'enregistrer le travail,
// démarre l'installeur et ferme l'application. Au plus un worker de vérification et
// un de téléchargement à la fois ; tout se passe dans le fil de l'interface, les
// workers ne parlent que par signaux.
#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "documents/mise_a_jour.h"
#include "documents/update_worker.h"

class QSettings;
class QWidget;

namespace dalvexor {

class BoiteMiseAJour;

inline constexpr const char* CLE_AUTO = "maj_auto";
inline constexpr const char* CLE_IGNOREE = "maj_version_ignoree";
inline constexpr int DELAI_VERIFICATION_MS = 3000;
inline constexpr int ATTENTE_FIN_MAJ_MS = 5000;

// Ce que le gestionnaire demande à la fenêtre qui le possède.
struct OperationsFenetreMaj {
    // Propose d'enregistrer le travail en cours ; faux quand l'utilisateur annule.
    std::function<bool()> verifier_sauvegarde;
    // Ferme l'application sans reposer la question de l'enregistrement.
    std::function<void()> fermer_sans_confirmation;
};

class GestionnaireMiseAJour : public QObject {
    Q_OBJECT
public:
    // Démarre l'installeur vérifié ; lève ErreurMiseAJour ou une erreur système.
    using Lanceur = std::function<void(const std::filesystem::path&)>;

    // `fenetre` est le parent du gestionnaire et de ses boîtes ; `reglages` doit lui survivre.
    GestionnaireMiseAJour(QWidget* fenetre, QSettings& reglages, OperationsFenetreMaj operations);
    // Attend les workers encore en cours (attendre_fin) ; celui qui n'a pas fini est
    // détaché et se supprime à sa fin, jamais arrêté de force.
    ~GestionnaireMiseAJour() override;

    // Version en cours et adresse du manifeste.
    QString version;
    QString url;

    // Remplace le démarrage de l'installeur (lancer_installeur avec le lanceur du système).
    void definir_lanceur(Lanceur lanceur);
    // Remplace le client HTTPS des workers (créé dans leur thread).
    void definir_fabrique_client(UpdateWorker::FabriqueClient fabrique);
    // Remplace le mode d'installation de la plate-forme (mode_installation_courant) : avec le
    // gestionnaire de paquets, une nouvelle version est annoncée sans rien télécharger.
    void definir_mode_installation(ModeInstallation mode);

    // Si maj_auto est vrai, une vérification silencieuse dans `delai_ms`.
    void planifier_verification_silencieuse(int delai_ms = DELAI_VERIFICATION_MS);
    void verifier_silencieusement();
    void verifier_manuellement();

    // Réglage maj_auto (vrai par défaut).
    bool verification_auto() const;
    void definir_verification_auto(bool actif);

    // Demande l'arrêt de chaque worker en cours et l'attend au plus `delai_ms` ; un worker
    // s'arrête en quelques dizaines de millisecondes, même bloqué sur le réseau. Rend le
    // nombre de workers qui tournent encore.
    int attendre_fin(int delai_ms = ATTENTE_FIN_MAJ_MS);

    // La boîte ouverte, ou rien.
    BoiteMiseAJour* dialogue() const;
    bool verification_en_cours() const;
    bool telechargement_en_cours() const;

private:
    void _lancer_verification(bool manuel);
    void _oublier(UpdateWorker* worker);
    UpdateWorker* _creer_worker(const QString& mode, std::optional<Manifeste> manifeste);
    void _sur_a_jour();
    void _sur_echec_verification(const QString& message);
    void _sur_nouvelle_version(const Manifeste& manifeste);
    void _proposer(const Manifeste& manifeste);
    void _telecharger(const Manifeste& manifeste);
    void _annuler_telechargement();
    void _telechargement_termine(const QString& chemin);
    void _installer(const QString& chemin);

    QWidget* _fenetre;
    QSettings& _reglages;
    OperationsFenetreMaj _operations;
    Lanceur _lanceur;
    UpdateWorker::FabriqueClient fabrique_client_;
    ModeInstallation _mode_installation = mode_installation_courant();
    QPointer<UpdateWorker> _worker_verif;
    QPointer<UpdateWorker> _worker_dl;
    QPointer<BoiteMiseAJour> _dialogue;
    bool _manuel = false;
    std::optional<QString> _chemin_installeur;
};

}  // namespace dalvexor
