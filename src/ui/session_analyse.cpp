/*
 * Runs analysis passes and file reads on worker threads and lets only the current worker's outcome
 * through. lancer takes its input from fournir_, builds a worker around the shared cache and the
 * last parameters, and the sur_ handlers turn the worker's queued signals into the session's own.
 * Handlers compare the sender with worker_ or chargement_, so clearing that pointer is enough to
 * silence a worker. A dropped worker moves to a list that keeps it until its finished signal, when
 * it is waited for and deleted.
 */
#include "ui/session_analyse.h"

#include <QElapsedTimer>
#include <QMetaMethod>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/nombres.h"
#include "base/journal.h"
#include "moteur/mesures.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.session_analyse");

// The two weights sum to 1, so equal durations leave the average unchanged. An average of 10 s
// followed by a pass of 20 s becomes 0.6 × 10 + 0.4 × 20 = 14 s.
constexpr double POIDS_ANCIENNE_DUREE = 0.6;
constexpr double POIDS_NOUVELLE_DUREE = 0.4;
// Below this share the division in estimer_restant swings too much: 0.01 done after 1 s would
// announce 99 s.
constexpr double FRACTION_MIN_ESTIMATION = 0.1;

AnalyseWorker* _worker_reel(const EntreePasse& entree, std::optional<Params> dp, std::shared_ptr<Cache> cache) {
    return new AnalyseWorker(entree.image, entree.masque, entree.params, std::move(dp), std::move(cache),
                             entree.centre, entree.nom_image);
}

// Nom de la classe sans son espace de noms : « AnalyseWorker ».
QByteArray _nom_classe(const QObject& objet) {
    const QByteArray complet = objet.metaObject()->className();
    // In "dalvexor::AnalyseWorker" the last "::" is at 8, so mid(10) gives "AnalyseWorker".
    const qsizetype fin_espace = complet.lastIndexOf("::");
    return fin_espace < 0 ? complet : complet.mid(fin_espace + 2);
}

}  // namespace

// The origin is set once, on the first call, so the values are only useful as differences.
double horloge_monotone() {
    static const QElapsedTimer origine = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(origine.nsecsElapsed()) / 1e9;
}

bool attendre_thread(QThread& thread, int delai_ms) { return thread.wait(QDeadlineTimer(delai_ms)); }

// Goes by signal name through the meta-object, so it serves any QThread subclass; a name the
// worker lacks is simply never met.
void deconnecter_worker(QThread* worker) {
    static const std::array<QByteArray, 6> noms = {"resultats_prets", "erreur", "progression",
                                                   "annulee",         "termine", "annule"};
    if (worker == nullptr) return;
    const QMetaObject* meta = worker->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod methode = meta->method(i);
        if (methode.methodType() != QMetaMethod::Signal) continue;
        if (std::find(noms.begin(), noms.end(), methode.name()) == noms.end()) continue;
        // A null receiver with an empty method matches every listener of this signal.
        QObject::disconnect(worker, methode, nullptr, QMetaMethod());
    }
}

std::vector<QPointer<QThread>> arreter_threads(const std::vector<QPointer<QThread>>& threads, int attente_ms,
                                               const AttenteThread& attendre) {
    const AttenteThread& attente = attendre ? attendre : AttenteThread(&attendre_thread);
    // All threads are asked before any is awaited, so they wind down together. The interruption is
    // a request that the thread's own code has to check.
    for (const QPointer<QThread>& thread : threads) {
        if (thread.isNull() || !thread->isRunning()) continue;
        deconnecter_worker(thread);
        thread->requestInterruption();
    }
    std::vector<QPointer<QThread>> restants;
    for (const QPointer<QThread>& thread : threads) {
        if (thread.isNull() || !thread->isRunning()) continue;
        // The delay counts per thread, not overall: three blocked threads at 15000 ms hold the
        // caller for 45 s.
        if (attente(*thread, attente_ms)) continue;
        journal.erreur("Thread %s non arrêté après %d ms : fin du processus sans l'attendre",
                       _nom_classe(*thread).constData(), attente_ms);
        restants.push_back(thread);
    }
    return restants;
}

void terminer_processus(int code) {
    // _Exit runs no destructor or atexit handler and need not flush the C streams, hence the
    // explicit flush first.
    std::fflush(nullptr);
    std::_Exit(code);
}

int valeur_progression(double fraction) {
    // clamp would let NaN through, and converting it to int is undefined. Infinity also gives 0,
    // not 1000; an ordinary 0.4567 gives 456.
    if (!std::isfinite(fraction)) fraction = 0.0;
    return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
}

