#pragma once
// Analyses hors du thread de l'interface.
//
// - AnalyseWorker : QThread qui exécute une passe incrémentale pour la fenêtre
//   principale, signale sa progression, honore l'annulation entre deux étapes et
//   émet une seule issue par exécution (résultats, erreur ou annulation).
// - analyser_lot : exécute les tâches d'un lot en parallèle sur un pool d'au
//   plus WORKERS_LOT_MAX threads nommés « lot_<i> » et rend leurs résultats dans
//   l'ordre d'entrée, au fil de l'eau. Une entrée d'un lot (image ou projet) et le
//   LotWorker de la fenêtre sont dans documents/lot, partagés avec la commande.
// - ChargementWorker : QThread qui lit et décode une image (charger_image) pour la
//   fenêtre principale et émet une seule issue : l'image chargée ou le refus ; après
//   une image chargée, il en calcule l'empreinte SHA-256 et l'émet à son tour.
//
// Les types qui traversent les threads par les signaux sont des valeurs
// enregistrées auprès du système de méta-types de Qt.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "moteur/analyse.h"
#include "moteur/images.h"
#include "moteur/parametres.h"
#include "base/erreur_base.h"
#include "base/valeur.h"

namespace dalvexor {

// Message d'une passe interactive à court de mémoire.
inline constexpr std::string_view MESSAGE_MEMOIRE_ANALYSE =
    "Mémoire insuffisante pour analyser cette image. Fermez d'autres programmes ou réduisez l'image.";

// Résultat d'une image d'un lot : des mesures seulement, jamais d'image.
struct ResultatLot {
    int index = 0;
    std::string nom;                         // nom présentable de l'image
    Valeur donnees = Valeur::objet_vide();   // enregistrement des mesures en cas de succès
    std::string erreur;                      // texte de l'erreur, vide en cas de succès
    std::string empreinte;                   // SHA-256 du fichier, lu par la tâche ; vide s'il ne se lit pas
};
using ResultatsLot = std::vector<ResultatLot>;

using ProgressionLot = std::function<void(int faits, int total)>;
// Tâche d'une entrée d'un lot, exécutée sur un thread du pool : index de
// l'entrée et nombre de threads OpenCV qui lui revient. Une erreur qu'elle
// laisse passer interrompt tout le lot.
using TacheLot = std::function<ResultatLot(int index, int threads)>;
// Reçoit chaque résultat sur le thread appelant, dans l'ordre d'entrée, dès que
// tous ceux qui le précèdent sont arrivés.
using RecueillirLot = std::function<void(ResultatLot resultat)>;

// Nom stable du genre d'une erreur : « error » pour OpenCV, genre() pour les
// erreurs de Dalvexor, « ErreurMemoire », « ErreurFichier », « ErreurValeur »,
// « ErreurCle », sinon « ErreurInterne ».
std::string genre_erreur(const std::exception& e);

// Ce qu'est une erreur, lu une seule fois pour tous ceux qui la trient : genre d'une
// entrée de lot, échec qu'un lot absorbe, écriture qui mérite une nouvelle tentative (avec
// `code_systeme` de support/erreurs, qui connaît les échecs d'entrée/sortie de Dalvexor).
struct NatureErreur {
    // Dans l'ordre où elles sont reconnues : une erreur d'OpenCV avant tout, puis une
    // erreur de Dalvexor, puis les familles de la bibliothèque standard.
    enum class Famille { OpenCV, Dalvexor, Memoire, Systeme, Cle, Valeur, Interne };
    Famille famille = Famille::Interne;
    // Plus de mémoire : std::bad_alloc, ou OpenCV à court de mémoire.
    bool memoire = false;
    // L'erreur de Dalvexor, quand c'en est une.
    const ErreurDalvexor* dalvexor = nullptr;
};
NatureErreur nature_erreur(const std::exception& e);

// Texte d'erreur d'une entrée d'un lot qui échoue : le message seul pour un refus
// du chargeur d'images, « genre: texte » pour une erreur d'OpenCV, de fichier, de
// valeur, de clé ou de mémoire (la mémoire avec MESSAGE_MEMOIRE_ANALYSE pour
// texte) ; rien pour toute autre erreur, qui doit interrompre le lot.
std::optional<std::string> message_echec_lot(const std::exception& e);

// Exécute `nombre` tâches sur le pool réparti par repartition_lot(cpu) (`cpu` 0 =
// nombre de processeurs) et passe chaque résultat à `recueillir` dans l'ordre
// d'entrée. Avant d'attendre chaque résultat, `annule` est consulté : s'il
// répond vrai, les tâches non commencées sont retirées et la collecte s'arrête.
// En toute issue, les tâches en cours sont attendues puis le nombre de threads
// d'OpenCV est rétabli ; l'erreur d'une tâche est relancée quand vient son tour.
void analyser_lot(int nombre, const TacheLot& tache, const RecueillirLot& recueillir,
                  const TestAnnulation& annule = {}, int cpu = 0);


// Enregistre les types des signaux des workers (appelé par leurs constructeurs).
void enregistrer_types_worker();

class AnalyseWorker : public QThread {
    Q_OBJECT
public:
    // L'image et le masque sont partagés et jamais écrits, par le worker comme par
    // l'appelant (qui copie ses pixels avant de les changer) ; le cache est utilisé seul par
    // ce worker pendant son exécution.
    AnalyseWorker(cv::Mat img_bgr, const cv::Mat& masque_exclusion, Params p, std::optional<Params> dp,
                  std::shared_ptr<Cache> cache, std::optional<cv::Point> centre_manuel, std::string nom_image,
                  QObject* parent = nullptr);

signals:
    void progression(const QString& etape, double fraction);
    void resultats_prets(const dalvexor::JeuVues& vues, const dalvexor::Valeur& mesures, const dalvexor::Params& p);
    void erreur(const QString& message);
    void annulee();

protected:
    void run() override;
    // Une passe du pipeline sur les données du worker ; redéfinissable pour les essais.
    virtual ResultatAnalyse executer_passe(const SuiviProgression& suivi, const TestAnnulation& annule);

private:
    cv::Mat image_;
    cv::Mat masque_;
    Params p_;
    std::optional<Params> dp_;
    std::shared_ptr<Cache> cache_;
    std::optional<cv::Point> centre_;
    std::string nom_;
};

class ChargementWorker : public QThread {
    Q_OBJECT
public:
    explicit ChargementWorker(std::filesystem::path chemin, QObject* parent = nullptr);
    const std::filesystem::path& chemin() const { return chemin_; }

signals:
    void resultats_prets(const dalvexor::ImageChargee& chargee);
    // Le message du chargeur pour un refus, sinon « genre: texte ».
    void erreur(const QString& message);
    // Après `resultats_prets` : l'empreinte SHA-256 du fichier (vide s'il ne se relit pas).
    // Rien quand l'arrêt du thread a été demandé avant sa fin.
    void empreinte_calculee(const QString& empreinte);

protected:
    void run() override;
    // La lecture elle-même ; redéfinissable pour les essais.
    virtual ImageChargee charger();
    // L'empreinte du fichier, calculée sur ce thread après l'émission de l'image ;
    // redéfinissable pour les essais.
    virtual std::string calculer_empreinte();

private:
    std::filesystem::path chemin_;
};

}  // namespace dalvexor

Q_DECLARE_METATYPE(dalvexor::ImageChargee)
Q_DECLARE_METATYPE(dalvexor::Vue)
Q_DECLARE_METATYPE(dalvexor::Valeur)
Q_DECLARE_METATYPE(dalvexor::Params)
Q_DECLARE_METATYPE(dalvexor::ResultatLot)
