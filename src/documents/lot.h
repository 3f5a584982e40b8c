#pragma once
// Le lot, une entrée à la fois, écrit une seule fois pour la fenêtre et pour la commande :
// - analyser_entree : une image ou un projet (.abx, .zip) lu, analysé en entier avec ses
//   réglages (ceux du contexte, ceux du projet, surcharges, centre ramené dans l'image,
//   échelle), son enregistrement de mesures ou le texte de son échec, son empreinte SHA-256
//   lue avec le fichier et sa provenance ; sur un thread du pool, sans rien de l'interface ;
// - enregistrement_lot / enregistrement_erreur : la ligne d'une entrée (mesures, ou
//   « Fichier » et « Erreur ») ;
// - recueillir_entrees / analyser_entrees : le lot d'une liste d'entrées sur le pool commun
//   (analyser_lot), issues rendues dans l'ordre des entrées ;
// - LotWorker : QThread qui exécute un lot pour la commande d'analyse par lot de la fenêtre.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "base/valeur.h"
#include "documents/projet.h"
#include "documents/provenance.h"
#include "moteur/metadonnees_image.h"
#include "moteur/parametres.h"
#include "moteur/worker.h"

namespace dalvexor {

enum class GenreEntree { Image, Projet };

// Une entrée d'un lot : un fichier d'image, ou une archive de projet.
struct EntreeLot {
    std::filesystem::path chemin;
    GenreEntree genre = GenreEntree::Image;
};

// « .abx » et « .zip » (sans la casse) sont des projets ; le reste, des images.
GenreEntree genre_entree(const std::filesystem::path& chemin);

// Nom présentable d'une entrée, à partir du texte de son chemin (image) ou du nom d'image
// rangé dans le projet.
using NommerEntree = std::function<std::string(const std::string& texte)>;

// Ce qui vaut pour toutes les entrées d'un lot ; lu par les threads du pool, jamais modifié.
struct ContexteLot {
    std::optional<ParamsUI> parametres;  // remplacent ceux des projets ; absents : défaut pour une image
    std::vector<std::pair<std::string, Valeur>> surcharges;  // appliquées en dernier, dans l'ordre
    std::optional<cv::Point> centre;     // remplace celui des projets, ramené dans chaque image
    std::optional<Echelle> echelle;      // remplace celle des projets et des fichiers ; ajoute les valeurs converties
    std::optional<Correspondance> canaux;  // composition des TIFF à plusieurs canaux ; absente : celle du fichier
    NommerEntree nommer;                 // vide : le dernier composant du texte
    bool masquer_noms = false;           // un message d'échec cite le nom présentable, jamais le nom réel
    bool encoder_vues = false;           // garder les vues de chaque entrée, encodées en PNG
};

// Une vue encodée en PNG, couleurs telles qu'affichées.
struct VuePng {
    std::string fichier;  // nom de fichier nettoyé (nettoyer_nom_vue), « .png » compris
    std::vector<unsigned char> octets;
};

// Issue d'une entrée.
struct IssueEntree {
    ResultatLot resultat;                      // mesures (ligne d'export avec une échelle) ou échec, empreinte
    SourceAnalysee source;                     // provenance : nom, empreinte, fichier, réglages appliqués
    std::vector<std::string> avertissements;   // « « nom » : texte », déjà rédigés
    std::vector<VuePng> vues;                  // avec encoder_vues, pour une entrée analysée
    std::string erreur_vues;                   // échec de l'encodage des vues
};
using IssuesLot = std::vector<IssueEntree>;

// Vrai quand le rapport de l'échelle et chaque valeur convertie (aire de la plus
// grande image acceptée comprise) restent des nombres finis.
bool echelle_convertible(const Echelle& echelle);

// Paramètres `base` avec les surcharges appliquées dans l'ordre, validés.
ParamsUI appliquer_surcharges(const ParamsUI& base, const std::vector<std::pair<std::string, Valeur>>& surcharges);

// Vues encodées en PNG ; lève ErreurDalvexor (« Encodage PNG impossible : nom ») si l'encodeur refuse.
std::vector<VuePng> encoder_vues(const JeuVues& vues);

// Une entrée, sur le thread qui l'appelle (`threads` : threads d'OpenCV qui lui reviennent).
// Un refus de l'image ou du projet, une erreur de lecture, d'OpenCV, de valeur, de clé ou
// de mémoire deviennent le texte d'échec ; toute autre erreur est relancée et interrompt le lot.
IssueEntree analyser_entree(const EntreeLot& entree, const ContexteLot& contexte, int index, int threads);

// { « Fichier » : nom, « Erreur » : message }.
Valeur enregistrement_erreur(const std::string& nom, const std::string& message);
// La ligne d'une entrée : ses mesures, ou son enregistrement d'erreur.
Valeur enregistrement_lot(const ResultatLot& resultat);

// Analyse les entrées sur le pool commun et passe chaque issue à `recueillir` dans l'ordre
// des entrées, dès que son rang est complet. Annulation, répartition et erreurs : celles
// d'analyser_lot (moteur/worker).
void recueillir_entrees(const std::vector<EntreeLot>& entrees, const ContexteLot& contexte,
                        const std::function<void(IssueEntree)>& recueillir, const TestAnnulation& annule = {},
                        int cpu = 0);
// Les issues dans l'ordre des entrées (après une annulation, celles recueillies avant elle).
IssuesLot analyser_entrees(const std::vector<EntreeLot>& entrees, const ContexteLot& contexte,
                           const ProgressionLot& progression = {}, const TestAnnulation& annule = {}, int cpu = 0);

class LotWorker : public QThread {
    Q_OBJECT
public:
    LotWorker(std::vector<EntreeLot> entrees, ContexteLot contexte, QObject* parent = nullptr);

signals:
    void progression(int faits, int total);
    void termine(const dalvexor::IssuesLot& issues);
    void annule();
    void erreur(const QString& message);

protected:
    void run() override;

private:
    std::vector<EntreeLot> entrees_;
    ContexteLot contexte_;
};

}  // namespace dalvexor

Q_DECLARE_METATYPE(dalvexor::IssuesLot)