std::optional<double> estimer_restant(double fraction, double ecoule_s, std::optional<double> duree_moyenne_s) {
    // A quarter done after 5 s gives 5 / 0.25 × 0.75 = 15 s left. NaN fails this test and falls to
    // the average.
    if (fraction >= FRACTION_MIN_ESTIMATION) return ecoule_s / fraction * (1 - fraction);
    // With an average of 12 s, 4 s elapsed leave 8; past the average the result stays at 0, which
    // texte_temps_restant shows as nothing.
    if (duree_moyenne_s) return std::max(*duree_moyenne_s - ecoule_s, 0.0);
    return std::nullopt;
}

QString texte_temps_restant(std::optional<double> restant_s) {
    // The negated comparison also rejects NaN, which a plain "< 1.0" would let through.
    if (!restant_s || !(*restant_s >= 1.0)) return {};
    return QStringLiteral("≈ %1 s restantes").arg(QString::fromStdString(ecrire_fixe(*restant_s, 0)));
}

// fabrique_chargement_ stays empty, which charger_image takes as a request for an ordinary
// ChargementWorker.
SessionAnalyse::SessionAnalyse(FournisseurPasse fournir, QObject* parent)
    : QObject(parent), fournir_(std::move(fournir)), fabrique_(&_worker_reel), horloge_(&horloge_monotone),
      attente_(&attendre_thread) {
    timer_analyse_.setSingleShot(true);
    timer_analyse_.setInterval(DELAI_ANALYSE_MS);
    connect(&timer_analyse_, &QTimer::timeout, this, &SessionAnalyse::lancer);
    timer_overlay_.setSingleShot(true);
    timer_overlay_.setInterval(DELAI_OVERLAY_MS);
    connect(&timer_overlay_, &QTimer::timeout, this, [this] {
        // The thread may have ended while its finished signal is still queued, so active_ alone is
        // not enough.
        if (active_ && worker_ != nullptr && worker_->isRunning()) emit overlay_attendu();
    });
}

// Has to happen before ~QObject deletes the children, because destroying a running QThread aborts
// the process.
SessionAnalyse::~SessionAnalyse() { arreter_tout(); }

void SessionAnalyse::definir_fabrique(FabriqueWorker fabrique) { fabrique_ = fabrique ? std::move(fabrique) : &_worker_reel; }

void SessionAnalyse::definir_fabrique_chargement(FabriqueChargement fabrique) {
    fabrique_chargement_ = std::move(fabrique);
}

// An empty function restores the default clock. A change during a pass would compare debut_ with
// times from another origin.
void SessionAnalyse::definir_horloge(Horloge horloge) {
    horloge_ = horloge ? std::move(horloge) : &horloge_monotone;
}

void SessionAnalyse::definir_attente(AttenteThread attente) {
    attente_ = attente ? std::move(attente) : &attendre_thread;
}

double SessionAnalyse::maintenant() const { return horloge_(); }

bool SessionAnalyse::en_cours() const { return active_ || en_attente_ || timer_analyse_.isActive(); }

void SessionAnalyse::lancer() {
    // Le worker courant compte jusqu'à la livraison de sa fin : ses résultats, déjà en
    // file, doivent mettre à jour les paramètres précédents avant que le cache resserve.
    if (active_) {
        // A flag, not a counter: ten requests during one pass lead to a single relaunch from
        // sur_fin, with the input of that moment.
        en_attente_ = true;
        return;
    }
    std::optional<EntreePasse> entree = fournir_ ? fournir_() : std::nullopt;
    // No worker is made and active_ stays false, which is how sur_fin learns that nothing was
    // relaunched.
    if (!entree || entree->image.empty() || entree->masque.empty()) return;
    en_attente_ = false;
    timer_analyse_.stop();
    AnalyseWorker* worker = creer_worker(*entree);
    worker_ = worker;
    // Set before the signal and before start(), so that slots see the new pass and the handlers
    // accept its first signals.
    active_ = true;
    debut_ = maintenant();
    emit passe_demarree();
    timer_overlay_.start();
    worker->start();
}

AnalyseWorker* SessionAnalyse::creer_worker(const EntreePasse& entree) {
    AnalyseWorker* worker = fabrique_(entree, derniers_params_, cache_);
    worker->setParent(this);
    connecter(worker);
    return worker;
}

// Each lambda carries its worker so that the handler can recognise a stale sender. With this as
// context, signals emitted in the worker's thread are queued and run in the session's thread.
void SessionAnalyse::connecter(AnalyseWorker* worker) {
    connect(worker, &AnalyseWorker::progression, this,
            [this, worker](const QString& etape, double fraction) { sur_progression(worker, etape, fraction); });
    connect(worker, &AnalyseWorker::resultats_prets, this,
            [this, worker](const JeuVues& vues, const Valeur& mesures, const Params& params) {
                sur_resultats(worker, vues, mesures, params);
            });
    connect(worker, &AnalyseWorker::erreur, this,
            [this, worker](const QString& message) { sur_echec(worker, message); });
    connect(worker, &AnalyseWorker::annulee, this, [this, worker] { sur_annulation(worker); });
    connect(worker, &QThread::finished, this, [this, worker] { sur_fin(worker); });
}

