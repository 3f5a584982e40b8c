// Threads d'analyse : une seule issue par exécution, annulation entre deux
// étapes, cache vidé après tout échec ; pool du lot rendu dans l'ordre
// d'entrée, annulable, qui rend à OpenCV son nombre de threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QTemporaryDir>

#include "moteur/images.h"
#include "base/journal.h"
#include "outils_threads.h"
#include "synthese.h"
#include "moteur/worker.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// Runs the worker threads and the batch function against synthetic images or scripted failures,
// then checks what came out. For a worker, a test connects its listeners, calls executer, and then
// compares the recorded signals with an exact ordered list. Failures are injected by overriding
// the pass or by throwing inside a task, so every error kind is reproduced without damaged data or
// real memory shortage. The batch tests use mutexes and condition variables to force an order
// between tasks and collection, then check delivery order, cancellation and the OpenCV thread
// count. Expected texts and signal lists are part of the contract and must change with the code
// under test.
cv::Mat petite_image() { return synthese::image_tissu({.largeur = 240, .hauteur = 200, .filaments = 8}); }

// Issues reçues d'un AnalyseWorker, dans l'ordre.
struct Issues {
    std::vector<std::string> etapes;
    std::vector<std::string> signaux;
    Valeur mesures;
    JeuVues vues;
    QString message;

    // Connect before the worker starts, or early signals are lost. The worker is the context
    // object, so signals emitted by its running thread are queued to the thread that created it,
    // and the lists need no lock. The lambdas hold this object's address: it must stay in place,
    // uncopied, until the run has ended.
    void ecouter(AnalyseWorker& w) {
        QObject::connect(&w, &AnalyseWorker::progression, &w,
                         [this](const QString& e, double) { etapes.push_back(e.toStdString()); });
        QObject::connect(&w, &AnalyseWorker::resultats_prets, &w,
                         [this](const JeuVues& v, const Valeur& m, const Params&) {
                             // The three outcomes and the thread's end share one list, so
                             // comparing it with an exact vector also catches a second outcome or
                             // one that comes after finished.
                             signaux.push_back("resultats");
                             vues = v;
                             mesures = m;
                         });
        QObject::connect(&w, &AnalyseWorker::erreur, &w, [this](const QString& m) {
            signaux.push_back("erreur");
            message = m;
        });
        QObject::connect(&w, &AnalyseWorker::annulee, &w, [this] { signaux.push_back("annulee"); });
        QObject::connect(&w, &QThread::finished, &w, [this] { signaux.push_back("finished"); });
    }
};

}  // namespace

// Le masque est partagé, pas copié : la gomme qui continue pendant la passe peint dans une
// copie (le document d'analyse le vérifie).
TEST(AnalyseWorker, PasseComplete) {
    // The all-255 mask covers the whole image. The path given to the worker has a folder in front
    // of the file name, which lets the test see that the measures keep "essai.png" alone.
    const cv::Mat image = petite_image();
    const cv::Mat masque(image.size(), CV_8UC1, cv::Scalar(255));
    auto cache = std::make_shared<Cache>();
    Params p;
    p.tulipe = 20;
    AnalyseWorker w(image, masque, p, std::nullopt, cache, std::nullopt, "dossier/essai.png");
    Issues issues;
    issues.ecouter(w);
    executer(w);

    EXPECT_EQ(issues.signaux, (std::vector<std::string>{"resultats", "finished"}));
    // The list is exact: a step added, renamed or moved in the pass fails here. The cancellation
    // test also relies on one of these texts.
    EXPECT_EQ(issues.etapes, (std::vector<std::string>{"Filtrage…", "Segmentation…",
                                                       "Calcul des métriques…",
                                                       "Génération des vues…", "Terminé"}));
    EXPECT_EQ(issues.mesures.trouver("Fichier")->texte(), "essai.png");
    EXPECT_GT(issues.mesures.trouver("Aire Forme (px)")->entier(), 0);
    // Stops the test here if there are no views, because front() on an empty list would be
    // undefined.
    ASSERT_FALSE(issues.vues.empty());
    EXPECT_EQ(issues.vues.noms().front(), "Rendu Final Complet");
    // The counterpart of the failure tests: a pass that succeeds leaves its intermediate results
    // in the shared cache.
    EXPECT_FALSE(cache->vide());
}

