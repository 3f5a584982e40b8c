#pragma once
// Pipeline d'analyse incrémental : d'une image couleur, de son masque
// d'exclusion et d'un jeu de paramètres, calcule les masques du tissu et du
// marquage, les pétales, le squelette et ses extrémités, le centre, les mesures
// et les vues nommées. Un cache garde les étapes d'une passe à l'autre et seules
// les étapes dont les entrées ont changé sont recalculées.
//
// Dépend d'OpenCV seulement ; s'exécute sur un thread de travail.
#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "moteur/parametres.h"
#include "base/valeur.h"

namespace dalvexor {

// Profondeur minimale (px) d'un défaut de convexité compté comme creux entre pétales.
inline constexpr double SEUIL_CREUX_PX = 50.0;

// Textes de progression, dans l'ordre ; le dernier appel de suivi dit TEXTE_TERMINE.
inline constexpr std::array<std::string_view, 4> ETAPES = {
    "Filtrage…", "Segmentation…", "Calcul des métriques…", "Génération des vues…"};
inline constexpr std::string_view TEXTE_TERMINE = "Terminé";

// Couleurs des vues, en rouge, vert, bleu.
inline const cv::Scalar COULEUR_TULIPE(40, 40, 100);
inline const cv::Scalar COULEUR_FILS(0, 255, 0);
inline const cv::Scalar COULEUR_EXTREMITE(255, 0, 255);

// Résultats d'étapes gardés entre les passes sur une même image. Une image vide
// (cv::Mat par défaut) ou un optionnel vide signifie « absent du cache ».
// Chaque étape range une image neuve : aucune entrée n'est modifiée sur place.
// Masque 0/255 rangé à un bit par pixel (huit pixels par octet, le premier dans le bit de
// poids faible) : un squelette de 75 Mpx tient en 9 Mio au lieu de 72. Les copies partagent
// les bits, jamais modifiés.
class MasqueBits {
public:
    MasqueBits() = default;
    // Un pixel non nul est allumé ; `masque` est un CV_8UC1.
    explicit MasqueBits(const cv::Mat& masque);
    bool empty() const { return bits_.empty(); }
    cv::Size size() const { return taille_; }
    const cv::Mat& bits() const { return bits_; }
    // Le masque 0/255, dans une image neuve.
    cv::Mat image() const;

private:
    cv::Size taille_;
    cv::Mat bits_;  // taille_.height lignes de (taille_.width + 7) / 8 octets
};

struct Cache {
    cv::Mat img_travail;
    cv::Mat flou;
    cv::Mat masque_tulipe;
    std::optional<cv::Point> centre_auto;
    std::optional<int> petales;
    cv::Mat img_pour_fils;
    cv::Mat masque_fils;
    std::optional<double> intensite;  // moyenne de img_travail sous masque_fils
    MasqueBits img_squelette;
    // Extrémités du squelette (x = colonne, y = ligne), dans l'ordre des lignes puis des colonnes.
    std::optional<std::vector<cv::Point>> squelette;

    // Gris de l'image couleur, gardé avec l'image dont il vient : il n'est réutilisé que
    // si la passe reçoit exactement la même image (même tampon).
    cv::Mat source_bgr;
    cv::Mat gris;

