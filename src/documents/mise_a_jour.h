#pragma once
// Mises à jour du logiciel, sans interface : lecture et validation du manifeste
// (document JSON servi en HTTPS), comparaison des versions, téléchargement de
// l'installeur dans un dossier choisi par l'application avec vérification de son
// empreinte SHA-256, puis lancement de l'installeur.
//
// Le client HTTP et le lanceur de processus sont des interfaces remplaçables.
// L'application utilise ClientHttpsQt (Qt Network, certificats vérifiés contre
// les racines de confiance du système) et LanceurSysteme. Un ClientHttpsQt ne
// sert que dans le thread qui l'a créé ; sans client fourni, chaque opération
// crée le sien dans le thread appelant.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QList>

#include "base/erreur_base.h"
#include "base/valeur.h"

class QSslCertificate;

namespace dalvexor {

// Adresse du manifeste : DALVEXOR_URL_MAJ s'il est défini (lu au chargement),
// sinon l'adresse fixée à la construction.
extern const std::string URL_VERSION;

inline constexpr std::chrono::seconds TIMEOUT_CONNEXION{5};
inline constexpr std::chrono::seconds TIMEOUT_LECTURE{30};
inline constexpr std::int64_t TAILLE_MAX_MANIFESTE = 65536;
inline constexpr std::int64_t TAILLE_MAX_INSTALLEUR = 1073741824;
inline constexpr std::int64_t TAILLE_BLOC = 65536;
inline constexpr std::array<const char*, 2> ARGUMENTS_INSTALLEUR{"/SILENT", "/CLOSEAPPLICATIONS"};
// Préfixe des dossiers de téléchargement (purgés au démarrage après 24 heures).
inline constexpr const char* PREFIXE_DOSSIER_MAJ = "dalvexor_maj_";

// --- Erreurs, toutes rédigées pour l'utilisateur.
class ErreurMiseAJour : public ErreurDalvexor {
public:
    explicit ErreurMiseAJour(const std::string& message, std::string genre = "ErreurMiseAJour");
};
class ErreurReseau : public ErreurMiseAJour {
public:
    explicit ErreurReseau(const std::string& message);
};
class ErreurManifeste : public ErreurMiseAJour {
public:
    explicit ErreurManifeste(const std::string& message);
};
class ErreurHash : public ErreurMiseAJour {
public:
    explicit ErreurHash(const std::string& message);
};
class ErreurAnnulation : public ErreurMiseAJour {
public:
    explicit ErreurAnnulation(const std::string& message);
};

// Manifeste validé ; valeur immuable une fois construite par lire_manifeste.
//
// Deux formes, toutes deux valides : l'installeur Windows au premier niveau (« url »,
// « sha256 », « taille »), ou par plate-forme dans l'objet facultatif « installeurs » :
// « windows » (mêmes membres, qui l'emportent sur ceux du premier niveau) et « linux »
// (« url » : la page https:// où trouver le paquet, jamais téléchargée).
struct Manifeste {
    std::string version;    // texte de version, sans blancs autour
    std::string url;        // adresse de l'installeur Windows, telle quelle
    std::string sha256;     // empreinte en minuscules
    std::string changelog;  // notes de version, au plus 5000 caractères
    std::optional<std::int64_t> taille;
    std::string adresse_paquet;  // page du paquet Linux, vide quand le manifeste n'en donne pas
    friend bool operator==(const Manifeste&, const Manifeste&) = default;
};

// Comment la version installée se met à jour : par l'installeur téléchargé et vérifié
// (Windows), ou par le gestionnaire de paquets du système (Linux et autres), auquel cas
// rien n'est téléchargé.
enum class ModeInstallation { Installeur, GestionnairePaquets };
// Le mode de la plate-forme de construction.
ModeInstallation mode_installation_courant();

using RappelProgression = std::function<void(std::int64_t recus, std::int64_t total)>;
using RequeteAnnulation = std::function<bool()>;

// --- Client HTTP remplaçable.
struct RequeteHttp {
    std::string url;
    std::vector<std::pair<std::string, std::string>> entetes;
    // Refuser de suivre une redirection vers autre chose que https://.
    bool https_seulement = true;
    // Délai de l'établissement de la connexion (TLS compris), jusqu'à l'envoi de la requête.
    std::chrono::milliseconds delai_connexion = TIMEOUT_CONNEXION;
    // Silence permis ensuite : attente de la première réponse, puis entre deux lectures.
    std::chrono::milliseconds delai_lecture = TIMEOUT_LECTURE;
    // Consultée pendant chaque attente (quelques dizaines de millisecondes au plus) : quand
    // elle répond vrai, l'échange est abandonné et ErreurAnnulation levée.
    RequeteAnnulation annulation;
};

// Échec de transport (connexion, délai, TLS, transfert interrompu). Le genre
// court (« connexion refusée », « TLS »…) est repris entre parenthèses dans le
// message montré à l'utilisateur.
class ErreurTransport : public ErreurDalvexor {
public:
    explicit ErreurTransport(const std::string& genre_court, bool redirection_refusee = false,
                             bool certificat_refuse = false);
    const std::string& genre_court() const noexcept { return genre_court_; }
    bool redirection_refusee() const noexcept { return redirection_refusee_; }
    // Le certificat du serveur n'est pas reconnu par les racines de confiance.
    bool certificat_refuse() const noexcept { return certificat_refuse_; }

private:
    std::string genre_court_;
    bool redirection_refusee_;
    bool certificat_refuse_;
};

// Réponse dont les en-têtes sont arrivés ; le corps se lit par blocs.
class ReponseHttp {
public:
    virtual ~ReponseHttp() = default;
    virtual int statut() const = 0;
    // Adresse atteinte après les redirections.
    virtual std::string url_finale() const = 0;
    // Texte brut de l'en-tête Content-Length, absent s'il n'a pas été envoyé.
    virtual std::optional<std::string> longueur_annoncee() const = 0;
    // Remplace bloc par au plus `maximum` octets du corps (éventuellement aucun) ;
    // faux quand le corps est terminé. Lève ErreurTransport.
    virtual bool lire(std::string& bloc, std::size_t maximum) = 0;
};

class ClientHttp {
public:
    virtual ~ClientHttp() = default;
    // Envoie un GET et attend les en-têtes de la réponse finale. Lève ErreurTransport.
    virtual std::unique_ptr<ReponseHttp> get(const RequeteHttp& requete) = 0;
};

// Client HTTPS de Qt Network : certificats vérifiés, redirections suivies (au plus
// 10), corps non compressé, tampon de lecture borné. À utiliser dans son thread.
class ClientHttpsQt : public ClientHttp {
public:
    // Racines de confiance du système.
    ClientHttpsQt();
    // Racines de confiance données à la place de celles du système.
    explicit ClientHttpsQt(const QList<QSslCertificate>& racines);
    ~ClientHttpsQt() override;
    ClientHttpsQt(const ClientHttpsQt&) = delete;
    ClientHttpsQt& operator=(const ClientHttpsQt&) = delete;

