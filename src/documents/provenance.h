#pragma once
// Provenance d'un résultat, pour refaire les mesures plus tard : version du
// programme, date de l'analyse, réglages (les treize paramètres, l'échelle, le
// centre manuel) et empreinte SHA-256 des octets de chaque fichier analysé.
// La mise en tableau donne une fois les réglages communs à toutes les images, et
// dans la ligne de chaque image ceux qui diffèrent (lot de projets aux réglages
// propres). Le classeur en fait sa feuille « Paramètres », le rapport son dernier tableau.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <opencv2/core.hpp>

#include "base/empreinte.h"  // empreinte_sha256, celle de chaque source
#include "base/valeur.h"
#include "documents/projet.h"
#include "moteur/mesures.h"
#include "moteur/parametres.h"

namespace dalvexor {

inline constexpr const char* NOM_FEUILLE_PARAMETRES = "Paramètres";

// Réglages avec lesquels une image a été analysée.
struct ReglagesAnalyse {
    ParamsUI parametres;
    Echelle echelle;                         // « px » : pas d'échelle
    std::optional<cv::Point> centre_manuel;  // absent : centre automatique
    std::string source_echelle;              // d'où vient l'échelle ; vide : pas d'échelle
    std::string lecture_image;               // profondeur et canaux (decrire_lecture) ; vide : image ordinaire
};

// Le fichier dont une source donne l'empreinte : l'image elle-même, ou l'archive de projet
// qui la porte (l'empreinte d'un projet n'est pas celle de son image).
enum class FichierSource { Image, Projet };

// D'où vient l'échelle d'une image.
inline constexpr const char* SOURCE_ECHELLE_FICHIER = "lue dans le fichier";
inline constexpr const char* SOURCE_ECHELLE_SAISIE = "saisie";
inline constexpr const char* SOURCE_ECHELLE_PROJET = "projet";
inline constexpr const char* SOURCE_ECHELLE_OPTION = "option --echelle";

// Un fichier analysé.
struct SourceAnalysee {
    std::string nom;                          // nom montré de l'image (pseudonyme le cas échéant)
    std::string empreinte;                    // SHA-256 en hexadécimal, vide si le fichier n'a pu être lu
    std::optional<ReglagesAnalyse> reglages;  // absent : réglages inconnus (entrée refusée)
    FichierSource fichier = FichierSource::Image;  // fichier dont `empreinte` est tirée
};

// Colonne qui dit de quel fichier vient l'empreinte, et ses deux valeurs.
inline constexpr const char* COLONNE_FICHIER_EMPREINTE = "Empreinte de";
inline constexpr const char* EMPREINTE_DE_L_IMAGE = "l'image";
inline constexpr const char* EMPREINTE_DU_PROJET = "l'archive du projet (.abx)";

struct Provenance {
    std::string version;      // version du programme
    QDateTime date_analyse;   // date et heure locales
    std::vector<SourceAnalysee> sources;
};

// Un réglage nommé et sa valeur (nombre, booléen ou texte), dans l'ordre d'écriture.
using Reglage = std::pair<std::string, Valeur>;

// Mise en tableau : le bloc des réglages communs (version et date d'abord), puis
// une ligne par source : « Fichier » (l'image), « SHA-256 », puis ses réglages propres.
// Quand une source est un projet, chaque ligne dit après « SHA-256 » de quel fichier vient
// son empreinte (« Empreinte de » : l'image, ou l'archive du projet).
struct TableProvenance {
    std::vector<Reglage> communs;
    std::vector<Valeur> sources;
};

// Forme interface des paramètres d'une passe : celle qui, relue, refait la même analyse.
ParamsUI parametres_depuis_analyse(const Params& params);

// Les réglages d'une image, nommés : les treize paramètres (« Libellé (clé) »),
// l'échelle en trois lignes et sa source, le centre manuel quand il y en a un, puis
// la lecture de l'image quand elle n'était pas ordinaire.
std::vector<Reglage> reglages_nommes(const ReglagesAnalyse& reglages);

// Un réglage est commun quand toutes les sources aux réglages connus l'ont, à la même valeur.
TableProvenance tabuler_provenance(const Provenance& provenance);

// Texte d'une valeur de réglage : « oui » / « non », nombre sous sa forme la plus courte, texte tel quel.
std::string texte_reglage(const Valeur& valeur);

}  // namespace dalvexor
