#include "moteur/worker.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QThreadPool>

#include "base/chemin_utf8.h"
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

bool memoire_epuisee(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
    const auto* opencv = dynamic_cast<const cv::Exception*>(&e);
    return opencv && opencv->code == cv::Error::StsNoMem;
}

// « genre: texte » d'une erreur quelconque.
std::string decrire(const std::exception& e) { return genre_erreur(e) + ": " + e.what(); }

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
    return memoire_epuisee(e) || dynamic_cast<const cv::Exception*>(&e) || dynamic_cast<const std::system_error*>(&e) ||
           dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
           dynamic_cast<const std::out_of_range*>(&e);
}

// Nommage des threads d'un pool de lot : « lot_0 », « lot_1 »… dans l'ordre de leur première tâche.
struct NommagePool {
    std::atomic<int> suivant{0};
};
thread_local const NommagePool* pool_du_thread = nullptr;

void nommer_thread_du_pool(NommagePool& nommage) {
    if (pool_du_thread == &nommage) return;
    pool_du_thread = &nommage;
    const std::string nom = "lot_" + std::to_string(nommage.suivant++);
    nommer_thread_courant(nom);
    if (QThread* thread = QThread::currentThread()) thread->setObjectName(QString::fromStdString(nom));
}

// En fin de lot, quoi qu'il arrive : retire les tâches non commencées, attend
// celles qui tournent et rend à OpenCV son nombre de threads.
class FinLot {
public:
    FinLot(QThreadPool& pool, int threads_opencv) : pool_(pool), threads_opencv_(threads_opencv) {}
    FinLot(const FinLot&) = delete;
    FinLot& operator=(const FinLot&) = delete;
    ~FinLot() {
        pool_.clear();
        pool_.waitForDone();
        cv::setNumThreads(threads_opencv_);
    }

private:
    QThreadPool& pool_;
    int threads_opencv_;
};

}  // namespace

std::string genre_erreur(const std::exception& e) {
    if (dynamic_cast<const cv::Exception*>(&e)) return "error";
    if (const auto* d = dynamic_cast<const ErreurDalvexor*>(&e)) return d->genre();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "ErreurMemoire";
    if (dynamic_cast<const std::system_error*>(&e)) return "ErreurFichier";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "ErreurCle";
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e)) {
        return "ErreurValeur";
    }
    return "ErreurInterne";
}

void enregistrer_types_worker() {
    static std::once_flag fait;
    std::call_once(fait, [] {
        qRegisterMetaType<Vue>("dalvexor::Vue");
        qRegisterMetaType<JeuVues>("dalvexor::JeuVues");
        qRegisterMetaType<Valeur>("dalvexor::Valeur");
        qRegisterMetaType<Params>("dalvexor::Params");
        qRegisterMetaType<ResultatLot>("dalvexor::ResultatLot");
        qRegisterMetaType<ResultatsLot>("dalvexor::ResultatsLot");
    });
}

// ------------------------------------------------------------------ lot

ResultatLot _analyser_une(int index, const fs::path& chemin, const std::string& nom, const Params& params,
                          const std::optional<cv::Point>& centre, int threads) {
    ResultatLot resultat{index, nom, Valeur::objet_vide(), {}};
    try {
        // Image, masque et cache vivent dans ce bloc : libérés avant le retour, en toute issue.
        cv::setNumThreads(threads);
        const cv::Mat image = charger_image(chemin).image;
        const cv::Mat masque(image.size(), CV_8UC1, cv::Scalar(255));
        Cache cache;
        resultat.donnees = executer_analyse(image, masque, params, std::nullopt, cache, centre, nom).mesures;
        journal().debug("Image %d du lot analys\u00e9e", index);
    } catch (const ErreurImage& e) {
        resultat.erreur = e.message();
    } catch (const std::exception& e) {
        if (!absorbee_par_le_lot(e)) throw;
        resultat.erreur = memoire_epuisee(e) ? "ErreurMemoire: " + std::string(MESSAGE_MEMOIRE_ANALYSE) : decrire(e);
    }
    return resultat;
}

