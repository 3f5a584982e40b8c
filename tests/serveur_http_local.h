/*
 * Accepts connections on the caller's own event loop, collects bytes per socket until a request is
 * complete, records it, then sends a fixed reply and closes. There is no thread here: nothing is
 * received unless that loop runs, which attendre does while it waits. Tests read port() to build
 * their address, trigger the client, call attendre, then inspect requetes().
 */
#pragma once
// Serveur HTTP minimal sur 127.0.0.1 pour les tests : garde chaque requête reçue
// (ligne de requête, en-têtes, corps) et répond 200.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

struct RequeteRecue {
    QByteArray ligne;
    QList<QPair<QByteArray, QByteArray>> entetes;
    QByteArray corps;

    QByteArray entete(const QByteArray& nom) const {
        for (const auto& [cle, valeur] : entetes)
            if (cle.compare(nom, Qt::CaseInsensitive) == 0) return valeur;
        return {};
    }
};

class ServeurHttpLocal : public QObject {
public:
    ServeurHttpLocal() {
        // Port 0 lets the system pick a free port, so parallel tests do not collide; port() gives
        // the one obtained.
        serveur_.listen(QHostAddress::LocalHost, 0);
        connect(&serveur_, &QTcpServer::newConnection, this, [this] {
            // One signal may cover several waiting connections, so the queue is emptied each time.
            while (QTcpSocket* s = serveur_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { lire(s); });
            }
        });
    }
    quint16 port() const { return serveur_.serverPort(); }
    const std::vector<RequeteRecue>& requetes() const { return requetes_; }

    // Traite les événements jusqu'à `n` requêtes reçues (10 s au plus).
    bool attendre(std::size_t n) {
        QDeadlineTimer limite(10000);
        while (requetes_.size() < n && !limite.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return requetes_.size() >= n;
    }

private:
    void lire(QTcpSocket* s) {
        // A request may arrive in several pieces; this entry keeps what came before until the rest
        // is there.
        QByteArray& tampon = tampons_[s];
        tampon += s->readAll();
        const qsizetype fin = tampon.indexOf("\r\n\r\n");
        if (fin < 0) return;
        RequeteRecue r;
        const QList<QByteArray> lignes = tampon.left(fin).split('\n');
        r.ligne = lignes.value(0).trimmed();
        qsizetype longueur = 0;
        for (qsizetype i = 1; i < lignes.size(); ++i) {
            const qsizetype deux_points = lignes[i].indexOf(':');
            if (deux_points < 0) continue;
            r.entetes.append({lignes[i].left(deux_points).trimmed(), lignes[i].mid(deux_points + 1).trimmed()});
        }
        longueur = r.entete("Content-Length").toLongLong();
        // The 4 is the blank-line separator: with fin at 100 and a length of 5, it waits for 109
        // bytes. Without a Content-Length the length is 0 and the body stays empty.
        if (tampon.size() < fin + 4 + longueur) return;
        r.corps = tampon.mid(fin + 4, longueur);
        // tampon refers to this entry and is invalid from here on, so the body has to be copied
        // out first.
        tampons_.remove(s);
        requetes_.push_back(r);
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        // Closes after the pending reply has been written.
        s->disconnectFromHost();
    }

    QTcpServer serveur_;
    QHash<QTcpSocket*, QByteArray> tampons_;
    std::vector<RequeteRecue> requetes_;
};
