/*
 * Runs analyses and image loading away from the calling thread and turns their exceptions into
 * messages. nature_erreur classifies an exception, and the naming, memory and batch decisions are
 * all built on that result. For a batch, analyser_lot starts a PoolLot whose threads take entry
 * indexes from a shared counter and fill one slot per entry, while the calling thread empties the
 * slots in input order. The two QThread classes do their work in run() and report through signals;
 * an analysis that fails or is cancelled also empties the cache it shares with its creator.
 */
#include "moteur/worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/chemin_utf8.h"
#include "base/empreinte.h"
#include "moteur/images.h"
#include "base/journal.h"
#include "base/nombres.h"
#include "moteur/ressources.h"


namespace fs = std::filesystem;

namespace dalvexor {

namespace {


const Journal& journal() {
    static const Journal j("dalvexor.worker");
    return j;
}

QString vers_qstring(std::string_view texte) {
    return QString::fromUtf8(texte.data(), static_cast<qsizetype>(texte.size()));
}

bool memoire_epuisee(const std::exception& e) { return nature_erreur(e).memoire; }

// « genre: texte » d'une erreur quelconque.
std::string decrire(const std::exception& e) { return genre_erreur(e) + ": " + e.what(); }

// Rethrowing is the way to get the concrete type back from a captured exception. The pointer must
// not be null.
std::string decrire(const std::exception_ptr& erreur) {
    try {
        std::rethrow_exception(erreur);
    } catch (const std::exception& e) {
        return decrire(e);
    } catch (...) {
        return "ErreurInterne: erreur inconnue";
    }
}

bool est_memoire(const std::exception_ptr& erreur) {
    try {
        std::rethrow_exception(erreur);
    } catch (const std::exception& e) {
        return memoire_epuisee(e);
    } catch (...) {
        return false;
    }
}

// Erreurs qui ne font échouer qu'une image d'un lot.
bool absorbee_par_le_lot(const std::exception& e) {
    using Famille = NatureErreur::Famille;
    const NatureErreur nature = nature_erreur(e);
    switch (nature.famille) {
        case Famille::OpenCV:
        case Famille::Memoire:
        case Famille::Systeme:
        case Famille::Cle:
        case Famille::Valeur:
            return true;
        case Famille::Dalvexor:
        case Famille::Interne:
            break;
    }
    // Reached with the flag set only by an exception that is both a Dalvexor error and a
    // std::bad_alloc: running out of memory then still fails one image and not the batch. The
    // Interne family never carries the flag, since nature_erreur would have chosen Memoire.
    return nature.memoire;
}

// Rend à OpenCV, en fin de lot et quoi qu'il arrive, le nombre de threads qu'il avait au début.
class RestaurationThreadsOpenCV {
public:
    // The count is read at construction, so this object must exist before any task changes
    // OpenCV's setting.
    RestaurationThreadsOpenCV() : threads_(cv::getNumThreads()) {}
    RestaurationThreadsOpenCV(const RestaurationThreadsOpenCV&) = delete;
    RestaurationThreadsOpenCV& operator=(const RestaurationThreadsOpenCV&) = delete;
    ~RestaurationThreadsOpenCV() { cv::setNumThreads(threads_); }

private:
    int threads_;
};

// Pool d'un lot : `taches` threads nommés « lot_0 », « lot_1 »… qui prennent
// les entrées dans l'ordre ; l'issue de chaque entrée (résultat ou erreur) va
// dans sa propre case. À la destruction, les entrées non commencées sont
// retirées et les threads attendus.
class PoolLot {
public:
    // The task is kept by reference and must outlive the pool. The slots are all created before
    // the first thread starts and the vector is never resized, so references to its elements stay
    // valid while threads run.
    PoolLot(int nombre, int taches, int threads_par_tache, const TacheLot& tache)
        : nombre_(nombre), threads_par_tache_(threads_par_tache), tache_(tache),
          cases_(static_cast<std::size_t>(nombre)) {
        try {
            for (int numero = 0; numero < taches; ++numero) threads_.emplace_back([this, numero] { travailler(numero); });
        } catch (...) {
            // When a thread can't be started, the destructor of the pool doesn't run, but its
            // members are still destroyed and the threads already started are joined. Emptying the
            // queue first limits that wait to the entries in progress, instead of the whole batch.
            retirer_non_commencees();
            throw;
        }
    }
    PoolLot(const PoolLot&) = delete;
    PoolLot& operator=(const PoolLot&) = delete;
    ~PoolLot() { retirer_non_commencees(); }  // les std::jthread attendent leur fin

