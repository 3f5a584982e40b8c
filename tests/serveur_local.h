#pragma once
// Petit serveur HTTP (ou HTTPS) de test sur 127.0.0.1, dans son propre thread, pour
// parler au code réseau sans jamais sortir de la machine. Chaque chemin routé reçoit
// une réponse fixée d'avance, les autres la réponse par défaut (404, ou 200 « {} » en
// JSON pour un serveur sans route). Chaque requête est gardée entière (ligne, en-têtes,
// corps) ; attendre(n) patiente jusqu'à n requêtes en faisant tourner la boucle
// d'événements de l'appelant, que le client envoie depuis un autre thread ou depuis elle.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace dalvexor::test {

struct ReponseLocale {
    int statut = 200;
    std::vector<std::pair<std::string, std::string>> entetes;
    std::string corps;
    // Content-Length : la longueur du corps par défaut, ce texte s'il est donné,
    // aucun (corps délimité par la fermeture) si omettre_longueur.
    bool omettre_longueur = false;
    std::optional<std::string> longueur_brute;
    // N'envoie que la moitié du corps, puis ferme (transfert interrompu).
    bool couper = false;
    // Envoie les en-têtes puis se tait, connexion ouverte.
    bool se_taire = false;
    // Envoie tout mais garde la connexion ouverte.
    bool garder_ouverte = false;
    // Ne répond (en-têtes compris) que ce délai après avoir reçu la requête.
    std::chrono::milliseconds retard{0};

    ReponseLocale sans_longueur() const { auto r = *this; r.omettre_longueur = true; return r; }
    ReponseLocale longueur(std::string texte) const { auto r = *this; r.longueur_brute = std::move(texte); return r; }
    ReponseLocale coupee() const { auto r = *this; r.couper = true; return r; }
    ReponseLocale muette() const { auto r = *this; r.se_taire = true; return r; }
    ReponseLocale ouverte() const { auto r = *this; r.garder_ouverte = true; return r; }
    ReponseLocale retardee(std::chrono::milliseconds d) const { auto r = *this; r.retard = d; return r; }
};

inline ReponseLocale reponse(std::string corps, int statut = 200) {
    ReponseLocale r;
    r.statut = statut;
    r.corps = std::move(corps);
    return r;
}

// Réponse JSON : le corps donné, avec son Content-Type.
inline ReponseLocale reponse_json(std::string corps, int statut = 200) {
    ReponseLocale r = reponse(std::move(corps), statut);
    r.entetes.emplace_back("Content-Type", "application/json");
    return r;
}

inline ReponseLocale redirection(std::string cible, int statut = 302) {
    ReponseLocale r = reponse("", statut);
    r.entetes.emplace_back("Location", std::move(cible));
    return r;
}

// Une requête reçue : ligne de requête, en-têtes dans l'ordre, corps lu jusqu'à Content-Length.
struct RequeteRecue {
    QByteArray ligne;
    QList<QPair<QByteArray, QByteArray>> entetes;
    QByteArray corps;

    // Valeur du premier en-tête de ce nom (casse ignorée), vide s'il manque.
    QByteArray entete(const QByteArray& nom) const {
        for (const auto& [cle, valeur] : entetes)
            if (cle.compare(nom, Qt::CaseInsensitive) == 0) return valeur;
        return {};
    }
};

struct IdentiteTls {
    QSslCertificate certificat;
    QSslKey cle;
};

// Certificat auto-signé pour 127.0.0.1, fabriqué avec la commande openssl.
inline std::optional<IdentiteTls> fabriquer_identite_tls() {
    QTemporaryDir dossier;
    if (!dossier.isValid()) return std::nullopt;
    const QString cle = dossier.filePath("cle.pem");
    const QString cert = dossier.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cle, "-out", cert, "-days",
                              "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    QFile f_cert(cert), f_cle(cle);
    if (!f_cert.open(QIODevice::ReadOnly) || !f_cle.open(QIODevice::ReadOnly)) return std::nullopt;
    IdentiteTls identite{QSslCertificate(f_cert.readAll()), QSslKey(f_cle.readAll(), QSsl::Rsa)};
    if (identite.certificat.isNull() || identite.cle.isNull()) return std::nullopt;
    return identite;
}

class ServeurLocal : public QThread {
public:
    // Sans route : chaque requête reçoit 200 « {} » en JSON.
    ServeurLocal() : ServeurLocal({}, std::nullopt, reponse_json("{}")) {}
    explicit ServeurLocal(std::map<std::string, ReponseLocale> routes, std::optional<IdentiteTls> tls = std::nullopt,
                          ReponseLocale par_defaut = reponse("absent", 404))
        : routes_(std::move(routes)), par_defaut_(std::move(par_defaut)), tls_(std::move(tls)) {
        auto port = pret_.get_future();
        start();
        port_ = port.get();
    }
    ~ServeurLocal() override {
        quit();
        wait();
    }

    quint16 port() const { return port_; }

