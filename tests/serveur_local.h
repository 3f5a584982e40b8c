#pragma once
// Petit serveur HTTP (ou HTTPS) de test sur 127.0.0.1, dans son propre thread :
// chaque chemin reçoit une réponse fixée d'avance. Sert aux tests des mises à jour
// sans jamais sortir de la machine.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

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

    ReponseLocale sans_longueur() const { auto r = *this; r.omettre_longueur = true; return r; }
    ReponseLocale longueur(std::string texte) const { auto r = *this; r.longueur_brute = std::move(texte); return r; }
    ReponseLocale coupee() const { auto r = *this; r.couper = true; return r; }
    ReponseLocale muette() const { auto r = *this; r.se_taire = true; return r; }
    ReponseLocale ouverte() const { auto r = *this; r.garder_ouverte = true; return r; }
};

inline ReponseLocale reponse(std::string corps, int statut = 200) {
    ReponseLocale r;
    r.statut = statut;
    r.corps = std::move(corps);
    return r;
}

inline ReponseLocale redirection(std::string cible, int statut = 302) {
    ReponseLocale r = reponse("", statut);
    r.entetes.emplace_back("Location", std::move(cible));
    return r;
}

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
    explicit ServeurLocal(std::map<std::string, ReponseLocale> routes, std::optional<IdentiteTls> tls = std::nullopt)
        : routes_(std::move(routes)), tls_(std::move(tls)) {
        auto port = pret_.get_future();
        start();
        port_ = port.get();
    }
    ~ServeurLocal() override {
        quit();
        wait();
    }

    std::string url(const std::string& chemin) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + chemin;
    }

    // Requêtes reçues (ligne de requête et en-têtes), dans l'ordre.
    std::vector<std::string> requetes() const {
        const std::lock_guard<std::mutex> garde(verrou_);
        return requetes_;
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

    void servir(QTcpSocket* socket) {
        auto recu = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, recu] {
            if (recu->endsWith("\r\n\r\n")) return;  // déjà servie
            recu->append(socket->readAll());
            const qsizetype fin = recu->indexOf("\r\n\r\n");
            if (fin < 0) return;
            recu->truncate(fin + 4);
            repondre(socket, *recu);
        });
    }

    void repondre(QTcpSocket* socket, const QByteArray& requete) {
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            requetes_.push_back(requete.toStdString());
        }
        const QList<QByteArray> ligne = requete.left(requete.indexOf("\r\n")).split(' ');
        const std::string chemin = ligne.size() > 1 ? ligne[1].toStdString() : "/";
        const auto trouvee = routes_.find(chemin);
        const ReponseLocale reponse = trouvee != routes_.end() ? trouvee->second : test::reponse("absent", 404);

        std::string texte = "HTTP/1.1 " + std::to_string(reponse.statut) + " X\r\nConnection: close\r\n";
        for (const auto& [nom, valeur] : reponse.entetes) texte += nom + ": " + valeur + "\r\n";
        if (reponse.longueur_brute)
            texte += "Content-Length: " + *reponse.longueur_brute + "\r\n";
        else if (!reponse.omettre_longueur)
            texte += "Content-Length: " + std::to_string(reponse.corps.size()) + "\r\n";
        texte += "\r\n";
        if (reponse.se_taire) {
            socket->write(texte.data(), static_cast<qint64>(texte.size()));
            return;
        }
        texte += reponse.couper ? reponse.corps.substr(0, reponse.corps.size() / 2) : reponse.corps;
        socket->write(texte.data(), static_cast<qint64>(texte.size()));
        if (!reponse.garder_ouverte) socket->disconnectFromHost();
    }

    const std::map<std::string, ReponseLocale> routes_;
    const std::optional<IdentiteTls> tls_;
    std::promise<quint16> pret_;
    quint16 port_ = 0;
    mutable std::mutex verrou_;
    std::vector<std::string> requetes_;
};

}  // namespace dalvexor::test