// Starting a running timer begins its delay again, so a burst of calls gives one pass after the
// last of them.
void SessionAnalyse::differer() { timer_analyse_.start(); }

void SessionAnalyse::sur_progression(AnalyseWorker* worker, const QString& etape, double fraction) {
    // Qt still delivers a call that was queued before abandonner disconnected the signal; this
    // test drops it.
    if (worker != worker_) return;
    const double ecoule = maintenant() - debut_;
    emit progression(etape, valeur_progression(fraction),
                     texte_temps_restant(estimer_restant(fraction, ecoule, duree_moyenne_)));
}

void SessionAnalyse::sur_resultats(AnalyseWorker* worker, const JeuVues& vues, const Valeur& mesures,
                                   const Params& params) {
    if (worker != worker_) return;
    const double duree = maintenant() - debut_;
    duree_moyenne_ = duree_moyenne_ ? POIDS_ANCIENNE_DUREE * *duree_moyenne_ + POIDS_NOUVELLE_DUREE * duree : duree;
    derniers_params_ = params;
    emit resultats(vues, mesures, params);
}

void SessionAnalyse::sur_echec(AnalyseWorker* worker, const QString& message) {
    if (worker != worker_) return;
    derniers_params_.reset();
    emit erreur(message);
}

void SessionAnalyse::sur_annulation(AnalyseWorker* worker) {
    if (worker != worker_) return;
    derniers_params_.reset();
    emit annulee();
}

void SessionAnalyse::sur_fin(AnalyseWorker* worker) {
    const auto abandonne = std::find(abandonnes_.begin(), abandonnes_.end(), worker);
    if (abandonne != abandonnes_.end()) {
        abandonnes_.erase(abandonne);
        // finished is emitted just before the thread really ends, so the object may only be
        // deleted after this wait.
        worker->wait();
        worker->deleteLater();
        return;
    }
    if (worker != worker_) return;
    worker_ = nullptr;
    worker->wait();
    worker->deleteLater();
    // Must fall before lancer, which would otherwise just set en_attente_ again.
    active_ = false;
    if (en_attente_) {
        lancer();
        // The chained pass will report the end itself, so terminee goes out once for the whole
        // chain.
        if (active_) return;
    }
    timer_overlay_.stop();
    emit terminee();
}

void SessionAnalyse::abandonner() {
    timer_analyse_.stop();
    timer_overlay_.stop();
    en_attente_ = false;
    active_ = false;
    AnalyseWorker* worker = std::exchange(worker_, nullptr);
    if (worker == nullptr) return;
    // Seule la fin reste branchée : elle retire le worker de la liste.
    disconnect(worker, &AnalyseWorker::progression, this, nullptr);
    disconnect(worker, &AnalyseWorker::resultats_prets, this, nullptr);
    disconnect(worker, &AnalyseWorker::erreur, this, nullptr);
    disconnect(worker, &AnalyseWorker::annulee, this, nullptr);
    worker->requestInterruption();
    abandonnes_.push_back(worker);
    journal.debug("Passe détachée (%d en fin de course)", nb_abandonnes());
}

// Unlike abandonner, this keeps the worker current: its last signals still get through and active_
// falls only in sur_fin.
bool SessionAnalyse::annuler() {
    en_attente_ = false;
    timer_analyse_.stop();
    if (!active_ || worker_ == nullptr || !worker_->isRunning()) return false;
    worker_->requestInterruption();
    emit annulation_demandee();
    return true;
}

void SessionAnalyse::reinitialiser() {
    premier_chargement_ = true;
    cache_ = std::make_shared<Cache>();
    derniers_params_.reset();
}

void SessionAnalyse::liberer() {
    // Le cache peut être tenu par un worker détaché : on le lâche sans le vider.
    cache_ = std::make_shared<Cache>();
    derniers_params_.reset();
}

void SessionAnalyse::charger_image(const std::filesystem::path& chemin) {
    abandonner_chargement();
    ChargementWorker* chargement =
        fabrique_chargement_ ? fabrique_chargement_(chemin) : new ChargementWorker(chemin);
    // L'empreinte n'est transmise que pour une lecture dont l'image a été signalée.
    auto prise = std::make_shared<bool>(false);
    connect(chargement, &ChargementWorker::resultats_prets, this,
            [this, chargement, prise](const ImageChargee& chargee) {
                if (!prendre_issue(chargement)) return;
                *prise = true;
                // The read is already detached here but still alive: chargements_detaches_ holds
                // it until its finished signal.
                emit image_chargee(chargement->chemin(), chargee);
            });
    connect(chargement, &ChargementWorker::erreur, this, [this, chargement](const QString& message) {
        if (prendre_issue(chargement)) emit image_refusee(chargement->chemin(), message);
    });
    connect(chargement, &ChargementWorker::empreinte_calculee, this,
            [this, chargement, prise](const QString& empreinte) {
                // deconnecter_worker does not cut this signal, so it arrives after the detachment;
                // the flag stops those of reads dropped before their outcome.
                if (*prise) emit empreinte_calculee(chargement->chemin(), empreinte.toStdString());
            });
    demarrer_chargement(chargement);
}