    void vider() { *this = Cache{}; }
    bool vide() const;
};

// Indicateurs de recalcul, dans l'ordre : base, flou, top-hat (du flou, sans le tissu),
// tissu, marquage, squelette.
struct Changements {
    bool base = false;
    bool flou = false;
    bool tophat = false;
    bool tulipe = false;
    bool fils = false;
    bool squelette = false;
    friend bool operator==(const Changements&, const Changements&) = default;
};

// Une vue nommée, faite ; l'ordre d'une liste de vues est significatif.
struct Vue {
    std::string nom;
    cv::Mat image;  // 1 canal (gris) ou 3 canaux en rouge, vert, bleu
};

// Ce qu'une passe garde pour faire ses vues : l'image, les masques et les images
// d'étapes (partagés avec le cache, jamais modifiés sur place), les extrémités et le centre.
struct EtatVues {
    cv::Mat img_bgr;
    cv::Mat gris;
    cv::Mat img_travail;
    cv::Mat flou;           // vide : img_travail
    cv::Mat img_pour_fils;  // vide : le flou
    cv::Mat masque_exclusion;
    cv::Mat masque_tulipe;
    cv::Mat masque_fils;
    MasqueBits img_squelette;  // vide : pas de vues des extrémités
    std::vector<cv::Point> coords_ext;
    cv::Point centre;
    bool centre_manuel = false;
    bool ext_active = false;
};

// Noms des vues d'un état, dans l'ordre (12, ou 15 avec l'analyse des extrémités).
std::vector<std::string> noms_vues(const EtatVues& etat);

// La vue `nom` faite depuis l'état, ou une image vide si l'état n'a pas cette vue.
// Les vues grises sont les images de l'état elles-mêmes, sauf le squelette, déballé de ses
// bits ; les vues en couleur sont neuves.
cv::Mat fabriquer_vue(const EtatVues& etat, std::string_view nom);

// Jeu de vues d'une passe : l'état dont elles se font et leurs noms. Une vue n'est
// faite que lorsqu'on la demande ; les deux dernières faites sont gardées (la vue
// montrée et celle de l'inspecteur ou de la comparaison). Les copies partagent
// l'état et ces vues gardées ; utilisable depuis plusieurs threads.
class JeuVues {
public:
    JeuVues() = default;
    explicit JeuVues(EtatVues etat);
    // Un jeu de vues déjà faites, rendues telles quelles (dans cet ordre).
    JeuVues(std::vector<Vue> faites);
    JeuVues(std::initializer_list<Vue> faites) : JeuVues(std::vector<Vue>(faites)) {}

    const std::vector<std::string>& noms() const { return noms_; }
    std::size_t size() const { return noms_.size(); }
    bool empty() const { return noms_.empty(); }
    bool contient(std::string_view nom) const;
    // La vue `nom`, faite au besoin ; une image vide si le jeu n'a pas cette vue.
    cv::Mat vue(std::string_view nom) const;
    // La même, faite sans être gardée (pour l'écrire puis la rendre).
    cv::Mat faire(std::string_view nom) const;
    // Toutes les vues, faites d'un coup, dans l'ordre.
    std::vector<Vue> toutes() const;
    // Rend les vues gardées (de toutes les copies) ; elles seront refaites à la demande.
    void oublier_faites() const;
    void clear();

    // Parcours des vues dans l'ordre : chacune est faite (sans être gardée) quand
    // l'itérateur qui la désigne est lu, et vit autant que lui.
    class iterateur {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Vue;
        using difference_type = std::ptrdiff_t;
        using pointer = const Vue*;
        using reference = const Vue&;

        iterateur() = default;
        iterateur(const JeuVues* jeu, std::size_t indice) : jeu_(jeu), indice_(indice) {}
        reference operator*() const;
        pointer operator->() const { return &**this; }
        iterateur& operator++() {
            ++indice_;
            faite_ = Vue{};
            return *this;
        }
        iterateur operator++(int) {
            iterateur avant = *this;
            ++*this;
            return avant;
        }
        friend bool operator==(const iterateur& a, const iterateur& b) {
            return a.jeu_ == b.jeu_ && a.indice_ == b.indice_;
        }