    // Attend l'issue de l'entrée `index` et la rend ; relance son erreur.
    ResultatLot attendre(int index) {
        Case& c = cases_[static_cast<std::size_t>(index)];
        std::unique_lock<std::mutex> attente(verrou_);
        // Every finished entry wakes the waiter, whichever slot it filled, so the predicate looks
        // at this slot only. If entry 2 ends before entry 0, a caller waiting for 0 goes back to
        // sleep.
        pret_.wait(attente, [&c] { return c.resultat.has_value() || c.erreur; });
        if (c.erreur) std::rethrow_exception(c.erreur);
        ResultatLot resultat = std::move(*c.resultat);
        // The slot is empty again after this, so an index can be awaited successfully only once: a
        // second call would block forever. The same holds for an entry withdrawn before a thread
        // took it.
        c.resultat.reset();
        return resultat;
    }

    // Moves the counter to the end, so each thread stops at its next turn. Entries already taken
    // run to completion. Calling it again changes nothing, which lets both a cancellation and the
    // destructor use it.
    void retirer_non_commencees() {
        const std::lock_guard<std::mutex> garde(verrou_);
        suivante_ = nombre_;
    }

private:
    struct Case {
        std::optional<ResultatLot> resultat;
        std::exception_ptr erreur;
    };

    // The mutex is held only to take an index and to store an outcome, never during the task
    // itself, so that tasks run in parallel.
    void travailler(int numero) {
        nommer_thread_courant("lot_" + std::to_string(numero));
        while (true) {
            int index = 0;
            {
                const std::lock_guard<std::mutex> garde(verrou_);
                if (suivante_ >= nombre_) return;
                // With 3 entries and 2 threads, indexes 0 and 1 go out first, and whichever thread
                // is free first takes 2. The counter is then 3, and both threads return at their
                // next turn.
                index = suivante_++;
            }
            std::optional<ResultatLot> resultat;
            std::exception_ptr erreur;
            try {
                resultat = tache_(index, threads_par_tache_);
            } catch (...) {
                // Nothing may escape from the thread function, which would end the program. The
                // exception is stored and rethrown on the thread that calls attendre.
                erreur = std::current_exception();
            }
            {
                // Storing under the mutex that the waiter holds while testing its predicate
                // prevents a lost wake-up.
                const std::lock_guard<std::mutex> garde(verrou_);
                Case& c = cases_[static_cast<std::size_t>(index)];
                c.resultat = std::move(resultat);
                c.erreur = erreur;
            }
            pret_.notify_all();
        }
    }

    const int nombre_;
    const int threads_par_tache_;
    const TacheLot& tache_;
    std::mutex verrou_;
    std::condition_variable pret_;
    int suivante_ = 0;
    std::vector<Case> cases_;
    std::vector<std::jthread> threads_;  // dernier membre : détruit (donc attendu) en premier
};

}  // namespace

// The family is the first match, but the memory flag is independent of it: an OpenCV error with
// code StsNoMem has family OpenCV and memoire true. The dalvexor pointer refers to the exception
// passed in and must not be used after that exception is gone.
NatureErreur nature_erreur(const std::exception& e) {
    using Famille = NatureErreur::Famille;
    NatureErreur nature;
    nature.dalvexor = dynamic_cast<const ErreurDalvexor*>(&e);
    const auto* opencv = dynamic_cast<const cv::Exception*>(&e);
    nature.memoire = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                     (opencv != nullptr && opencv->code == cv::Error::StsNoMem);
    if (opencv != nullptr) nature.famille = Famille::OpenCV;
    else if (nature.dalvexor != nullptr) nature.famille = Famille::Dalvexor;
    else if (nature.memoire) nature.famille = Famille::Memoire;
    else if (dynamic_cast<const std::system_error*>(&e) != nullptr) nature.famille = Famille::Systeme;
    else if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) nature.famille = Famille::Cle;
    else if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr || dynamic_cast<const std::domain_error*>(&e) != nullptr)
        nature.famille = Famille::Valeur;
    return nature;
}

