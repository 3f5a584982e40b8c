#include "documents/mise_a_jour.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/version.h"
#include "support/ecriture_atomique.h"

#ifndef DALVEXOR_URL_MAJ_DEFAUT
#define DALVEXOR_URL_MAJ_DEFAUT "https://maj.dalvexor.fr/dalvexor/version.json"
#endif

namespace fs = std::filesystem;

namespace dalvexor {

namespace {

const Journal journal("dalvexor.mise_a_jour");

constexpr std::size_t LONGUEUR_MAX_NOTES = 5000;
constexpr std::size_t LONGUEUR_MAX_FORME_IMPRIMEE = 80;
constexpr int REDIRECTIONS_MAX = 10;
constexpr std::string_view SUFFIXE_TELECHARGEMENT = ".part";
// Pas de la veille d'une attente du réseau : annulation et délais y sont lus.
constexpr std::chrono::milliseconds PAS_VEILLE{25};

const char* const MSG_HTTPS = "L'adresse de mise à jour doit utiliser HTTPS.";
const char* const MSG_REDIRECTION = "Redirection non sécurisée refusée.";
const char* const MSG_VOLUMINEUX = "Installeur anormalement volumineux.";
const char* const MSG_EMPREINTE = "Empreinte SHA-256 absente ou invalide.";
const char* const MSG_TRANSFERT_ANNULE = "Transfert annulé.";

std::string url_version_initiale() {
    const QString valeur = qEnvironmentVariable("DALVEXOR_URL_MAJ");
    return valeur.isEmpty() ? std::string(DALVEXOR_URL_MAJ_DEFAUT) : valeur.toStdString();
}

bool commence_par(std::string_view texte, std::string_view debut) { return texte.substr(0, debut.size()) == debut; }

std::string minuscules_ascii(std::string texte) {
    std::transform(texte.begin(), texte.end(), texte.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return texte;
}

bool est_blanc(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string sans_blancs(std::string_view texte) {
    while (!texte.empty() && est_blanc(static_cast<unsigned char>(texte.front()))) texte.remove_prefix(1);
    while (!texte.empty() && est_blanc(static_cast<unsigned char>(texte.back()))) texte.remove_suffix(1);
    return std::string(texte);
}

bool est_chiffre(char c) { return c >= '0' && c <= '9'; }

bool est_hexa(char c) { return est_chiffre(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Premiers `maximum` caractères (points de code) d'un texte UTF-8.
std::string couper_caracteres(const std::string& texte, std::size_t maximum) {
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const bool debut = (static_cast<unsigned char>(texte[i]) & 0xC0) != 0x80;
        if (debut && caracteres++ == maximum) return texte.substr(0, i);
    }
    return texte;
}

// Forme lisible d'une valeur dans un message ; un texte paraît entre apostrophes.
// Bornée, pour qu'un manifeste hostile ne remplisse pas le message.
std::string forme_imprimee(const Valeur& valeur) {
    std::string forme = valeur.est_texte() ? valeur.texte() : ecrire_json(valeur);
    const std::string courte = couper_caracteres(forme, LONGUEUR_MAX_FORME_IMPRIMEE);
    if (courte.size() < forme.size()) forme = courte + "…";
    return valeur.est_texte() ? "'" + forme + "'" : forme;
}

[[noreturn]] void version_invalide(const Valeur& valeur) {
    throw ErreurManifeste("Numéro de version invalide : " + forme_imprimee(valeur));
}

bool est_empreinte(const std::string& texte) {
    return texte.size() == 64 && std::all_of(texte.begin(), texte.end(), est_hexa);
}

// Comparaison dont la durée ne dépend pas de la position de la première différence.
bool egal_temps_constant(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string texte_chemin(const fs::path& chemin) { return chemin_vers_qstring(chemin).toStdString(); }

[[noreturn]] void ecriture_impossible(const std::string& description) {
    throw ErreurMiseAJour("Écriture impossible : " + description);
}

// Longueur annoncée par le serveur : un nombre entier, ou rien quand l'en-tête
// manque ou n'est pas un nombre (le total est alors traité comme non annoncé).
std::optional<std::int64_t> lire_longueur(const std::optional<std::string>& entete) {
    if (!entete) return std::nullopt;
    const std::string texte = sans_blancs(*entete);
    if (texte.empty() || !std::all_of(texte.begin(), texte.end(), est_chiffre)) {
        journal.avertissement("Longueur annoncée illisible ignorée : %s", forme_imprimee(Valeur(texte)).c_str());
        return std::nullopt;
    }
    std::int64_t longueur = 0;
    const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), longueur);
    if (erreur == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
    return longueur;
}

std::unique_ptr<ClientHttpsQt> client_si_absent(ClientHttp*& client) {
    if (client != nullptr) return nullptr;
    auto propre = std::make_unique<ClientHttpsQt>();
    client = propre.get();
    return propre;
}

// ---------------------------------------------------------------- Client Qt

std::string genre_erreur_reseau(QNetworkReply::NetworkError erreur) {
    switch (erreur) {
        case QNetworkReply::ConnectionRefusedError: return "connexion refusée";
        case QNetworkReply::RemoteHostClosedError: return "connexion fermée";
        case QNetworkReply::HostNotFoundError: return "hôte introuvable";
        case QNetworkReply::TimeoutError: return "délai dépassé";
        case QNetworkReply::OperationCanceledError: return "transfert abandonné";
        case QNetworkReply::SslHandshakeFailedError: return "TLS";
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError: return "réseau indisponible";
        case QNetworkReply::TooManyRedirectsError: return "trop de redirections";
        case QNetworkReply::InsecureRedirectError: return "redirection non sécurisée";
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolInvalidOperationError: return "protocole non pris en charge";
        case QNetworkReply::ProtocolFailure: return "protocole";
        default: break;
    }
    if (erreur >= QNetworkReply::ProxyConnectionRefusedError && erreur < QNetworkReply::ContentAccessDenied)
        return "mandataire";
    return "réseau";
}

class ReponseQt : public ReponseHttp {
public:
    ReponseQt(QNetworkReply* reponse, const RequeteHttp& requete)
        : reponse_(reponse), delai_connexion_(requete.delai_connexion), delai_lecture_(requete.delai_lecture),
          annulation_(requete.annulation) {
        reponse->setReadBufferSize(4 * TAILLE_BLOC);
        // Erreurs de vérification du certificat : jamais ignorées, la poignée de main échoue ensuite.
        QObject::connect(reponse, &QNetworkReply::sslErrors, reponse, [this] { certificat_refuse_ = true; });
        QObject::connect(reponse, &QNetworkReply::socketStartedConnecting, reponse, [this] { en_connexion_ = true; });
        QObject::connect(reponse, &QNetworkReply::requestSent, reponse, [this] { en_connexion_ = false; });
        const bool https_seulement = requete.https_seulement;
        QObject::connect(reponse, &QNetworkReply::redirected, reponse, [this, reponse, https_seulement](const QUrl& cible) {
            if (https_seulement && cible.scheme() != QLatin1String("https")) {
                redirection_refusee_ = true;
                reponse->abort();
                return;
            }
            en_connexion_ = true;
            emit reponse->redirectAllowed();
        });
    }

    ~ReponseQt() override {
        if (reponse_) {
            reponse_->abort();
            delete reponse_.data();
        }
    }

    ReponseQt(const ReponseQt&) = delete;
    ReponseQt& operator=(const ReponseQt&) = delete;

    // Attend les en-têtes de la réponse finale (ou la fin de l'échange).
    void attendre_entetes() {
        while (!entetes_recues()) attendre();
        verifier_echec();
    }

    int statut() const override {
        return reponse_ ? reponse_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    std::string url_finale() const override { return reponse_ ? reponse_->url().toString().toStdString() : std::string(); }

    std::optional<std::string> longueur_annoncee() const override {
        if (!reponse_ || !reponse_->hasRawHeader("Content-Length")) return std::nullopt;
        return reponse_->rawHeader("Content-Length").toStdString();
    }

    bool lire(std::string& bloc, std::size_t maximum) override {
        bloc.clear();
        for (;;) {
            if (!reponse_) throw ErreurTransport("transfert abandonné");
            const qint64 disponibles = reponse_->bytesAvailable();
            if (disponibles > 0) {
                const QByteArray lus = reponse_->read(std::min<qint64>(disponibles, static_cast<qint64>(maximum)));
                bloc.assign(lus.constData(), static_cast<std::size_t>(lus.size()));
                lus_ += lus.size();
                return true;
            }
            if (reponse_->isFinished()) {
                verifier_echec();
                // Connexion fermée avant la longueur annoncée, sans erreur signalée.
                bool lisible = false;
                const qint64 annoncee = reponse_->rawHeader("Content-Length").trimmed().toLongLong(&lisible);
                if (lisible && lus_ < annoncee) throw ErreurTransport("transfert incomplet");
                return false;
            }
            attendre();
        }
    }

private:
    bool entetes_recues() const {
        if (!reponse_ || reponse_->isFinished() || reponse_->bytesAvailable() > 0) return true;
        const QVariant code = reponse_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return code.isValid() && (code.toInt() < 300 || code.toInt() >= 400);
    }

    // Un tour de boucle d'événements, borné par le délai de la phase en cours : la connexion
    // jusqu'à l'envoi de la requête, puis le silence du serveur. Un changement de phase finit
    // le tour, et le suivant prend le délai de la nouvelle phase. La veille lit l'annulation.
    void attendre() {
        const bool connexion = en_connexion_;
        const QDeadlineTimer limite(connexion ? delai_connexion_ : delai_lecture_);
        QEventLoop boucle;
        QTimer veille;
        bool expire = false;
        bool annule = false;
        QObject::connect(&veille, &QTimer::timeout, &boucle, [&] {
            annule = annulation_ && annulation_();
            expire = limite.hasExpired();
            if (annule || expire) boucle.quit();
        });
        QNetworkReply* reponse = reponse_.data();
        QObject::connect(reponse, &QNetworkReply::readyRead, &boucle, &QEventLoop::quit);
        QObject::connect(reponse, &QNetworkReply::metaDataChanged, &boucle, &QEventLoop::quit);
        QObject::connect(reponse, &QNetworkReply::finished, &boucle, &QEventLoop::quit);
        QObject::connect(reponse, &QNetworkReply::requestSent, &boucle, &QEventLoop::quit);
        QObject::connect(reponse, &QNetworkReply::socketStartedConnecting, &boucle, &QEventLoop::quit);
        veille.start(PAS_VEILLE);
        boucle.exec(QEventLoop::ExcludeUserInputEvents);
        if (annule) {
            reponse_->abort();
            throw ErreurAnnulation(MSG_TRANSFERT_ANNULE);
        }
        if (expire) {
            reponse_->abort();
            throw ErreurTransport(connexion ? "délai de connexion" : "délai de lecture");
        }
    }

    // Échec de l'échange autre qu'un statut HTTP d'erreur (laissé à l'appelant).
    void verifier_echec() const {
        if (redirection_refusee_) throw ErreurTransport("redirection non sécurisée", true);
        if (!reponse_) throw ErreurTransport("transfert abandonné");
        if (!reponse_->isFinished() || reponse_->error() == QNetworkReply::NoError || statut() >= 400) return;
        if (certificat_refuse_ && reponse_->error() == QNetworkReply::SslHandshakeFailedError)
            throw ErreurTransport("certificat non reconnu", false, true);
        throw ErreurTransport(genre_erreur_reseau(reponse_->error()));
    }

    QPointer<QNetworkReply> reponse_;
    std::chrono::milliseconds delai_connexion_;
    std::chrono::milliseconds delai_lecture_;
    RequeteAnnulation annulation_;
    bool certificat_refuse_ = false;
    bool en_connexion_ = true;
    bool redirection_refusee_ = false;
    qint64 lus_ = 0;
};

}  // namespace

const std::string URL_VERSION = url_version_initiale();

// ------------------------------------------------------------------ Erreurs

ErreurMiseAJour::ErreurMiseAJour(const std::string& message, std::string genre)
    : ErreurDalvexor(std::move(genre), message) {}
ErreurReseau::ErreurReseau(const std::string& message) : ErreurMiseAJour(message, "ErreurReseau") {}
ErreurManifeste::ErreurManifeste(const std::string& message) : ErreurMiseAJour(message, "ErreurManifeste") {}
ErreurHash::ErreurHash(const std::string& message) : ErreurMiseAJour(message, "ErreurHash") {}
ErreurAnnulation::ErreurAnnulation(const std::string& message) : ErreurMiseAJour(message, "ErreurAnnulation") {}

ErreurTransport::ErreurTransport(const std::string& genre_court, bool redirection_refusee, bool certificat_refuse)
    : ErreurDalvexor("ErreurTransport", "Échec du transfert (" + genre_court + ")."),
      genre_court_(genre_court),
      redirection_refusee_(redirection_refusee),
      certificat_refuse_(certificat_refuse) {}

ModeInstallation mode_installation_courant() {
#ifdef _WIN32
    return ModeInstallation::Installeur;
#else
    return ModeInstallation::GestionnairePaquets;
#endif
}

// --------------------------------------------------------------- Client Qt

struct ClientHttpsQt::Prive {
    QNetworkAccessManager gestionnaire;
    std::optional<QList<QSslCertificate>> racines;
};

ClientHttpsQt::ClientHttpsQt() : d_(std::make_unique<Prive>()) {}

ClientHttpsQt::ClientHttpsQt(const QList<QSslCertificate>& racines) : d_(std::make_unique<Prive>()) {
    d_->racines = racines;
}

ClientHttpsQt::~ClientHttpsQt() = default;

std::unique_ptr<ReponseHttp> ClientHttpsQt::get(const RequeteHttp& requete) {
    const QUrl url(QString::fromStdString(requete.url), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw ErreurTransport("adresse invalide");

    QNetworkRequest demande(url);
    demande.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    demande.setMaximumRedirectsAllowed(REDIRECTIONS_MAX);
    demande.setTransferTimeout(0);  // les délais sont tenus par ReponseQt
    // Corps reçu tel quel : pas de décompression, la longueur annoncée est celle du corps.
    demande.setRawHeader("Accept-Encoding", "identity");
    demande.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Dalvexor/") + QLatin1String(VERSION_APP));
    for (const auto& [nom, valeur] : requete.entetes)
        demande.setRawHeader(QByteArray::fromStdString(nom), QByteArray::fromStdString(valeur));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (d_->racines) tls.setCaCertificates(*d_->racines);
    demande.setSslConfiguration(tls);

    auto reponse = std::make_unique<ReponseQt>(d_->gestionnaire.get(demande), requete);
    reponse->attendre_entetes();
    return reponse;
}

// -------------------------------------------------------- Lanceur système

void LanceurSysteme::demarrer(const fs::path& programme, const std::vector<std::string>& arguments) const {
    QStringList liste;
    for (const auto& argument : arguments) liste << QString::fromStdString(argument);
    if (!QProcess::startDetached(chemin_vers_qstring(programme), liste))
        throw ErreurMiseAJour("Le système n'a pas pu démarrer l'installeur.");
}

// --------------------------------------------------------------- Versions

std::vector<std::uint64_t> parser_version(const Valeur& valeur) {
    if (!valeur.est_texte()) version_invalide(valeur);
    const std::string texte = sans_blancs(valeur.texte());
    std::vector<std::uint64_t> nombres;
    std::size_t debut = 0;
    for (;;) {
        const std::size_t point = std::min(texte.find('.', debut), texte.size());
        const std::string_view groupe(texte.data() + debut, point - debut);
        std::uint64_t nombre = 0;
        if (groupe.empty() || !std::all_of(groupe.begin(), groupe.end(), est_chiffre) || nombres.size() == 4)
            version_invalide(valeur);
        // Un groupe au-delà de 64 bits n'est pas un numéro de version plausible.
        if (std::from_chars(groupe.data(), groupe.data() + groupe.size(), nombre).ec != std::errc())
            version_invalide(valeur);
        nombres.push_back(nombre);
        if (point == texte.size()) return nombres;
        debut = point + 1;
    }
}

bool est_plus_recente(const std::string& candidate, const std::string& actuelle) {
    return comparer_versions(parser_version(candidate), parser_version(actuelle)) > 0;
}

// --------------------------------------------------------------- Manifeste

void _exiger_https(const Valeur& adresse, bool autoriser_http) {
    if (adresse.est_texte() &&
        (commence_par(adresse.texte(), "https://") || (autoriser_http && commence_par(adresse.texte(), "http://"))))
        return;
    throw ErreurManifeste(MSG_HTTPS);
}

namespace {

std::string lire_notes(const Valeur* notes) {
    std::string texte;
    if (notes != nullptr && notes->est_texte()) {
        texte = notes->texte();
    } else if (notes != nullptr && notes->est_liste()) {
        for (const Valeur& element : notes->liste()) {
            if (!element.est_texte()) continue;
            if (!texte.empty()) texte += '\n';
            texte += "• " + element.texte();
        }
    }
    return couper_caracteres(texte, LONGUEUR_MAX_NOTES);
}

// L'entrée « installeurs » → `plateforme` du manifeste quand elle est un objet, sinon rien.
const Valeur* entree_plateforme(const Valeur& manifeste, const char* plateforme) {
    const Valeur* installeurs = manifeste.trouver("installeurs");
    if (installeurs == nullptr || !installeurs->est_objet()) return nullptr;
    const Valeur* entree = installeurs->trouver(plateforme);
    return entree != nullptr && entree->est_objet() ? entree : nullptr;
}

}  // namespace

Manifeste lire_manifeste(const Valeur& valeur, bool autoriser_http) {
    if (!valeur.est_objet()) throw ErreurManifeste("Manifeste de mise à jour illisible.");
    const Valeur* version = valeur.trouver("version");
    parser_version(version != nullptr ? *version : Valeur());

    // L'installeur Windows : son entrée par plate-forme, sinon le premier niveau.
    const Valeur* windows = entree_plateforme(valeur, "windows");
    const Valeur& installeur = windows != nullptr ? *windows : valeur;
    const Valeur* url = installeur.trouver("url");
    _exiger_https(url != nullptr ? *url : Valeur(), autoriser_http);
    const std::string& adresse = url->texte();
    if (!minuscules_ascii(adresse.substr(0, adresse.find('?'))).ends_with(".exe"))
        throw ErreurManifeste("L'installeur annoncé n'est pas un exécutable (.exe).");

    const Valeur* sha256 = installeur.trouver("sha256");
    if (sha256 == nullptr || !sha256->est_texte() || !est_empreinte(sha256->texte())) throw ErreurManifeste(MSG_EMPREINTE);

    Manifeste manifeste;
    manifeste.version = sans_blancs(version->texte());
    manifeste.url = adresse;
    manifeste.sha256 = minuscules_ascii(sha256->texte());
    manifeste.changelog = lire_notes(valeur.trouver("changelog"));
    if (const Valeur* paquet = entree_plateforme(valeur, "linux")) {
        const Valeur* page = paquet->trouver("url");
        _exiger_https(page != nullptr ? *page : Valeur(), autoriser_http);
        manifeste.adresse_paquet = page->texte();
    }
    const Valeur* taille = installeur.trouver("taille");
    if (taille != nullptr && taille->genre() == Valeur::Genre::Entier && taille->entier() >= 1 &&
        taille->entier() <= TAILLE_MAX_INSTALLEUR)
        manifeste.taille = taille->entier();
    return manifeste;
}

std::optional<Manifeste> verifier_mise_a_jour(const std::string& version_actuelle, const std::string& adresse,
                                              ClientHttp* client, bool autoriser_http,
                                              const RequeteAnnulation& annulation) {
    _exiger_https(adresse, autoriser_http);
    const auto propre = client_si_absent(client);
    RequeteHttp requete{adresse, {{"Accept", "application/json"}}, !autoriser_http, TIMEOUT_CONNEXION, TIMEOUT_LECTURE,
                        annulation};

    std::string corps;
    try {
        const auto reponse = client->get(requete);
        if (reponse->statut() >= 400)
            throw ErreurReseau("Serveur de mises à jour injoignable (HTTP " + std::to_string(reponse->statut()) + ").");
        if (!autoriser_http && !commence_par(reponse->url_finale(), "https://")) throw ErreurManifeste(MSG_REDIRECTION);
        const auto longueur = lire_longueur(reponse->longueur_annoncee());
        if (longueur && *longueur > TAILLE_MAX_MANIFESTE)
            throw ErreurManifeste("Manifeste de mise à jour trop volumineux.");
        std::string bloc;
        while (reponse->lire(bloc, TAILLE_BLOC)) {
            corps += bloc;
            if (static_cast<std::int64_t>(corps.size()) > TAILLE_MAX_MANIFESTE)
                throw ErreurManifeste("Manifeste de mise à jour trop volumineux.");
        }
    } catch (const ErreurAnnulation&) {
        throw ErreurAnnulation("Vérification annulée.");
    } catch (const ErreurTransport& e) {
        if (e.redirection_refusee()) throw ErreurManifeste(MSG_REDIRECTION);
        if (e.certificat_refuse())
            throw ErreurReseau("Le certificat du serveur de mises à jour n'est pas reconnu : connexion refusée.");
        throw ErreurReseau("Serveur de mises à jour injoignable (" + e.genre_court() + ").");
    }

    Valeur document;
    try {
        document = lire_json(corps);
    } catch (const ErreurJson&) {
        throw ErreurManifeste("Manifeste de mise à jour illisible.");
    }
    Manifeste manifeste = lire_manifeste(document, autoriser_http);
    if (est_plus_recente(manifeste.version, version_actuelle)) {
        journal.info("Mise à jour disponible : %s (installée : %s)", manifeste.version.c_str(), version_actuelle.c_str());
        return manifeste;
    }
    journal.info("Application à jour (%s)", version_actuelle.c_str());
    return std::nullopt;
}

// ------------------------------------------------------------ Téléchargement

fs::path dossier_telechargement() {
    QTemporaryDir dossier(QDir::tempPath() + QLatin1Char('/') + QLatin1String(PREFIXE_DOSSIER_MAJ) +
                          QStringLiteral("XXXXXXXX"));
    if (!dossier.isValid()) ecriture_impossible(dossier.errorString().toStdString());
    dossier.setAutoRemove(false);
    return chemin_depuis_qstring(dossier.path());
}

namespace {

// Retire à sa destruction un dossier de téléchargement et son contenu, sauf s'il est gardé.
class RetraitDossier {
public:
    explicit RetraitDossier(fs::path dossier) : dossier_(std::move(dossier)) {}
    RetraitDossier(const RetraitDossier&) = delete;
    RetraitDossier& operator=(const RetraitDossier&) = delete;
    ~RetraitDossier() {
        if (dossier_.empty()) return;
        std::error_code erreur;
        fs::remove_all(dossier_, erreur);
    }
    void garder() { dossier_.clear(); }

private:
    fs::path dossier_;
};

// Corps de la réponse écrit dans `flux` bloc par bloc ; rend l'empreinte calculée.
// S'arrête au premier échec d'écriture, que l'écriture atomique signale ensuite.
std::string recevoir(ReponseHttp& reponse, std::ostream& flux, std::int64_t total, std::int64_t taille_max,
                     const RappelProgression& progression, const RequeteAnnulation& annulation) {
    QCryptographicHash empreinte(QCryptographicHash::Sha256);
    std::int64_t recus = 0;
    std::string bloc;
    while (flux && reponse.lire(bloc, TAILLE_BLOC)) {
        if (annulation && annulation()) throw ErreurAnnulation("Téléchargement annulé.");
        if (bloc.empty()) continue;
        recus += static_cast<std::int64_t>(bloc.size());
        if (recus > taille_max) throw ErreurManifeste(MSG_VOLUMINEUX);
        flux.write(bloc.data(), static_cast<std::streamsize>(bloc.size()));
        empreinte.addData(QByteArrayView(bloc.data(), static_cast<qsizetype>(bloc.size())));
        if (progression) progression(recus, total);
    }
    return empreinte.result().toHex().toStdString();
}

}  // namespace

fs::path telecharger(const Manifeste& manifeste, const std::optional<fs::path>& dossier,
                     const RappelProgression& progression, const RequeteAnnulation& annulation, ClientHttp* client,
                     bool autoriser_http, std::int64_t taille_max) {
    _exiger_https(manifeste.url, autoriser_http);
    // Le nom du fichier vient de la version : elle ne doit contenir que des chiffres et des points.
    parser_version(manifeste.version);
    if (sans_blancs(manifeste.version) != manifeste.version) version_invalide(manifeste.version);
    if (!est_empreinte(manifeste.sha256)) throw ErreurManifeste(MSG_EMPREINTE);

    const fs::path repertoire = dossier ? *dossier : dossier_telechargement();
    // Le dossier créé pour cet essai ne lui survit que s'il garde l'installeur vérifié.
    RetraitDossier retrait(dossier ? fs::path() : repertoire);
    std::error_code erreur;
    if (fs::create_directories(repertoire, erreur); erreur) ecriture_impossible(erreur.message());
    const fs::path final = repertoire / ("Dalvexor_Setup_" + manifeste.version + ".exe");

    const auto propre = client_si_absent(client);
    try {
        RequeteHttp requete{manifeste.url, {}, !autoriser_http, TIMEOUT_CONNEXION, TIMEOUT_LECTURE, annulation};
        const auto reponse = client->get(requete);
        if (reponse->statut() >= 400)
            throw ErreurReseau("Téléchargement interrompu (HTTP " + std::to_string(reponse->statut()) + ").");
        if (!autoriser_http && !commence_par(reponse->url_finale(), "https://")) throw ErreurManifeste(MSG_REDIRECTION);

        const std::int64_t total = lire_longueur(reponse->longueur_annoncee()).value_or(manifeste.taille.value_or(0));
        if (total > taille_max) throw ErreurManifeste(MSG_VOLUMINEUX);

        // Reçu sous « .part », renommé seulement une fois l'empreinte vérifiée.
        ecrire_atomiquement(
            final,
            [&](std::ostream& flux) {
                const std::string calculee = recevoir(*reponse, flux, total, taille_max, progression, annulation);
                if (!flux) return;
                if (!egal_temps_constant(calculee, minuscules_ascii(manifeste.sha256))) {
                    journal.erreur("Empreinte SHA-256 invalide pour %s", manifeste.url.c_str());
                    throw ErreurHash("L'empreinte SHA-256 de l'installeur ne correspond pas : fichier rejeté.");
                }
            },
            SUFFIXE_TELECHARGEMENT);
    } catch (const ErreurAnnulation&) {
        throw ErreurAnnulation("Téléchargement annulé.");
    } catch (const ErreurTransport& e) {
        if (e.redirection_refusee()) throw ErreurManifeste(MSG_REDIRECTION);
        if (e.certificat_refuse())
            throw ErreurReseau("Téléchargement refusé : le certificat du serveur n'est pas reconnu.");
        throw ErreurReseau("Téléchargement interrompu (" + e.genre_court() + ").");
    } catch (const fs::filesystem_error& e) {
        ecriture_impossible(e.code().message());
    }

    retrait.garder();
    journal.info("Installeur téléchargé et vérifié : %s", texte_chemin(final).c_str());
    return final;
}

void lancer_installeur(const fs::path& chemin, const LanceurProcessus* lanceur) {
    std::error_code erreur;
    if (!minuscules_ascii(texte_chemin(chemin)).ends_with(".exe") || !fs::is_regular_file(chemin, erreur))
        throw ErreurMiseAJour("Installeur introuvable.");
    journal.info("Lancement de l'installeur : %s", texte_chemin(chemin).c_str());
    const LanceurSysteme systeme;
    const LanceurProcessus& demarreur = lanceur != nullptr ? *lanceur : systeme;
    demarreur.demarrer(chemin, std::vector<std::string>(ARGUMENTS_INSTALLEUR.begin(), ARGUMENTS_INSTALLEUR.end()));
}

}  // namespace dalvexor