    private:
        const JeuVues* jeu_ = nullptr;
        std::size_t indice_ = 0;
        mutable Vue faite_;
    };
    iterateur begin() const { return {this, 0}; }
    iterateur end() const { return {this, noms_.size()}; }

private:
    struct Partage;
    std::shared_ptr<Partage> partage_;
    std::vector<std::string> noms_;
};

// Longueur maximale, en octets, d'un nom rendu par nettoyer_nom_vue.
inline constexpr std::size_t TAILLE_MAX_NOM_OCTETS = 200;

// Un seul composant de chemin sûr sur tous les systèmes, tiré d'un nom quelconque
// (nom de vue, ou nom d'image lu dans un fichier) : apostrophes retirées ; espaces,
// séparateurs (« / », « \ »), « : », caractères interdits sous Windows et contrôles
// en « _ » ; points finaux en « _ » (ni « . » ni « .. ») ; UTF-8 rendu valide ;
// au plus TAILLE_MAX_NOM_OCTETS octets ; un nom vide ou réservé par Windows
// (CON, NUL, COM1…) reçoit un « _ » en tête.
std::string nettoyer_nom_vue(std::string_view nom);

// Image d'une vue par son nom dans une liste de vues faites, ou nullptr.
const cv::Mat* trouver_vue(const std::vector<Vue>& vues, std::string_view nom);

// Résultat d'une passe : les vues (faites à la demande) et l'enregistrement des mesures (objet ordonné
// de « Fichier » à « Longueur Moyenne »).
struct ResultatAnalyse {
    JeuVues vues;
    Valeur mesures;
};

struct ResultatExtremites {
    int nombre = 0;
    double distance_moyenne = 0.0;
    bool erreur = false;
    std::vector<cv::Point> points;  // extrémités comptées (x, y)
};

// Passe interrompue entre deux étapes ; ne porte aucun message.
class AnalyseAnnulee : public ErreurDalvexor {
public:
    AnalyseAnnulee();
};

using SuiviProgression = std::function<void(std::string_view etape, double fraction)>;
using TestAnnulation = std::function<bool()>;

// Une passe complète. `dp` est la forme analyse de la passe précédente sur ce
// cache (absente à la première passe et après un échec). Lève AnalyseAnnulee
// quand `annule` répond vrai à une étape ; laisse passer toute autre erreur.
ResultatAnalyse executer_analyse(const cv::Mat& img_bgr, const cv::Mat& masque_exclusion, const Params& p,
                                 const std::optional<Params>& dp, Cache& cache,
                                 const std::optional<cv::Point>& centre_manuel, std::string_view chemin_image,
                                 const SuiviProgression& suivi = {}, const TestAnnulation& annule = {});

Changements evaluer_changements(const Params& p, const std::optional<Params>& dp, const Cache& cache);

cv::Mat appliquer_pretraitement(const cv::Mat& img_gris, const Params& p);
void traiter_tulipe(const Params& p, const cv::Mat& flou, const cv::Mat& masque_exclusion, Cache& cache);
int compter_creux(const cv::Mat& masque);
// Image d'où le marquage est seuillé : le top-hat du flou, ou le flou lui-même sans top-hat.
cv::Mat base_des_fils(const Params& p, const cv::Mat& flou);
// Marquage seuillé dans `base` (cache.img_pour_fils), nettoyé, limité au tissu.
void traiter_fils(const Params& p, const cv::Mat& base, const cv::Mat& masque_tulipe, Cache& cache);
void calculer_squelette(const cv::Mat& masque_fils, int connexion, Cache& cache);
ResultatExtremites analyser_extremites(const Params& p, const cv::Mat& masque_fils, cv::Point centre,
                                       bool chgt_squelette, Cache& cache);

// Élément structurant elliptique d'OpenCV, de côté `taille`.
cv::Mat ellipse(int taille);

// Toutes les vues faites de ces images (12 vues, ou 15 avec l'analyse des extrémités).
std::vector<Vue> generer_images_rendu(const cv::Mat& img_bgr, const cv::Mat& img_gris_base, const cv::Mat& img_travail,
                             const cv::Mat& masque_exclusion, const cv::Mat& masque_tulipe,
                             const cv::Mat& masque_fils, const std::vector<cv::Point>& coords_ext,
                             cv::Point centre, bool centre_manuel, bool ext_active, const Cache& cache);

// Marqueurs d'extrémités (disque plein puis contour), dessinés sur place dans une image 3 canaux.
void _dessiner_extremites(cv::Mat& img, const std::vector<cv::Point>& coords, const cv::Scalar& couleur_contour);

// Arrondi à n décimales : le décimal le plus proche de la valeur exacte du double,
// égalités au pair.
double arrondir(double x, int decimales);

}  // namespace dalvexor
