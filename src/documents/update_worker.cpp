/*
 * Carries out one update task on its own thread, a version check or a download depending on the
 * mode text, and turns its outcome into a signal. run() makes the HTTP client and passes it to
 * executer(), which does the work and emits the success signals. Errors leave executer() as
 * exceptions, and run() sorts them into cancellation, update failure or unexpected fault.
 */
#include "documents/update_worker.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "moteur/worker.h"
#include "support/plantage.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.update_worker");

// The progress signal carries int: a negative count becomes 0 and a count above 2 147 483 647
// stops there, so the cast cannot wrap.
int en_entier(std::int64_t n) {
    // La taille de l'installeur est bornée à 1 Gio : elle tient sur 32 bits.
    return static_cast<int>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int>::max()));
}

}  // namespace

UpdateWorker::UpdateWorker(QString mode, QString version, QString adresse, std::optional<Manifeste> manifeste,
                           QObject* parent)
    : QThread(parent),
      mode_(std::move(mode)),
      version_(std::move(version)),
      adresse_(std::move(adresse)),
      manifeste_(std::move(manifeste)) {
    // nouvelle_version is emitted from the worker thread; Qt must know this type to copy it into a
    // queued connection.
    qRegisterMetaType<dalvexor::Manifeste>();
}

void UpdateWorker::utiliser_client(FabriqueClient fabrique, bool autoriser_http) {
    // run() reads both members without a lock, hence the need to set them before the thread
    // starts.
    fabrique_ = std::move(fabrique);
    autoriser_http_ = autoriser_http;
}

void UpdateWorker::run() {
    nommer_thread_courant("maj_" + mode_.toStdString());
    try {
        // As a local of run(), the client is also destroyed on this thread, before the catch
        // blocks run.
        std::unique_ptr<ClientHttp> client = fabrique_ ? fabrique_() : std::make_unique<ClientHttpsQt>();
        executer(*client);
    } catch (const ErreurAnnulation& e) {
        journal.info("Mise à jour (%s) annulée : %s", mode_.toUtf8().constData(), e.what());
        emit annule();
    } catch (const ErreurMiseAJour& e) {
        journal.avertissement("Mise à jour (%s) en échec : %s", mode_.toUtf8().constData(), e.what());
        emit echec(QString::fromStdString(e.message()));
    } catch (...) {
        // Hors de la famille des mises à jour, c'est une panne : journalisée, signalée et
        // montrée par le rapporteur de plantage ; le thread finit tout de même par son issue.
        const std::exception_ptr panne = std::current_exception();
        gerer_exception_courante();
        std::string description = "ErreurInterne: erreur inconnue";
        try {
            // Rethrowing the saved exception gives access to its type and text; one that is not a
            // std::exception keeps the default description.
            std::rethrow_exception(panne);
        } catch (const std::exception& e) {
            description = genre_erreur(e) + ": " + e.what();
        } catch (...) {
        }
        emit echec(QStringLiteral("Erreur inattendue pendant la mise à jour (%1).")
                       .arg(QString::fromStdString(description)));
    }
}

void UpdateWorker::executer(ClientHttp& client) {
    if (mode_ == QLatin1String(MODE_VERIFIER)) {
        const auto manifeste = verifier_mise_a_jour(version_.toStdString(), adresse_.toStdString(), &client,
                                                    autoriser_http_, [this] { return isInterruptionRequested(); });
        if (manifeste)
            emit nouvelle_version(*manifeste);
        else
            emit a_jour();
        return;
    }
    if (mode_ == QLatin1String(MODE_TELECHARGER) && manifeste_) {
        const auto progres = [this](std::int64_t recus, std::int64_t total) {
            emit progression(en_entier(recus), en_entier(total));
        };
        // requestInterruption() merely sets a flag, so the download has to poll it through this
        // function.
        const auto interrompu = [this] { return isInterruptionRequested(); };
        const auto chemin = telecharger(*manifeste_, std::nullopt, progres, interrompu, &client, autoriser_http_);
        emit telecharge(chemin_vers_qstring(chemin));
        return;
    }
    emit echec(QStringLiteral("Mode de mise à jour inconnu."));
}

}  // namespace dalvexor