// Cancels at the last working step, when filtering, segmentation and metrics are already
// announced. The run must still end with annulee alone, with no results, and the cache must be
// empty despite the work done.
TEST(AnalyseWorker, AnnuleePendantLaGenerationDesVues) {
    const cv::Mat image = petite_image();
    auto cache = std::make_shared<Cache>();
    AnalyseWorker w(image, cv::Mat(image.size(), CV_8UC1, cv::Scalar(255)), Params{}, std::nullopt, cache,
                    std::nullopt, "a.png");
    // Connexion directe : la demande arrive sur le thread de travail pendant la construction des vues.
    QObject::connect(
        &w, &AnalyseWorker::progression, &w,
        [&w](const QString& etape) {
            // The text must match the step emitted by the worker exactly. If it differed, no
            // interruption would be requested and the run would end with results.
            if (etape == QString::fromUtf8("Génération des vues…")) w.requestInterruption();
        },
        Qt::DirectConnection);
    Issues issues;
    issues.ecouter(w);
    executer(w);
    EXPECT_EQ(issues.signaux, (std::vector<std::string>{"annulee", "finished"}));
    EXPECT_TRUE(cache->vide());
}

namespace {

// Worker dont la passe remplit une partie du cache puis échoue.
class WorkerEnEchec : public AnalyseWorker {
public:
    // The base class is initialised before the members, so it receives its copy of the shared
    // pointer before the parameter is moved into cache_. Worker, test and base therefore refer to
    // the same cache.
    WorkerEnEchec(std::shared_ptr<Cache> cache, std::function<void()> echec)
        : AnalyseWorker(cv::Mat(32, 32, CV_8UC3), cv::Mat(32, 32, CV_8UC1), Params{}, std::nullopt, cache,
                        std::nullopt, "b.png"),
          cache_(std::move(cache)),
          echec_(std::move(echec)) {}

protected:
    // Replaces the real analysis. It fills two cache fields before calling echec_, so that an
    // empty cache afterwards proves it was cleared rather than never used. The return is reached
    // only if the callable does not throw.
    ResultatAnalyse executer_passe(const SuiviProgression& suivi, const TestAnnulation&) override {
        suivi("Filtrage…", 0.02);
        cache_->img_travail = cv::Mat(32, 32, CV_8UC1, cv::Scalar(7));
        cache_->petales = 3;
        echec_();
        return {};
    }

private:
    std::shared_ptr<Cache> cache_;
    std::function<void()> echec_;
};

}  // namespace