    std::unique_ptr<ReponseHttp> get(const RequeteHttp& requete) override;

private:
    struct Prive;
    std::unique_ptr<Prive> d_;
};

// --- Lanceur de processus remplaçable.
class LanceurProcessus {
public:
    virtual ~LanceurProcessus() = default;
    // Démarre le programme sans l'attendre ; lève une erreur s'il ne démarre pas.
    virtual void demarrer(const std::filesystem::path& programme, const std::vector<std::string>& arguments) const = 0;
};

class LanceurSysteme : public LanceurProcessus {
public:
    void demarrer(const std::filesystem::path& programme, const std::vector<std::string>& arguments) const override;
};

// --- Opérations.

// Nombres d'une version (« 2 », « 2.1.0.7 », blancs autour tolérés) ; ErreurManifeste sinon.
std::vector<std::uint64_t> parser_version(const Valeur& valeur);
// Vrai quand le candidat est plus récent (« 1.2 » == « 1.2.0 », « 1.10 » > « 1.9 »).
bool est_plus_recente(const std::string& candidate, const std::string& actuelle);
// ErreurManifeste si l'adresse ne commence pas par https:// (ou http:// si permis).
void _exiger_https(const Valeur& adresse, bool autoriser_http);
// Valide le manifeste décodé ; ErreurManifeste au premier défaut.
Manifeste lire_manifeste(const Valeur& valeur, bool autoriser_http = false);

// Le manifeste d'une version plus récente, ou rien quand l'application est à jour.
// Sans client, un ClientHttpsQt est créé pour l'appel dans le thread courant.
// `annulation` abandonne l'échange en cours (ErreurAnnulation « Vérification annulée. »).
std::optional<Manifeste> verifier_mise_a_jour(const std::string& version_actuelle,
                                              const std::string& adresse = URL_VERSION,
                                              ClientHttp* client = nullptr, bool autoriser_http = false,
                                              const RequeteAnnulation& annulation = {});

// Nouveau dossier privé « dalvexor_maj_… » dans le dossier temporaire du système.
std::filesystem::path dossier_telechargement();

// Télécharge et vérifie l'installeur ; rend le chemin de « Dalvexor_Setup_<version>.exe ».
// Aucun fichier partiel ou rejeté ne reste, un fichier existant du même nom n'est
// remplacé qu'après vérification ; sans `dossier` donné, le dossier créé pour l'essai est
// retiré quand il échoue. `annulation` est consultée avant chaque bloc et pendant chaque
// attente du réseau : un transfert bloqué s'arrête aussitôt (ErreurAnnulation). Un installeur annoncé ou reçu au-delà de
// `taille_max` octets est refusé ; l'application garde TAILLE_MAX_INSTALLEUR, les
// essais prennent une limite plus petite.
std::filesystem::path telecharger(const Manifeste& manifeste,
                                  const std::optional<std::filesystem::path>& dossier = std::nullopt,
                                  const RappelProgression& progression = {},
                                  const RequeteAnnulation& annulation = {}, ClientHttp* client = nullptr,
                                  bool autoriser_http = false, std::int64_t taille_max = TAILLE_MAX_INSTALLEUR);

// Démarre l'installeur vérifié avec ARGUMENTS_INSTALLEUR, sans l'attendre.
void lancer_installeur(const std::filesystem::path& chemin, const LanceurProcessus* lanceur = nullptr);

}  // namespace dalvexor
