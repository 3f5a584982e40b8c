/*
 * Sends error reports to a Sentry service, and only after configurer_sentry has been given consent
 * and a usable DSN. signaler_exception builds, cleans and serialises the event on the caller's
 * thread, then queues it; a dedicated thread posts the queue one event at a time. The flag actif
 * and the shared pointer client hold the global state, and _arreter undoes both when consent is
 * withdrawn or the application ends. Delivery is best effort: a full queue, a network error or a
 * shutdown loses events without telling the caller.
 */
#include "support/telemetrie.h"

#include <QHostAddress>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "support/confidentialite.h"
#include "base/journal.h"
#include "support/systeme.h"

namespace dalvexor {

namespace {

// Ferme le client (2 s au plus pour vider sa file) et coupe les rapports.
void _arreter();

const Journal journal("dalvexor.telemetrie");

Valeur texte(const QString& t) { return Valeur(t.toStdString()); }
// Bounds memory when the network is slow: with 100 events waiting, the next one is dropped and the
// older ones are kept.
constexpr std::size_t FILE_MAX = 100;

// File d'événements envoyés un à un depuis un thread dédié.
class ClientSentry {
public:
    ClientSentry(DsnSentry dsn, ReglagesSentry reglages) : dsn_(std::move(dsn)), reglages_(std::move(reglages)) {
        // The thread starts in the constructor body, once every member is initialised, because
        // boucle uses the lock, the queue and the flags at once.
        thread_.reset(QThread::create([this] { boucle(); }));
        thread_->setObjectName(QStringLiteral("sentry"));
        thread_->start();
    }
    ~ClientSentry() { fermer(0); }
    ClientSentry(const ClientSentry&) = delete;
    ClientSentry& operator=(const ClientSentry&) = delete;

    void envoyer(const ErreurCapturee& erreur) {
        const QString release = reglages_.release.value_or(QStringLiteral("dalvexor@") + version_application());
        Valeur evenement = nettoyer_evenement(
            construire_evenement(erreur, release, reglages_.environnement.value_or(ENVIRONNEMENT)));
        // « dalvexor@1.2.3 » a la forme d'une adresse e-mail que le nettoyage remplace :
        // la version du programme, qui ne dit rien de l'utilisateur, est remise après.
        evenement.definir("release", texte(release));
        // Serialised before the lock is taken, so the sending thread and other callers are not
        // held up by the work.
        QByteArray corps = QByteArray::fromStdString(ecrire_json(evenement, FormatJson::compact()));
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            if (arret_ || file_.size() >= FILE_MAX) return;
            file_.push_back(std::move(corps));
        }
        // The same condition serves boucle, waiting for work, and vider, waiting for an empty
        // queue; notify_one could wake the wrong one.
        condition_.notify_all();
    }

    bool vider(int delai_ms) {
        std::unique_lock<std::mutex> verrou(verrou_);
        // An empty queue is not enough: boucle removes an event before posting it, so en_vol_
        // covers the one still on the network. Returns false if the delay runs out first.
        return condition_.wait_for(verrou, std::chrono::milliseconds(delai_ms),
                                   [this] { return file_.empty() && !en_vol_; });
    }

    // Waits for the queue up to the delay, then discards what is left, aborts the current request
    // and joins the thread. A later call finds thread_ null and does nothing, which lets the
    // destructor follow an explicit close.
    void fermer(int delai_ms) {
        if (!thread_) return;
        vider(delai_ms);
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            arret_ = true;
            file_.clear();
            // The reply belongs to the sending thread, so abort is queued to run in that thread's
            // event loop. The pointer is valid here because poster clears it under this same lock
            // before destroying the reply.
            if (reponse_) QMetaObject::invokeMethod(reponse_, "abort", Qt::QueuedConnection);
        }
        condition_.notify_all();
        thread_->wait();
        thread_.reset();
    }

private:
    void boucle() {
        nommer_thread_courant("sentry");
        // Created inside the thread because a QNetworkAccessManager must be used from the thread
        // it lives in.
        QNetworkAccessManager reseau;
        for (;;) {
            QByteArray corps;
            {
                std::unique_lock<std::mutex> verrou(verrou_);
                condition_.wait(verrou, [this] { return arret_ || !file_.empty(); });
                if (arret_) return;
                corps = std::move(file_.front());
                file_.pop_front();
                en_vol_ = true;
            }
            poster(reseau, corps);
            {
                const std::lock_guard<std::mutex> garde(verrou_);
                en_vol_ = false;
            }
            condition_.notify_all();
        }
    }