    std::string url(const std::string& chemin) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + chemin;
    }

    // Copie des requêtes reçues jusqu'ici, dans l'ordre d'arrivée.
    std::vector<RequeteRecue> requetes() const {
        const std::lock_guard<std::mutex> garde(verrou_);
        return requetes_;
    }

    // Patiente jusqu'à `n` requêtes reçues, `delai` au plus, en traitant les événements
    // du thread appelant (le client peut vivre sur sa boucle). Vrai si elles sont là.
    bool attendre(std::size_t n, std::chrono::milliseconds delai = std::chrono::seconds(10)) {
        const QDeadlineTimer limite(delai);
        std::unique_lock<std::mutex> garde(verrou_);
        while (requetes_.size() < n && !limite.hasExpired()) {
            garde.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            garde.lock();
            arrivee_.wait_for(garde, std::chrono::milliseconds(5), [&] { return requetes_.size() >= n; });
        }
        return requetes_.size() >= n;
    }

protected:
    void run() override {
        Ecouteur ecouteur(*this);
        ecouteur.listen(QHostAddress::LocalHost, 0);
        pret_.set_value(ecouteur.serverPort());
        exec();
    }

private:
    class Ecouteur : public QTcpServer {
    public:
        explicit Ecouteur(ServeurLocal& serveur) : serveur_(serveur) {}

    protected:
        void incomingConnection(qintptr descripteur) override {
            if (serveur_.tls_) {
                auto* socket = new QSslSocket(this);
                socket->setSocketDescriptor(descripteur);
                socket->setLocalCertificate(serveur_.tls_->certificat);
                socket->setPrivateKey(serveur_.tls_->cle);
                serveur_.servir(socket);
                socket->startServerEncryption();
            } else {
                auto* socket = new QTcpSocket(this);
                socket->setSocketDescriptor(descripteur);
                serveur_.servir(socket);
            }
        }

    private:
        ServeurLocal& serveur_;
    };

    // Une requête par connexion : ce qui suit la première est ignoré.
    struct Connexion {
        QByteArray recu;
        bool servie = false;
    };

    void servir(QTcpSocket* socket) {
        auto connexion = std::make_shared<Connexion>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connexion] {
            if (connexion->servie) {
                socket->readAll();
                return;
            }
            connexion->recu.append(socket->readAll());
            std::optional<RequeteRecue> requete = extraire_requete(connexion->recu);
            if (!requete) return;
            connexion->servie = true;
            repondre(socket, std::move(*requete));
        });
    }

    // La requête complète contenue dans `recu`, ou rien tant qu'il en manque une partie.
    static std::optional<RequeteRecue> extraire_requete(const QByteArray& recu) {
        const qsizetype fin = recu.indexOf("\r\n\r\n");
        if (fin < 0) return std::nullopt;
        RequeteRecue r;
        const QList<QByteArray> lignes = recu.left(fin).split('\n');
        r.ligne = lignes.value(0).trimmed();
        for (qsizetype i = 1; i < lignes.size(); ++i) {
            const qsizetype deux_points = lignes[i].indexOf(':');
            if (deux_points < 0) continue;
            r.entetes.append({lignes[i].left(deux_points).trimmed(), lignes[i].mid(deux_points + 1).trimmed()});
        }
        bool lisible = false;
        const qint64 longueur = r.entete("Content-Length").toLongLong(&lisible);
        const qint64 attendue = lisible && longueur > 0 ? longueur : 0;
        if (recu.size() - (fin + 4) < attendue) return std::nullopt;
        r.corps = recu.mid(fin + 4, attendue);
        return r;
    }

    void repondre(QTcpSocket* socket, RequeteRecue requete) {
        const QList<QByteArray> ligne = requete.ligne.split(' ');
        const std::string chemin = ligne.size() > 1 ? ligne[1].toStdString() : "/";
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            requetes_.push_back(std::move(requete));
        }
        arrivee_.notify_all();
        const auto trouvee = routes_.find(chemin);
        const ReponseLocale& reponse = trouvee != routes_.end() ? trouvee->second : par_defaut_;

        std::string texte = "HTTP/1.1 " + std::to_string(reponse.statut) + " X\r\nConnection: close\r\n";
        for (const auto& [nom, valeur] : reponse.entetes) texte += nom + ": " + valeur + "\r\n";
        if (reponse.longueur_brute)
            texte += "Content-Length: " + *reponse.longueur_brute + "\r\n";
        else if (!reponse.omettre_longueur)
            texte += "Content-Length: " + std::to_string(reponse.corps.size()) + "\r\n";
        texte += "\r\n";
        if (!reponse.se_taire)
            texte += reponse.couper ? reponse.corps.substr(0, reponse.corps.size() / 2) : reponse.corps;
        const bool fermer = !reponse.se_taire && !reponse.garder_ouverte;
        const auto envoyer = [socket, texte, fermer] {
            socket->write(texte.data(), static_cast<qint64>(texte.size()));
            if (fermer) socket->disconnectFromHost();
        };
        if (reponse.retard.count() > 0) QTimer::singleShot(reponse.retard, socket, envoyer);
        else envoyer();
    }

    const std::map<std::string, ReponseLocale> routes_;
    const ReponseLocale par_defaut_;
    const std::optional<IdentiteTls> tls_;
    std::promise<quint16> pret_;
    quint16 port_ = 0;
    mutable std::mutex verrou_;
    std::condition_variable arrivee_;
    std::vector<RequeteRecue> requetes_;
};

}  // namespace dalvexor::test