std::string genre_erreur(const std::exception& e) {
    using Famille = NatureErreur::Famille;
    const NatureErreur nature = nature_erreur(e);
    switch (nature.famille) {
        case Famille::OpenCV: return "error";
        case Famille::Dalvexor: return nature.dalvexor->genre();
        case Famille::Memoire: return "ErreurMemoire";
        case Famille::Systeme: return "ErreurFichier";
        case Famille::Cle: return "ErreurCle";
        case Famille::Valeur: return "ErreurValeur";
        case Famille::Interne: break;
    }
    return "ErreurInterne";
}

// The order of tests decides the text. An image refusal is recognised first and gives its bare
// message. Memory comes before the general description, so OpenCV's StsNoMem yields the
// "ErreurMemoire" text although genre_erreur calls it "error".
std::optional<std::string> message_echec_lot(const std::exception& e) {
    if (const auto* image = dynamic_cast<const ErreurImage*>(&e)) return image->message();
    if (!absorbee_par_le_lot(e)) return std::nullopt;
    if (memoire_epuisee(e)) return "ErreurMemoire: " + std::string(MESSAGE_MEMOIRE_ANALYSE);
    return decrire(e);
}

void enregistrer_types_worker() {
    static std::once_flag fait;
    // Every worker constructor comes through here, possibly from several threads; the flag makes
    // the registration happen once.
    std::call_once(fait, [] {
        qRegisterMetaType<Vue>("dalvexor::Vue");
        qRegisterMetaType<JeuVues>("dalvexor::JeuVues");
        qRegisterMetaType<Valeur>("dalvexor::Valeur");
        qRegisterMetaType<Params>("dalvexor::Params");
        qRegisterMetaType<ResultatLot>("dalvexor::ResultatLot");
        qRegisterMetaType<ResultatsLot>("dalvexor::ResultatsLot");
        qRegisterMetaType<ImageChargee>("dalvexor::ImageChargee");
    });
}

// ------------------------------------------------------------------ lot

void analyser_lot(int nombre, const TacheLot& tache, const RecueillirLot& recueillir, const TestAnnulation& annule,
                  int cpu) {
    const RepartitionLot repartition = repartition_lot(cpu);
    // There is no use for more threads than entries: 8 processors allow 4 tasks of 2 threads, but
    // 2 images start only 2 tasks, still with 2 threads each. The lower bound keeps one thread for
    // an empty batch, which finds nothing to take and ends.
    const int taches = std::max(1, std::min(repartition.taches, nombre));
    journal().debug("Lot : %d image(s), %d tâche(s) de %d thread(s)", nombre, taches,
                    repartition.threads_par_tache);
    // Ordre de destruction : le pool (retrait puis attente des tâches), puis le rétablissement d'OpenCV.
    const RestaurationThreadsOpenCV restauration;
    PoolLot pool(nombre, taches, repartition.threads_par_tache, tache);
    for (int i = 0; i < nombre; ++i) {
        // Cancellation is looked at between results, so a request made while attendre blocks is
        // seen once that entry has arrived. Returning at once matters: a withdrawn entry would
        // never fill its slot.
        if (annule && annule()) {
            pool.retirer_non_commencees();
            return;
        }
        // An error rethrown here, or thrown by recueillir, leaves the loop. Earlier results have
        // already been delivered, and the pool's destructor withdraws the entries not yet started.
        recueillir(pool.attendre(i));
    }
}

// ------------------------------------------------------------------ AnalyseWorker

AnalyseWorker::AnalyseWorker(cv::Mat img_bgr, const cv::Mat& masque_exclusion, Params p, std::optional<Params> dp,
                             std::shared_ptr<Cache> cache, std::optional<cv::Point> centre_manuel,
                             std::string nom_image, QObject* parent)
    : QThread(parent),
      image_(std::move(img_bgr)),
      masque_(masque_exclusion),
      p_(p),
      dp_(std::move(dp)),
      cache_(cache ? std::move(cache) : std::make_shared<Cache>()),
      centre_(centre_manuel),
      nom_(std::move(nom_image)) {
    enregistrer_types_worker();
}

