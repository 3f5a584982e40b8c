#pragma once
// Thread d'une vérification ou d'un téléchargement de mise à jour, pour que
// l'interface ne bloque jamais. run() émet exactement un signal de résultat :
// a_jour / nouvelle_version (mode « verifier »), telecharge (mode « telecharger »),
// echec (message pour l'utilisateur) ou annule (interruption demandée pendant un
// téléchargement). Le client HTTPS est créé dans le thread du worker.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "documents/mise_a_jour.h"

namespace dalvexor {

inline constexpr const char* MODE_VERIFIER = "verifier";
inline constexpr const char* MODE_TELECHARGER = "telecharger";

class UpdateWorker : public QThread {
    Q_OBJECT

public:
    using FabriqueClient = std::function<std::unique_ptr<ClientHttp>()>;

    UpdateWorker(QString mode, QString version = {}, QString adresse = QString::fromStdString(URL_VERSION),
                 std::optional<Manifeste> manifeste = std::nullopt, QObject* parent = nullptr);

    // Remplace le client HTTPS (créé par la fabrique dans le thread du worker) ; à
    // appeler avant start(). autoriser_http n'est jamais vrai dans l'application.
    void utiliser_client(FabriqueClient fabrique, bool autoriser_http = false);

    const QString& mode() const { return mode_; }

signals:
    void a_jour();
    void nouvelle_version(const dalvexor::Manifeste& manifeste);
    void progression(int recus, int total);
    void telecharge(const QString& chemin);
    void echec(const QString& message);
    void annule();

protected:
    void run() override;

private:
    void executer(ClientHttp& client);

    const QString mode_;
    const QString version_;
    const QString adresse_;
    const std::optional<Manifeste> manifeste_;
    FabriqueClient fabrique_;
    bool autoriser_http_ = false;
};

}  // namespace dalvexor

Q_DECLARE_METATYPE(dalvexor::Manifeste)