    void poster(QNetworkAccessManager& reseau, const QByteArray& corps) {
        QNetworkRequest requete(dsn_.adresse_envoi);
        requete.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        requete.setRawHeader("X-Sentry-Auth", dsn_.entete_authentification().toUtf8());
        requete.setTransferTimeout(reglages_.delai_envoi_ms);
        std::unique_ptr<QNetworkReply> reponse(reseau.post(requete, corps));
        QEventLoop boucle;
        QObject::connect(reponse.get(), &QNetworkReply::finished, &boucle, &QEventLoop::quit);
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            // If fermer ran before reponse_ was published, it had nothing to abort. Leaving here
            // destroys the reply; otherwise fermer would wait for the request to finish or time
            // out.
            if (arret_) return;
            reponse_ = reponse.get();
        }
        // A reply that has already finished will not emit finished again, and the loop would then
        // never quit.
        if (!reponse->isFinished()) boucle.exec();
        {
            const std::lock_guard<std::mutex> garde(verrou_);
            reponse_ = nullptr;
        }
        // A failed event is not queued again; the failure only leaves a debug entry.
        if (reponse->error() != QNetworkReply::NoError)
            journal.debug("Rapport d'erreur distant non remis (code %d)", static_cast<int>(reponse->error()));
    }

    DsnSentry dsn_;
    ReglagesSentry reglages_;
    std::mutex verrou_;
    std::condition_variable condition_;
    std::deque<QByteArray> file_;
    bool en_vol_ = false;
    bool arret_ = false;
    // Not owned: poster holds the reply, and this is non-null only while it waits for the answer.
    // Guarded by verrou_.
    QNetworkReply* reponse_ = nullptr;
    std::unique_ptr<QThread> thread_;
};

std::atomic<bool> actif{false};
std::mutex verrou_client;
// verrou_client protects the pointer only. Callers work on a shared copy, so a client being
// stopped is not destroyed under them; its envoyer drops events once arret_ is set.
std::shared_ptr<ClientSentry> client;

std::shared_ptr<ClientSentry> client_courant() {
    const std::lock_guard<std::mutex> garde(verrou_client);
    return client;
}

void retirer(Valeur& objet, std::string_view cle) {
    if (!objet.est_objet()) return;
    auto& membres = objet.objet();
    std::erase_if(membres, [&](const Membre& m) { return m.cle == cle; });
}

}  // namespace

const QString SENTRY_DSN = qEnvironmentVariable("DALVEXOR_SENTRY_DSN").trimmed();
// The default applies only when the variable is unset; one that is set but empty gives an empty
// environment name.
const QString ENVIRONNEMENT = qEnvironmentVariable("DALVEXOR_ENV", QStringLiteral("production"));
const std::set<std::string> CLES_SUPPRIMEES = {"env",     "user",    "vars",    "extra",
                                               "cookies", "modules", "request", "server_name"};

bool DsnSentry::en_clair_refuse(const QString& dsn) {
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (url.scheme() != u"http") return false;
    const QString hote = url.host();
    return hote.compare(u"localhost", Qt::CaseInsensitive) != 0 && !QHostAddress(hote).isLoopback();
}