ResultatsLot analyser_lot(const std::vector<fs::path>& chemins, const Params& params,
                          const std::optional<cv::Point>& centre, const NommerImage& nommer,
                          const ProgressionLot& progression, const TestAnnulation& annule, int cpu) {
    const int total = static_cast<int>(chemins.size());
    const RepartitionLot repartition = repartition_lot(cpu);
    const int taches = std::max(1, std::min(repartition.taches, total));
    std::vector<std::string> noms;
    noms.reserve(chemins.size());
    for (const fs::path& chemin : chemins) noms.push_back(nommer ? nommer(chemin) : chemin_affichable(chemin.filename()));
    journal().debug("Lot : %d image(s), %d t\u00e2che(s) de %d thread(s)", total, taches,
                    repartition.threads_par_tache);

    ResultatsLot resultats;
    std::vector<std::future<ResultatLot>> futurs;
    futurs.reserve(chemins.size());
    NommagePool nommage;
    QThreadPool pool;
    pool.setMaxThreadCount(taches);
    pool.setExpiryTimeout(-1);  // les threads vivent jusqu'à la fin du lot : leurs noms restent « lot_0 »…
    const FinLot fin(pool, cv::getNumThreads());

    for (int i = 0; i < total; ++i) {
        auto promesse = std::make_shared<std::promise<ResultatLot>>();
        futurs.push_back(promesse->get_future());
        pool.start([promesse, i, &nommage, &chemins, &noms, &params, &centre, threads = repartition.threads_par_tache] {
            nommer_thread_du_pool(nommage);
            try {
                promesse->set_value(_analyser_une(i, chemins[static_cast<std::size_t>(i)],
                                                  noms[static_cast<std::size_t>(i)], params, centre, threads));
            } catch (...) {
                promesse->set_exception(std::current_exception());
            }
        });
    }
    for (int i = 0; i < total; ++i) {
        if (annule && annule()) {
            pool.clear();
            break;
        }
        resultats.push_back(futurs[static_cast<std::size_t>(i)].get());
        if (progression) progression(i + 1, total);
    }
    return resultats;
}

// ------------------------------------------------------------------ AnalyseWorker

AnalyseWorker::AnalyseWorker(cv::Mat img_bgr, const cv::Mat& masque_exclusion, Params p, std::optional<Params> dp,
                             std::shared_ptr<Cache> cache, std::optional<cv::Point> centre_manuel,
                             std::string nom_image, QObject* parent)
    : QThread(parent),
      image_(std::move(img_bgr)),
      masque_(masque_exclusion.clone()),
      p_(p),
      dp_(std::move(dp)),
      cache_(cache ? std::move(cache) : std::make_shared<Cache>()),
      centre_(centre_manuel),
      nom_(std::move(nom_image)) {
    enregistrer_types_worker();
}

ResultatAnalyse AnalyseWorker::executer_passe(const SuiviProgression& suivi, const TestAnnulation& annule) {
    return executer_analyse(image_, masque_, p_, dp_, *cache_, centre_, nom_, suivi, annule);
}

void AnalyseWorker::run() {
    std::optional<ResultatAnalyse> resultat;
    std::exception_ptr echec;
    bool est_annulee = false;
    double secondes = 0.0;
    try {
        cv::setNumThreads(threads_opencv());
        const auto debut = std::chrono::steady_clock::now();
        journal().info("Analyse d\u00e9marr\u00e9e : %s", nom_.c_str());
        resultat = executer_passe(
            [this](std::string_view etape, double fraction) { emit progression(vers_qstring(etape), fraction); },
            [this] { return isInterruptionRequested(); });
        secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    } catch (const AnalyseAnnulee&) {
        est_annulee = true;
    } catch (...) {
        echec = std::current_exception();
    }

    if (resultat) {
        journal().info("Analyse termin\u00e9e en %s s", ecrire_fixe(secondes, 2).c_str());
        emit resultats_prets(resultat->vues, resultat->mesures, p_);
        return;
    }
    // Un échec peut laisser des étapes à jour et d'autres non : la passe suivante repart de zéro.
    cache_->vider();
    if (est_annulee) {
        journal().info("Analyse annul\u00e9e : %s", nom_.c_str());
        emit annulee();
    } else if (est_memoire(echec)) {
        journal().ecrire(NiveauJournal::Erreur, "M\u00e9moire insuffisante : " + nom_, decrire(echec));
        emit erreur(vers_qstring(MESSAGE_MEMOIRE_ANALYSE));
    } else {
        const std::string description = decrire(echec);
        journal().ecrire(NiveauJournal::Erreur, "Analyse en \u00e9chec : " + nom_, description);
        emit erreur(QString::fromStdString(description));
    }
}

// ------------------------------------------------------------------ LotWorker

LotWorker::LotWorker(std::vector<fs::path> chemins, Params params, NommerImage nommer, QObject* parent)
    : QThread(parent), chemins_(std::move(chemins)), params_(params), nommer_(std::move(nommer)) {
    enregistrer_types_worker();
}

void LotWorker::run() {
    std::optional<ResultatsLot> resultats;
    std::string description;
    try {
        resultats = analyser_lot(
            chemins_, params_, std::nullopt, nommer_, [this](int faits, int total) { emit progression(faits, total); },
            [this] { return isInterruptionRequested(); }, nombre_cpu());
    } catch (...) {
        description = decrire(std::current_exception());
    }
    if (!resultats) {
        journal().ecrire(NiveauJournal::Erreur, "Analyse par lot en \u00e9chec", description);
        emit erreur(QString::fromStdString(description));
    } else if (isInterruptionRequested()) {
        emit annule();
    } else {
        emit termine(*resultats);
    }
}

}  // namespace dalvexor