// The cache can be dereferenced without a test because the constructor creates one when it
// receives a null pointer.
ResultatAnalyse AnalyseWorker::executer_passe(const SuiviProgression& suivi, const TestAnnulation& annule) {
    return executer_analyse(image_, masque_, p_, dp_, *cache_, centre_, nom_, suivi, annule);
}

// Exceptions are first reduced to three local outcomes, then exactly one final signal is emitted,
// outside the try block.
void AnalyseWorker::run() {
    std::optional<ResultatAnalyse> resultat;
    std::exception_ptr echec;
    bool est_annulee = false;
    double secondes = 0.0;
    try {
        cv::setNumThreads(threads_opencv());
        const auto debut = std::chrono::steady_clock::now();
        journal().info("Analyse démarrée : %s", nom_.c_str());
        resultat = executer_passe(
            [this](std::string_view etape, double fraction) { emit progression(vers_qstring(etape), fraction); },
            [this] { return isInterruptionRequested(); });
        secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    } catch (const AnalyseAnnulee&) {
        // Caught ahead of the general handler, so a cancellation isn't reported as an error.
        est_annulee = true;
    } catch (...) {
        echec = std::current_exception();
    }

    if (resultat) {
        journal().info("Analyse terminée en %s s", ecrire_fixe(secondes, 2).c_str());
        emit resultats_prets(resultat->vues, resultat->mesures, p_);
        return;
    }
    // Un échec peut laisser des étapes à jour et d'autres non : la passe suivante repart de zéro.
    cache_->vider();
    // Must be tested before est_memoire: after a cancellation echec is null, and a null pointer
    // can't be rethrown.
    if (est_annulee) {
        journal().info("Analyse annulée : %s", nom_.c_str());
        emit annulee();
    } else if (est_memoire(echec)) {
        // The journal receives the technical detail, while the signal carries only the fixed
        // message.
        journal().ecrire(NiveauJournal::Erreur, "Mémoire insuffisante : " + nom_, decrire(echec));
        emit erreur(vers_qstring(MESSAGE_MEMOIRE_ANALYSE));
    } else {
        const std::string description = decrire(echec);
        journal().ecrire(NiveauJournal::Erreur, "Analyse en échec : " + nom_, description);
        emit erreur(QString::fromStdString(description));
    }
}

// ------------------------------------------------------------------ ChargementWorker

ChargementWorker::ChargementWorker(fs::path chemin, QObject* parent) : QThread(parent), chemin_(std::move(chemin)) {
    enregistrer_types_worker();
}

ImageChargee ChargementWorker::charger() { return charger_image(chemin_); }

std::string ChargementWorker::calculer_empreinte() {
    return empreinte_sha256(chemin_, [this] { return isInterruptionRequested(); });
}

// Loading ends in one signal, the image or an error. The fingerprint step follows only a loaded
// image.
void ChargementWorker::run() {
    std::optional<ImageChargee> chargee;
    QString message;
    try {
        chargee = charger();
    } catch (const ErreurImage& e) {
        // A refusal by the loader is shown as it stands, without the genre prefix that other
        // errors receive.
        message = QString::fromUtf8(e.what());
    } catch (...) {
        const std::string description = decrire(std::current_exception());
        // Le genre seul : le détail peut citer le fichier, la fenêtre le journalise sous son nom montré.
        journal().erreur("Lecture d'image en échec (%s)", description.substr(0, description.find(':')).c_str());
        message = QString::fromStdString(description);
    }
    if (!chargee) {
        emit erreur(message);
        return;
    }
    emit resultats_prets(*chargee);
    // L'empreinte vient après l'image, qu'elle ne retarde pas ; en priorité basse, jamais
    // « inactive » : sur une machine chargée, un thread inactif n'aurait plus jamais le
    // processeur, et les exports qui attendent l'empreinte resteraient refusés.
    setPriority(QThread::LowPriority);
    const std::string empreinte = calculer_empreinte();
    // An interruption can cut the computation short, so its result is dropped in that case and no
    // signal is sent.
    if (!isInterruptionRequested()) emit empreinte_calculee(QString::fromStdString(empreinte));
}

}  // namespace dalvexor