std::optional<DsnSentry> DsnSentry::lire(const QString& dsn) {
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty() ||
        url.userName().isEmpty() || en_clair_refuse(dsn))
        return std::nullopt;
    QString chemin = url.path();
    while (chemin.endsWith(u'/')) chemin.chop(1);
    // The last segment is the project and the rest a prefix. Path "/relais/42" gives barre 7,
    // project "42" and sending path "/relais/api/42/store/"; "/42" gives barre 0, no prefix and
    // "/api/42/store/". An empty path gives no project and is rejected.
    const qsizetype barre = chemin.lastIndexOf(u'/');
    const QString projet = chemin.mid(barre + 1);
    if (projet.isEmpty()) return std::nullopt;
    const QString prefixe = barre > 0 ? chemin.left(barre) : QString();

    DsnSentry resultat;
    resultat.cle_publique = url.userName();
    resultat.cle_secrete = url.password();
    QUrl envoi;
    envoi.setScheme(url.scheme());
    envoi.setHost(url.host());
    // With no port in the DSN, port() returns -1, which setPort takes as unset, so the scheme's
    // default applies.
    envoi.setPort(url.port());
    envoi.setPath(prefixe + QStringLiteral("/api/") + projet + QStringLiteral("/store/"));
    resultat.adresse_envoi = envoi;
    return resultat;
}

QString DsnSentry::entete_authentification() const {
    QString entete = QStringLiteral("Sentry sentry_version=7, sentry_client=dalvexor/") + version_application() +
                     QStringLiteral(", sentry_key=") + cle_publique;
    if (!cle_secrete.isEmpty()) entete += QStringLiteral(", sentry_secret=") + cle_secrete;
    return entete;
}

bool disponible() { return DsnSentry::lire(SENTRY_DSN).has_value(); }

bool est_actif() { return actif.load(); }

// Refusal is handled first, so withdrawing consent stops a running client, which can block the
// caller for about 2 s while the queue drains.
bool configurer_sentry(bool consentement, const std::optional<QString>& dsn, const ReglagesSentry& reglages) {
    const QString point = dsn.value_or(SENTRY_DSN).trimmed();
    if (!consentement || point.isEmpty()) {
        if (actif) _arreter();
        journal.info("Rapports d'erreur distants désactivés (%s)", !consentement ? "pas de consentement" : "DSN absent");
        return false;
    }
    // A running client is kept as it is: a new DSN or new settings take effect only after the
    // reports have been turned off.
    if (actif) return true;
    if (DsnSentry::en_clair_refuse(point)) {
        journal.avertissement("Rapports d'erreur distants désactivés (%s)", "DSN non chiffré refusé");
        return false;
    }
    const std::optional<DsnSentry> lu = DsnSentry::lire(point);
    if (!lu) {
        journal.avertissement("Rapports d'erreur distants désactivés (%s)", "DSN invalide");
        return false;
    }
    {
        const std::lock_guard<std::mutex> garde(verrou_client);
        client = std::make_shared<ClientSentry>(*lu, reglages);
    }
    // Set after the client is stored, so a thread that reads true finds it in place.
    actif = true;
    static bool arret_inscrit = false;
    // The routine runs when the application object is destroyed. It is registered once, however
    // often reports are turned on again, and not before an application exists.
    if (!arret_inscrit && QCoreApplication::instance()) {
        qAddPostRoutine(&_arreter);
        arret_inscrit = true;
    }
    journal.info("Rapports d'erreur distants activés (consentement de l'utilisateur)");
    return true;
}

namespace {

void _arreter() {
    // New reports are refused first, then the client is taken out under the lock and closed
    // outside it, so client_courant never waits for the 2 s drain.
    actif = false;
    std::shared_ptr<ClientSentry> ancien;
    {
        const std::lock_guard<std::mutex> garde(verrou_client);
        ancien = std::move(client);
    }
    if (ancien) ancien->fermer(2000);
}

}  // namespace