void SessionAnalyse::charger_projet(const std::filesystem::path& chemin) {
    abandonner_chargement();
    auto* chargement = new ProjetWorker(chemin);
    auto prise = std::make_shared<bool>(false);
    connect(chargement, &ProjetWorker::resultats_prets, this, [this, chargement, prise](const Projet& projet) {
        if (!prendre_issue(chargement)) return;
        *prise = true;
        emit projet_charge(chargement->chemin(), projet);
    });
    connect(chargement, &ProjetWorker::erreur, this, [this, chargement](const std::exception_ptr& echec) {
        if (prendre_issue(chargement)) emit projet_refuse(chargement->chemin(), echec);
    });
    connect(chargement, &ProjetWorker::empreinte_calculee, this,
            [this, chargement, prise](const QString& empreinte) {
                if (*prise) emit empreinte_calculee(chargement->chemin(), empreinte.toStdString());
            });
    demarrer_chargement(chargement);
}

// chargement_ must be null on entry, as both callers ensure, or the previous read would be in no
// list and never be freed. finished is connected before start() so that a quick end is not missed.
void SessionAnalyse::demarrer_chargement(QThread* chargement) {
    chargement->setParent(this);
    chargement_ = chargement;
    connect(chargement, &QThread::finished, this, [this, chargement] { sur_fin_chargement(chargement); });
    chargement->start();
}

bool SessionAnalyse::prendre_issue(QThread* chargement) {
    // L'issue détache la lecture avant d'être signalée : la fenêtre peut aussitôt en demander une autre.
    if (chargement != chargement_) return false;
    abandonner_chargement();
    return true;
}

// No interruption is requested: prendre_issue also comes through here, and its read may still have
// a fingerprint to deliver.
void SessionAnalyse::abandonner_chargement() {
    QThread* chargement = std::exchange(chargement_, nullptr);
    if (chargement == nullptr) return;
    deconnecter_worker(chargement);
    chargements_detaches_.push_back(chargement);
}

void SessionAnalyse::sur_fin_chargement(QThread* chargement) {
    // Une fin livrée après arreter_tout concerne un worker déjà détruit : rien à toucher.
    const auto detache = std::find(chargements_detaches_.begin(), chargements_detaches_.end(), chargement);
    if (chargement == chargement_) chargement_ = nullptr;
    else if (detache != chargements_detaches_.end()) chargements_detaches_.erase(detache);
    else return;
    chargement->wait();
    chargement->deleteLater();
}

int SessionAnalyse::arreter_tout(int attente_ms, QThread* lot) {
    timer_analyse_.stop();
    timer_overlay_.stop();
    en_attente_ = false;
    active_ = false;
    // analyses holds what the session owns and will delete; threads also takes lot, which is
    // awaited but left to its owner.
    std::vector<QThread*> analyses;
    std::vector<QPointer<QThread>> threads;
    if (worker_ != nullptr) {
        analyses.push_back(std::exchange(worker_, nullptr));
        threads.emplace_back(analyses.back());
    }
    if (lot != nullptr) threads.emplace_back(lot);
    for (AnalyseWorker* worker : std::exchange(abandonnes_, {})) {
        analyses.push_back(worker);
        threads.emplace_back(worker);
    }
    abandonner_chargement();
    for (QThread* chargement : std::exchange(chargements_detaches_, {})) {
        analyses.push_back(chargement);
        threads.emplace_back(chargement);
    }
    const std::vector<QPointer<QThread>> restants = arreter_threads(threads, attente_ms, attente_);
    for (QThread* worker : analyses) {
        // Cuts finished as well, so no later end calls back into this session; an end already
        // queued finds the lists empty.
        disconnect(worker, nullptr, this, nullptr);
        if (!worker->isRunning()) delete worker;
    }
    // Un thread qui tourne encore ne peut pas être détruit : il n'a plus de parent qui le
    // détruirait avec lui, et le processus finira sans l'attendre.
    for (const QPointer<QThread>& thread : restants) {
        if (thread.isNull()) continue;
        disconnect(thread, nullptr, this, nullptr);
        thread->setParent(nullptr);
    }
    return static_cast<int>(restants.size());
}

}  // namespace dalvexor
