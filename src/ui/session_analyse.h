#pragma once
// Passes d'analyse de la fenêtre principale, sans aucun widget : un seul AnalyseWorker
// courant, une relance en attente au plus (jamais de file), les workers détachés qui
// finissent sans être vus, le cache et les paramètres de la dernière passe réussie,
// les minuteries de l'analyse différée et du voile de progression, l'estimation du
// temps restant. La fenêtre lui dit quoi analyser (un fournisseur lu au démarrage de
// chaque passe) et ne fait que montrer ce qu'elle signale. Fil de l'interface.
// Elle lit aussi les images et les projets à ouvrir hors du thread de l'interface : une
// seule lecture courante, les précédentes oubliées. Offre enfin l'arrêt borné de threads de travail
// (`arreter_threads`) que la fermeture de la fenêtre applique à tous ses workers.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "documents/projet.h"
#include "moteur/analyse.h"
#include "moteur/parametres.h"
#include "moteur/worker.h"
#include "base/valeur.h"

namespace dalvexor {

inline constexpr int DELAI_ANALYSE_MS = 600;
inline constexpr int DELAI_OVERLAY_MS = 250;
inline constexpr int ATTENTE_ARRET_MS = 15000;

// Ce qu'une passe analyse, lu au moment où elle démarre.
struct EntreePasse {
    cv::Mat image;
    cv::Mat masque;
    Params params;
    std::optional<cv::Point> centre;
    std::string nom_image;
};

// Rend l'entrée de la prochaine passe, ou rien quand il n'y a rien à analyser.
using FournisseurPasse = std::function<std::optional<EntreePasse>()>;
// Crée le worker d'une passe (sans le démarrer) ; remplaçable pour les essais.
using FabriqueWorker =
    std::function<AnalyseWorker*(const EntreePasse& entree, std::optional<Params> dp, std::shared_ptr<Cache> cache)>;
// Crée le worker qui lit une image (sans le démarrer) ; remplaçable pour les essais.
using FabriqueChargement = std::function<ChargementWorker*(const std::filesystem::path& chemin)>;
// Secondes d'une horloge monotone.
using Horloge = std::function<double()>;
// L'horloge par défaut : secondes écoulées depuis sa première lecture.
double horloge_monotone();

// Attend la fin d'un thread au plus `delai_ms` ; vrai quand il est fini. Remplaçable pour
// les essais, qui ne veulent pas attendre quinze secondes un worker bloqué.
using AttenteThread = std::function<bool(QThread& thread, int delai_ms)>;
bool attendre_thread(QThread& thread, int delai_ms);

// Coupe toutes les connexions des signaux de résultat, d'erreur, de progression et
// d'annulation d'un worker (ceux qu'il a parmi « resultats_prets », « erreur »,
// « progression », « annulee », « termine », « annule ») ; `finished` reste branché.
void deconnecter_worker(QThread* worker);

// Arrêt en deux temps : chaque thread encore vivant est déconnecté et prié de s'arrêter,
// puis chacun, dans l'ordre, est attendu au plus `attente_ms`. Un thread n'est jamais
// interrompu de l'extérieur : celui qui tourne encore est journalisé (nom de sa classe et
// délai) et rendu, pour que l'appelant termine le processus sans lui. Les threads disparus
// ou finis sont passés.
std::vector<QPointer<QThread>> arreter_threads(const std::vector<QPointer<QThread>>& threads, int attente_ms,
                                               const AttenteThread& attendre = &attendre_thread);

// Termine le processus à l'instant avec `code`, sans attendre ni détruire quoi que ce soit :
// ce qui reste quand un thread de travail tourne encore et ne doit pas être interrompu.
[[noreturn]] void terminer_processus(int code);

// Avancement d'une barre de 0 à 1000 : fraction bornée à 0 … 1, fois 1000, tronquée.
int valeur_progression(double fraction);
// Secondes restantes : par la fraction quand elle atteint 0.1, sinon par la durée lissée
// des passes précédentes ; rien sans l'une ni l'autre.
std::optional<double> estimer_restant(double fraction, double ecoule_s, std::optional<double> duree_moyenne_s);
// « ≈ 7 s restantes » pour une estimation d'au moins une seconde, sinon le texte vide.
QString texte_temps_restant(std::optional<double> restant_s);

class SessionAnalyse : public QObject {
    Q_OBJECT
public:
    explicit SessionAnalyse(FournisseurPasse fournir, QObject* parent = nullptr);
    // Arrête tous les workers (attente bornée) ; ceux qui tournent encore sont laissés.
    ~SessionAnalyse() override;

    void definir_fabrique(FabriqueWorker fabrique);
    void definir_fabrique_chargement(FabriqueChargement fabrique);
    void definir_horloge(Horloge horloge);
    void definir_attente(AttenteThread attente);