void signaler_exception(const ErreurCapturee& erreur) {
    if (!actif) return;
    try {
        if (auto c = client_courant()) c->envoyer(erreur);
    } catch (...) {
    }
}

bool vider_rapports(int delai_ms) {
    auto c = client_courant();
    return !c || c->vider(delai_ms);
}

Valeur construire_evenement(const ErreurCapturee& erreur, const QString& release, const QString& environnement) {
    Valeur::Liste cadres;
    for (const std::string& cadre : erreur.pile)
        cadres.push_back(Valeur(Valeur::Objet{{"function", Valeur(cadre)}, {"in_app", Valeur(false)}}));
    Valeur exception(Valeur::Objet{
        {"type", Valeur(erreur.type)},
        {"value", Valeur(erreur.message)},
        {"mechanism", Valeur(Valeur::Objet{{"type", Valeur("dalvexor")}, {"handled", Valeur(false)}})},
        {"stacktrace", Valeur(Valeur::Objet{{"frames", Valeur(std::move(cadres))}})},
    });
    return Valeur(Valeur::Objet{
        {"event_id", texte(QUuid::createUuid().toString(QUuid::Id128))},
        {"timestamp", texte(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))},
        {"platform", Valeur("native")},
        {"level", Valeur(erreur.fatale ? "fatal" : "error")},
        {"logger", Valeur("dalvexor")},
        {"release", texte(release)},
        {"environment", texte(environnement)},
        {"server_name", Valeur("")},
        {"exception", Valeur(Valeur::Objet{{"values", Valeur(Valeur::Liste{std::move(exception)})}})},
        {"sdk", Valeur(Valeur::Objet{{"name", Valeur("dalvexor.sentry")}, {"version", texte(version_application())}})},
    });
}

namespace {

// Rebuilds the value recursively. A member whose key is in CLES_SUPPRIMEES goes with everything
// below it; texts are scrubbed, while numbers and other plain values are copied unchanged.
Valeur _scrubber_valeur(const Valeur& valeur) {
    switch (valeur.genre()) {
        case Valeur::Genre::Texte: return Valeur(scrubber_texte(valeur.texte()));
        case Valeur::Genre::Liste: {
            Valeur::Liste liste;
            for (const Valeur& v : valeur.liste()) liste.push_back(_scrubber_valeur(v));
            return Valeur(std::move(liste));
        }
        case Valeur::Genre::Objet: {
            Valeur::Objet objet;
            for (const Membre& m : valeur.objet())
                if (!CLES_SUPPRIMEES.count(m.cle)) objet.push_back({m.cle, _scrubber_valeur(m.valeur)});
            return Valeur(std::move(objet));
        }
        default: return valeur;
    }
}

}  // namespace

Valeur nettoyer_evenement(const Valeur& evenement, const Valeur&) {
    Valeur propre = _scrubber_valeur(evenement);
    if (!propre.est_objet()) propre = Valeur::objet_vide();
    // Added after the scrubbing, so these facts about the program and system go out exactly as
    // written and replace any contexts or tags the event carried.
    propre.definir("contexts",
                   Valeur(Valeur::Objet{
                       {"runtime", Valeur(Valeur::Objet{{"name", Valeur(NOM_ENVIRONNEMENT)},
                                                        {"version", texte(version_environnement())}})},
                       {"os", Valeur(Valeur::Objet{{"name", texte(nom_systeme())},
                                                   {"version", texte(version_majeure_systeme())}})},
                   }));
    propre.definir("tags", Valeur(Valeur::Objet{{"app_version", texte(version_application())}}));
    retirer(propre, "breadcrumbs");
    return propre;
}

// Refuses every breadcrumb on its own; nettoyer_evenement removes a list already present in an
// event.
std::optional<Valeur> nettoyer_breadcrumb(const Valeur&, const Valeur&) { return std::nullopt; }

}  // namespace dalvexor
