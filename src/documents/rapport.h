#pragma once
// Rapport PDF d'une analyse : page A4 avec en-tête (logo, titre), tableau
// d'informations (date, échantillon, image, version, remarques), image source et
// rendu final côte à côte, tableau des mesures, puis, quand la provenance est
// donnée, le petit tableau des réglages de l'analyse (paramètres, échelle, centre,
// empreinte SHA-256 de l'image), et pied de page sur chaque page.
// L'identifiant saisi peut être remplacé par un code irréversible (HMAC-SHA-256
// avec le sel d'installation), et le nom de l'image par son pseudonyme, celui que
// le classeur, le projet et l'audit lui donnent (nom_montre). Le fichier est écrit
// de façon atomique (« <destination>.tmp » puis renommage).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "base/valeur.h"
#include "documents/provenance.h"
#include "moteur/mesures.h"

class QDebug;

namespace dalvexor {

inline constexpr std::string_view LIBELLE_NON_RENSEIGNE = "Non renseigné";
inline constexpr int TAILLE_MAX_IMAGE_PX = 1400;

// Valeur impossible à mettre dans le rapport (image non encodable en PNG).
class ErreurRapport : public ErreurDalvexor {
public:
    explicit ErreurRapport(const std::string& message);
};

// Ce que l'utilisateur saisit dans la boîte du rapport.
struct MetadonneesRapport {
    std::string identifiant;  // échantillon ou patient, tel que saisi
    bool anonymiser = true;   // codes à la place de l'identifiant et du nom d'image
    std::string notes;        // remarques libres, éventuellement sur plusieurs lignes
    friend bool operator==(const MetadonneesRapport&, const MetadonneesRapport&) = default;
};

// Tout ce dont le rapport est fait. Le sel n'apparaît dans aucune représentation
// imprimée (l'opérateur QDebug le masque).
struct DonneesRapport {
    QDateTime date_analyse;         // date et heure locales de l'analyse
    std::string nom_fichier;        // entrée « Fichier » des mesures (pseudonyme ou nom réel)
    MetadonneesRapport metadonnees;
    cv::Mat image_avant;            // « 1a. Originale (Couleur) », RVB 8 bits
    cv::Mat image_apres;            // « Rendu Final Complet », RVB 8 bits
    Valeur mesures;                 // enregistrement des mesures (objet ordonné)
    Echelle echelle;
    std::string version_app;
    std::filesystem::path chemin_logo;  // vide : pas de logo
    QByteArray sel;                     // sel d'installation (16 octets)
    std::optional<Provenance> provenance;  // présente : dernier tableau « Paramètres de l'analyse »
};

// Représentation de débogage ; le sel y est masqué (seule sa taille paraît).
QDebug operator<<(QDebug flux, const DonneesRapport& donnees);

// Une ligne du tableau des mesures.
struct LigneMesure {
    std::string mesure;
    std::string valeur;
    std::string unite;
    friend bool operator==(const LigneMesure&, const LigneMesure&) = default;
};

// PNG encodé d'une image, avec ses dimensions après réduction éventuelle.
struct ImagePng {
    std::vector<unsigned char> octets;
    int largeur = 0;
    int hauteur = 0;
};

// « ANON- » et 8 chiffres hexadécimaux majuscules (4 premiers octets du
// HMAC-SHA-256 du texte ébarbé et en minuscules), ou « Non renseigné » pour un texte blanc.
std::string pseudonymiser(std::string_view texte, const QByteArray& sel);

// L'identifiant tel qu'il paraît dans le rapport.
std::string identifiant_affiche(const MetadonneesRapport& metadonnees, const QByteArray& sel);

// Nombre en virgule fixe à `decimales` chiffres, milliers séparés par une espace : « 12 345.68 ».
std::string _fmt(double valeur, int decimales = 2);

// Lignes du tableau des mesures, dans l'ordre, selon les clés présentes et l'échelle.
std::vector<LigneMesure> construire_lignes_mesures(const Valeur& mesures, const Echelle& echelle);

// PNG d'une image RVB (ou grise), réduite (INTER_AREA) si son grand côté dépasse
// TAILLE_MAX_IMAGE_PX. Lève ErreurRapport si l'encodage échoue.
ImagePng _png(const cv::Mat& image);

// Rapport d'un lot : le tableau des lignes du classeur (mêmes codes, mêmes valeurs),
// les statistiques de chaque mesure, le graphique du pourcentage de marquage par image
// avec sa moyenne et son écart type, les échecs, puis les réglages et l'empreinte de
// chaque fichier quand la provenance est donnée.
struct DonneesRapportLot {
    QDateTime date;                     // début du lot (ou de la réunion des lignes)
    std::string version_app;
    std::filesystem::path chemin_logo;  // vide : pas de logo
    std::vector<Valeur> lignes;         // lignes du classeur, dans l'ordre des entrées
    std::optional<Provenance> provenance;  // absente : lignes réunies sans leurs réglages
};

// Écrit le rapport du lot, comme generer_rapport_pdf (mêmes erreurs, même écriture atomique).
void generer_rapport_lot_pdf(const std::filesystem::path& chemin, const DonneesRapportLot& donnees,
                             bool compresser = true);

// Écrit le rapport. Lève ErreurRapport (image non encodable) ou
// std::filesystem::filesystem_error (écriture impossible) ; dans ces cas la
// destination garde son contenu antérieur et aucun « .tmp » ne reste.
void generer_rapport_pdf(const std::filesystem::path& chemin, const DonneesRapport& donnees, bool compresser = true);

}  // namespace dalvexor