// Each case pairs a way to fail with the start of the message expected. Both bad_alloc and an
// OpenCV exception carrying StsNoMem must give the same memory text, and the thrown int checks
// that something not derived from std::exception still ends in an erreur signal.
TEST(AnalyseWorker, EchecsViderLeCacheEtDonnentUnMessage) {
    const std::string memoire(MESSAGE_MEMOIRE_ANALYSE);
    const std::vector<std::pair<std::function<void()>, std::string>> cas = {
        {[] { throw std::bad_alloc(); }, memoire},
        {[] { throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate", "f", "x.cpp", 1); }, memoire},
        {[] {
             // Adding a 2x2 matrix to a 3x3 one makes OpenCV raise its own exception. Its text
             // contains details that vary with the build, so only the prefix "error: " is
             // expected.
             cv::Mat somme;
             cv::add(cv::Mat(2, 2, CV_8UC1), cv::Mat(3, 3, CV_8UC1), somme);
         },
         "error: "},
        {[] { throw ErreurImage("refus"); }, "ErreurImage: refus"},
        {[] { throw std::out_of_range("clé"); }, "ErreurCle: clé"},
        {[] { throw 42; }, "ErreurInterne: erreur inconnue"},
    };
    for (const auto& [echec, attendu] : cas) {
        SCOPED_TRACE(attendu);
        Capture capture;
        // A new cache and worker for each case, so that no state left by one failure can satisfy
        // the checks of the next.
        auto cache = std::make_shared<Cache>();
        WorkerEnEchec w(cache, echec);
        Issues issues;
        issues.ecouter(w);
        executer(w);
        EXPECT_EQ(issues.signaux, (std::vector<std::string>{"erreur", "finished"}));
        // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the
        // message begins with the expected text.
        EXPECT_EQ(issues.message.toStdString().rfind(attendu, 0), 0u) << issues.message.toStdString();
        EXPECT_TRUE(cache->vide());
        // Memory failures have their own journal title; the other cases share the general one.
        // Both end with the name of the image.
        const std::string debut = attendu == memoire ? "Mémoire insuffisante : b.png" : "Analyse en échec : b.png";
        const auto entrees = capture.commencant_par(debut);
        // Exactly one entry per failure. The assertion also protects the entrees[0] accesses
        // below.
        ASSERT_EQ(entrees.size(), 1u);
        EXPECT_EQ(entrees[0].niveau, NiveauJournal::Erreur);
        EXPECT_FALSE(entrees[0].trace.empty());
    }
}

// La lecture d'une image : l'image, puis l'empreinte du fichier lue par le même thread,
// puis la fin ; un refus n'a pas d'empreinte.
TEST(ChargementWorker, ImagePuisEmpreinteDuFichier) {
    QTemporaryDir dossier;
    const fs::path image = fs::path(dossier.path().toStdString()) / "a.png";
    cv::imwrite(image.string(), petite_image());
    const fs::path abimee = fs::path(dossier.path().toStdString()) / "b.png";
    // The extension is that of an image but the content is text, so the refusal has to come from
    // reading it. The temporary stream closes at the end of this statement, which puts the bytes
    // on disk before the worker opens the file.
    std::ofstream(abimee, std::ios::binary) << "pas une image";
    const std::vector<std::pair<fs::path, std::vector<std::string>>> cas = {
        {image, {"image", "empreinte", "finished"}},
        {abimee, {"erreur", "finished"}},
    };
    // The valid file must give image, then empreinte, then finished; the damaged one gives erreur
    // and finished.
    for (const auto& [chemin, attendus] : cas) {
        ChargementWorker w(chemin);
        std::vector<std::string> signaux;
        QString empreinte;
        QObject::connect(&w, &ChargementWorker::resultats_prets, &w, [&](const ImageChargee&) { signaux.push_back("image"); });
        QObject::connect(&w, &ChargementWorker::erreur, &w, [&](const QString&) { signaux.push_back("erreur"); });
        QObject::connect(&w, &ChargementWorker::empreinte_calculee, &w, [&](const QString& e) {
            signaux.push_back("empreinte");
            empreinte = e;
        });
        QObject::connect(&w, &QThread::finished, &w, [&] { signaux.push_back("finished"); });
        executer(w);
        EXPECT_EQ(signaux, attendus) << chemin;
        // The refused file leaves the string empty and skips this part. Otherwise the expected
        // value is the lowercase hexadecimal SHA-256 of the raw file bytes, not of the decoded
        // pixels.
        if (!empreinte.isEmpty()) {
            std::ifstream flux(chemin, std::ios::binary);
            const std::string octets((std::istreambuf_iterator<char>(flux)), {});
            EXPECT_EQ(empreinte.toStdString(),
                      QCryptographicHash::hash(QByteArray::fromStdString(octets), QCryptographicHash::Sha256)
                          .toHex()
                          .toStdString());
        }
    }
}

// Pins the labels that prefix error messages. invalid_argument and out_of_range are both
// logic_error but must keep different labels, so the more specific type has to be recognised
// first; filesystem_error and ios_base::failure share one.
TEST(Worker, GenresDErreurStables) {
    EXPECT_EQ(genre_erreur(cv::Exception(cv::Error::StsBadArg, "m", "f", "x", 1)), "error");
    EXPECT_EQ(genre_erreur(ErreurImage("x")), "ErreurImage");
    EXPECT_EQ(genre_erreur(AnalyseAnnulee()), genre_erreur(AnalyseAnnulee()));
    EXPECT_EQ(genre_erreur(std::bad_alloc()), "ErreurMemoire");
    EXPECT_EQ(genre_erreur(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
              "ErreurFichier");
    EXPECT_EQ(genre_erreur(std::ios_base::failure("x")), "ErreurFichier");
    EXPECT_EQ(genre_erreur(std::invalid_argument("x")), "ErreurValeur");
    EXPECT_EQ(genre_erreur(std::out_of_range("x")), "ErreurCle");
    EXPECT_EQ(genre_erreur(std::runtime_error("x")), "ErreurInterne");
}

// Une seule lecture de la nature d'une erreur : famille, mémoire, erreur de Dalvexor.
TEST(Worker, NatureDUneErreur) {
    using Famille = NatureErreur::Famille;
    // One scripted throw with the family and memory flag expected from it. The two are
    // independent: an OpenCV exception with StsNoMem stays in the OpenCV family yet has memoire
    // set.
    struct Cas {
        const char* nom;
        std::function<void()> lever;
        Famille famille;
        bool memoire;
    };
    const Cas cas[] = {
        {"OpenCV", [] { throw cv::Exception(cv::Error::StsBadArg, "m", "f", "x", 1); }, Famille::OpenCV, false},
        {"OpenCV sans mémoire", [] { throw cv::Exception(cv::Error::StsNoMem, "m", "f", "x", 1); }, Famille::OpenCV,
         true},
        {"image refusée", [] { throw ErreurImage("x"); }, Famille::Dalvexor, false},
        {"bad_alloc", [] { throw std::bad_alloc(); }, Famille::Memoire, true},
        {"filesystem_error",
         [] { throw fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied)); },
         Famille::Systeme, false},
        {"out_of_range", [] { throw std::out_of_range("x"); }, Famille::Cle, false},
        {"domain_error", [] { throw std::domain_error("x"); }, Famille::Valeur, false},
        {"runtime_error", [] { throw std::runtime_error("x"); }, Famille::Interne, false},
    };
    for (const Cas& c : cas) {
        try {
            c.lever();
            // Reached only when the callable returns without throwing, which would otherwise let
            // the case pass unchecked.
            ADD_FAILURE() << c.nom;
        } catch (const std::exception& e) {
            const NatureErreur nature = nature_erreur(e);
            EXPECT_EQ(nature.famille, c.famille) << c.nom;
            EXPECT_EQ(nature.memoire, c.memoire) << c.nom;
            // The dalvexor pointer must be set for the Dalvexor family and null for the others, so
            // code can test either one.
            EXPECT_EQ(nature.dalvexor != nullptr, c.famille == Famille::Dalvexor) << c.nom;
        }
    }
}

// ------------------------------------------------------------------ pool du lot

namespace {

// Rendez-vous entre les tâches d'un essai et le thread qui recueille.
struct Rendezvous {
    std::mutex verrou;
    std::condition_variable signal;
    std::vector<int> finies;      // index des tâches, dans l'ordre où elles finissent
    std::vector<int> recueillies;  // index reçus par `recueillir`, dans l'ordre
    std::set<std::string> threads;

    // The condition is evaluated with verrou held, so it may read the lists directly but must not
    // call noter, which would lock the same mutex again. There is no timeout: a condition that
    // never becomes true blocks the test.
    void attendre(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> attente(verrou);
        signal.wait(attente, condition);
    }
    // Pass one of this object's own lists, since verrou protects those. All waiters are woken
    // because they wait on different conditions.
    void noter(std::vector<int>& liste, int index) {
        {
            const std::lock_guard<std::mutex> g(verrou);
            liste.push_back(index);
        }
        signal.notify_all();
    }
    // Takes no lock: call it with verrou held, as inside a condition given to attendre.
    bool contient(const std::vector<int>& liste, int index) const {
        return std::find(liste.begin(), liste.end(), index) != liste.end();
    }
};

}  // namespace

TEST(PoolLot, OrdreDEntreeGardeEtResultatsAuFilDeLEau) {
    Rendezvous rdv;
    // 8 processeurs, 4 entrées : 4 tâches en même temps (chacune attend que les
    // quatre aient commencé). L'entrée 0 finit après les entrées 1 et 2 ;
    // l'entrée 3 ne finit qu'une fois l'entrée 2 recueillie.
    const auto tache = [&rdv](int index, int threads) {
        // 8 processors shared between 4 simultaneous tasks leave 2 threads for each.
        EXPECT_EQ(threads, 2);
        {
            const std::lock_guard<std::mutex> g(rdv.verrou);
            rdv.threads.insert(nom_thread_courant());
        }
        rdv.signal.notify_all();
        // The set holds distinct thread names, so it reaches 4 only if four different threads are
        // inside tasks together. With fewer, the tasks would wait here forever.
        rdv.attendre([&] { return rdv.threads.size() == 4; });
        if (index == 0) rdv.attendre([&] { return rdv.contient(rdv.finies, 1) && rdv.contient(rdv.finies, 2); });
        // Entry 2 can be collected only after 0 and 1, so this wait ends only if results are
        // delivered while the batch is still running. A pool that kept everything until the end
        // would deadlock.
        if (index == 3) rdv.attendre([&] { return rdv.contient(rdv.recueillies, 2); });
        rdv.noter(rdv.finies, index);
        return ResultatLot{index, "e" + std::to_string(index), Valeur::objet_vide(), {}, {}};
    };
    std::vector<std::string> noms;
    analyser_lot(
        4, tache,
        [&](ResultatLot r) {
            noms.push_back(r.nom);
            // recueillies goes through noter because task 3 reads it from another thread and must
            // be woken. noms is used by no task and needs no lock.
            rdv.noter(rdv.recueillies, r.index);
        },
        {}, 8);
    EXPECT_EQ(rdv.recueillies, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(noms, (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
    // The waits allow two finishing orders, 1, 2, 0, 3 or 2, 1, 0, 3. Entry 3 is last and entry 0
    // is never first, yet collection still follows 0, 1, 2, 3.
    EXPECT_EQ(rdv.finies.back(), 3);
    EXPECT_NE(rdv.finies.front(), 0);
    EXPECT_EQ(rdv.threads, (std::set<std::string>{"lot_0", "lot_1", "lot_2", "lot_3"}));
}

TEST(PoolLot, ErreurNonAbsorbeeArreteLeLotEtRetablitOpenCV) {
    cv::setNumThreads(3);
    // Reads the count back instead of assuming 3, since OpenCV may not apply the requested value
    // in every build. The tasks then change this setting, which gives the final comparison
    // something to detect.
    const int threads_avant = cv::getNumThreads();
    std::vector<int> recueillies;
    const auto tache = [](int index, int threads) {
        cv::setNumThreads(threads);
        // Entries 0 and 1 succeed and must still be delivered; the exception of entry 2 must then
        // reach the caller of analyser_lot with its type and text intact.
        if (index == 2) throw std::runtime_error("panne");
        return ResultatLot{index, "", Valeur::objet_vide(), {}, {}};
    };
    try {
        analyser_lot(5, tache, [&](ResultatLot r) { recueillies.push_back(r.index); }, {}, 2);
        ADD_FAILURE() << "l'erreur aurait dû interrompre le lot";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "panne");
    }
    EXPECT_EQ(recueillies, (std::vector<int>{0, 1}));
    EXPECT_EQ(cv::getNumThreads(), threads_avant);
}

TEST(PoolLot, AnnulationRetireLesTachesNonCommencees) {
    cv::setNumThreads(3);
    const int threads_avant = cv::getNumThreads();
    std::mutex verrou;
    std::condition_variable signal;
    bool annule = false;
    std::atomic<int> commencees{0};
    // A plain int shared by the collecting callback and the cancellation test, so those two must
    // not run at the same time. commencees is atomic because tasks increment it.
    int recueillies = 0;
    // 2 processeurs : une seule tâche à la fois. À partir de la troisième, chaque
    // entrée attend l'annulation puis travaille un peu : celle qui tourne à ce
    // moment va à son terme, les suivantes ne commencent pas.
    analyser_lot(
        50,
        [&](int index, int threads) {
            ++commencees;
            cv::setNumThreads(threads);
            // Entries 0 and 1 pass straight through, which lets the collected count reach 2 and
            // trigger the cancellation. Entry 2 then blocks until annule is set.
            if (index >= 2) {
                std::unique_lock<std::mutex> attente(verrou);
                signal.wait(attente, [&] { return annule; });
                // Releases the mutex before sleeping. The 50 ms keep the running task busy while
                // the pool withdraws those still waiting.
                attente.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return ResultatLot{index, "", Valeur::objet_vide(), {}, {}};
        },
        [&](ResultatLot) { ++recueillies; },
        [&] {
            if (recueillies < 2) return false;
            {
                // annule changes under the mutex, so a task cannot check it, miss the notification
                // and then sleep for good.
                const std::lock_guard<std::mutex> g(verrou);
                annule = true;
            }
            signal.notify_all();
            return true;
        },
        2);
    // Entry 2 runs to its end but its result is not collected. Normally 3 tasks have started; the
    // limit of 10 out of 50 leaves a margin for timing.
    EXPECT_EQ(recueillies, 2);
    EXPECT_LT(commencees.load(), 10);
    EXPECT_EQ(cv::getNumThreads(), threads_avant);
}

TEST(Worker, MessageDUneEntreeEnEchec) {
    const std::string memoire = "ErreurMemoire: " + std::string(MESSAGE_MEMOIRE_ANALYSE);
    // An image refusal gives its bare text here, without the "ErreurImage: " prefix that
    // AnalyseWorker puts before it. The memory text is the reverse: prefixed here, bare in the
    // worker.
    EXPECT_EQ(message_echec_lot(ErreurImage("Le fichier « a.png » est vide (0 octet).")),
              "Le fichier « a.png » est vide (0 octet).");
    EXPECT_EQ(message_echec_lot(cv::Exception(cv::Error::StsBadArg, "m", "f", "x", 1))->rfind("error: ", 0), 0u);
    EXPECT_EQ(message_echec_lot(std::bad_alloc()), memoire);
    EXPECT_EQ(message_echec_lot(cv::Exception(cv::Error::StsNoMem, "m", "f", "x", 1)), memoire);
    EXPECT_EQ(message_echec_lot(std::invalid_argument("x")), "ErreurValeur: x");
    EXPECT_EQ(message_echec_lot(std::out_of_range("x")), "ErreurCle: x");
    EXPECT_EQ(message_echec_lot(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied)))
                  ->rfind("ErreurFichier: ", 0),
              0u);
    // An internal error and a cancellation give no text, which lets a caller tell them from a
    // failure that can be reported against a single entry.
    EXPECT_EQ(message_echec_lot(std::runtime_error("x")), std::nullopt);
    EXPECT_EQ(message_echec_lot(AnalyseAnnulee()), std::nullopt);
}