    // Démarre une passe, ou la met en attente si une passe court déjà.
    void lancer();
    // Relance la minuterie de l'analyse différée (la passe démarre à son échéance).
    void differer();
    // Détache la passe en cours : ses résultats ne seront jamais signalés.
    void abandonner();
    // Demande l'arrêt de la passe en cours et oublie la relance ; vrai si une passe courait.
    bool annuler();
    // Nouvelle image : cache neuf, plus de paramètres précédents, prochain résultat « premier ».
    void reinitialiser();
    // Lâche le cache et les paramètres précédents (un worker détaché garde le sien jusqu'à sa fin).
    void liberer();
    // Lit une image sur un autre thread ; la lecture précédente, s'il y en a une, est oubliée.
    // Une seule issue est signalée : `image_chargee` ou `image_refusee`.
    void charger_image(const std::filesystem::path& chemin);
    // De même pour un projet : `projet_charge` ou `projet_refuse`.
    void charger_projet(const std::filesystem::path& chemin);
    // Oublie la lecture en cours : son issue ne sera jamais signalée.
    void abandonner_chargement();
    // Fin de l'application : plus de relance ni de minuterie, puis `arreter_threads` sur le
    // worker courant, `lot` (le thread d'un lot en cours, s'il est donné), les workers
    // détachés et les lectures d'image, dans cet ordre ; ces workers arrêtés sont ensuite
    // détruits. Rend le nombre de threads qui tournent encore après l'attente : détachés de
    // tout parent et jamais détruits, ils ne laissent au processus que sa fin sans eux.
    int arreter_tout(int attente_ms = ATTENTE_ARRET_MS, QThread* lot = nullptr);

    // Une passe court, attend, ou la minuterie de l'analyse différée est armée.
    bool en_cours() const;
    bool active() const { return active_; }
    bool chargement_en_cours() const { return chargement_ != nullptr; }
    bool en_attente() const { return en_attente_; }
    bool premier_chargement() const { return premier_chargement_; }
    void marquer_premier_affiche() { premier_chargement_ = false; }
    const std::optional<Params>& derniers_params() const { return derniers_params_; }
    AnalyseWorker* worker() const { return worker_; }
    int nb_abandonnes() const { return static_cast<int>(abandonnes_.size()); }
    QTimer& timer_analyse() { return timer_analyse_; }
    QTimer& timer_overlay() { return timer_overlay_; }

signals:
    void passe_demarree();
    // Étape, avancement de 0 à 1000 et texte du temps restant (vide sans estimation).
    void progression(const QString& etape, int valeur, const QString& detail);
    void resultats(const dalvexor::JeuVues& vues, const dalvexor::Valeur& mesures, const dalvexor::Params& params);
    void erreur(const QString& message);
    void annulee();
    void annulation_demandee();
    // La passe dure depuis DELAI_OVERLAY_MS : le voile de progression peut paraître.
    void overlay_attendu();
    // La passe courante est finie et aucune autre n'attend.
    void terminee();
    // Issue de la lecture courante (celle de `charger_image`), le chemin demandé avec.
    void image_chargee(const std::filesystem::path& chemin, const dalvexor::ImageChargee& chargee);
    void image_refusee(const std::filesystem::path& chemin, const QString& message);
    // L'erreur de lecture est celle de charger_projet, à relancer.
    void projet_charge(const std::filesystem::path& chemin, const dalvexor::Projet& projet);
    void projet_refuse(const std::filesystem::path& chemin, const std::exception_ptr& echec);
    // Empreinte SHA-256 du fichier d'une lecture dont l'issue a été signalée (image ou projet
    // pris), calculée ensuite par le thread de la lecture ; jamais attendue ici.
    void empreinte_calculee(const std::filesystem::path& chemin, const std::string& empreinte);

private:
    AnalyseWorker* creer_worker(const EntreePasse& entree);
    void connecter(AnalyseWorker* worker);
    void sur_progression(AnalyseWorker* worker, const QString& etape, double fraction);
    void sur_resultats(AnalyseWorker* worker, const JeuVues& vues, const Valeur& mesures, const Params& params);
    void sur_echec(AnalyseWorker* worker, const QString& message);
    void sur_annulation(AnalyseWorker* worker);
    void sur_fin(AnalyseWorker* worker);
    double maintenant() const;
    // Fait du worker la lecture courante, la démarre et branche sa fin.
    void demarrer_chargement(QThread* chargement);
    // Vrai (et la lecture détachée) quand l'issue vient de la lecture courante.
    bool prendre_issue(QThread* chargement);
    void sur_fin_chargement(QThread* chargement);

    FournisseurPasse fournir_;
    FabriqueWorker fabrique_;
    FabriqueChargement fabrique_chargement_;
    Horloge horloge_;
    AttenteThread attente_;
    QTimer timer_analyse_;
    QTimer timer_overlay_;
    AnalyseWorker* worker_ = nullptr;
    std::vector<AnalyseWorker*> abandonnes_;
    QThread* chargement_ = nullptr;
    std::vector<QThread*> chargements_detaches_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
    std::optional<Params> derniers_params_;
    bool active_ = false;
    bool en_attente_ = false;
    bool premier_chargement_ = false;
    double debut_ = 0.0;
    std::optional<double> duree_moyenne_;
};

}  // namespace dalvexor
