#pragma once
// Les treize paramètres d'analyse : une table de descripteurs (clé, libellé,
// membre, bornes, défaut) d'où découlent l'accès par clé, la validation
// des jeux lus dans un fichier et la conversion de la forme « interface » (ce que
// montrent les curseurs) vers la forme « analyse » (ce que lit le pipeline).
// Fonctions pures, sans OpenCV ni interface.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/valeur.h"

namespace dalvexor {

// Forme interface : les 13 clés, nombres entiers tels que les curseurs les montrent.
struct ParamsUI {
    int luminosite = 0;
    int contraste = 100;
    bool egalisation = false;
    int flou = 5;
    int tulipe = 8;
    int lissage = 25;
    int retract = 0;
    int fils = 45;
    int tophat = 0;
    int nettoyage = 1;
    bool ext_active = false;
    int ext_dist_min = 150;
    int ext_connexion = 3;

    friend bool operator==(const ParamsUI&, const ParamsUI&) = default;
};

// Forme analyse : tailles de noyau rendues impaires, contraste en gain réel,
// puis le compteur d'éditions de la gomme.
struct Params {
    int luminosite = 0;
    double contraste = 1.0;
    bool egalisation = false;
    int flou = 5;
    int tulipe = 8;
    int lissage = 25;
    int retract = 0;
    int fils = 45;
    int tophat = 0;
    int nettoyage = 1;
    bool ext_active = false;
    int ext_dist_min = 150;
    int ext_connexion = 3;
    std::int64_t gomme_id = 0;

    friend bool operator==(const Params&, const Params&) = default;
};

inline constexpr ParamsUI PARAMS_DEFAUT{};

enum class GenreParametre { Entier, Booleen };

// Ce que le programme sait d'un paramètre : sa clé, son libellé court (tel que
// l'historique d'annulation le montre), son membre dans ParamsUI, son genre, ses bornes
// incluses, sa valeur par défaut, et pour le panneau des réglages le titre de son contrôle,
// son pas (une page du curseur) et sa bulle d'aide, qui dit ce que fait l'augmenter.
// Un seul des deux membres est renseigné, selon le genre ; un booléen n'a pas de bornes.
struct DescripteurParametre {
    std::string_view cle;
    std::string_view libelle;
    GenreParametre genre;
    int ParamsUI::*entier;
    bool ParamsUI::*booleen;
    int minimum;
    int maximum;
    int defaut;  // 0 ou 1 pour un booléen
    std::string_view texte;
    int pas;     // 0 pour un booléen
    std::string_view aide;
};

constexpr DescripteurParametre parametre_entier(std::string_view cle, std::string_view libelle,
                                                int ParamsUI::*membre, int minimum, int maximum,
                                                std::string_view texte, int pas, std::string_view aide) {
    return {cle,     libelle, GenreParametre::Entier, membre, nullptr, minimum, maximum, PARAMS_DEFAUT.*membre,
            texte,   pas,     aide};
}

constexpr DescripteurParametre parametre_booleen(std::string_view cle, std::string_view libelle,
                                                 bool ParamsUI::*membre, std::string_view texte,
                                                 std::string_view aide) {
    return {cle, libelle, GenreParametre::Booleen, nullptr, membre, 0, 1, PARAMS_DEFAUT.*membre ? 1 : 0,
            texte, 0, aide};
}

// La table des 13 paramètres, dans l'ordre canonique. Tout ce qui énumère les
// paramètres (accès par clé, validation, fichiers, historique) la parcourt.
inline constexpr std::array<DescripteurParametre, 13> PARAMETRES = {{
    parametre_entier("luminosite", "Luminosité", &ParamsUI::luminosite, -100, 100, "Luminosité", 10,
                     "Décalage ajouté à chaque niveau de gris avant l'analyse. Plus haut : image "
                     "plus claire, davantage de tissu et de marquage dépassent leur seuil."),
    parametre_entier("contraste", "Contraste", &ParamsUI::contraste, 10, 300, "Contraste (100 = normal)", 10,
                     "Gain appliqué aux niveaux de gris, en pour cent (100 : inchangé). Plus haut : "
                     "clairs plus clairs et sombres plus sombres, le tissu et le marquage ressortent davantage."),
    parametre_booleen("egalisation", "Égalisation", &ParamsUI::egalisation,
                      "Égalisation d'histogramme (auto-contraste)",
                      "Étale les niveaux de gris sur toute la plage avant contraste et luminosité : "
                      "utile pour une image terne."),
    parametre_entier("flou", "Anti-bruit", &ParamsUI::flou, 1, 31, "Anti-bruit initial (flou)", 2,
                     "Taille du flou qui efface le bruit avant les seuils. Plus haut : image plus lisse, moins de "
                     "bruit mais moins de détails fins."),
    parametre_entier("tulipe", "Sensibilité tissu", &ParamsUI::tulipe, 1, 255, "Sensibilité tissu (fond bleu)",
                     5,
                     "Seuil de gris au-dessus duquel un pixel est du tissu. Plus haut : moins de tissu détecté "
                     "(le fond n'est plus pris pour du tissu)."),
    parametre_entier("lissage", "Trous du tissu", &ParamsUI::lissage, 1, 150, "Boucher les trous du tissu", 5,
                     "Taille des trous du tissu qui sont bouchés (1 : aucun). Plus haut : des trous plus grands "
                     "sont bouchés."),
    parametre_entier("retract", "Bords du tissu", &ParamsUI::retract, 0, 150, "Ignorer les bords du tissu", 5,
                     "Largeur de la bande retirée au bord du tissu (0 : aucune). Plus haut : une bande plus "
                     "large est ignorée."),
    parametre_entier("fils", "Sensibilité marquage", &ParamsUI::fils, 1, 255,
                     "Sensibilité marquage (fils verts)", 5,
                     "Seuil de gris au-dessus duquel un pixel du tissu est marqué. Plus haut : moins de marquage "
                     "détecté."),
    parametre_entier("tophat", "Gros amas", &ParamsUI::tophat, 0, 100, "Effacer les gros amas verts", 5,
                     "Taille au-delà de laquelle un amas de marquage est effacé avant le seuil (0 : aucun). "
                     "Plus haut : seuls des amas plus gros sont effacés."),
    parametre_entier("nettoyage", "Micro-poussières", &ParamsUI::nettoyage, 1, 21,
                     "Effacer les micro-poussières", 2,
                     "Taille des petites taches de marquage effacées (1 : aucune). Plus haut : des taches plus "
                     "grandes sont effacées."),
    parametre_booleen("ext_active", "Analyse des extrémités", &ParamsUI::ext_active,
                      "Analyser les extrémités (rose)",
                      "Compte les extrémités des fils et leur distance moyenne au centre."),
    parametre_entier("ext_dist_min", "Distance minimum", &ParamsUI::ext_dist_min, 0, 1000,
                     "Distance minimum depuis le centre", 50,
                     "Distance au centre, en pixels de l'image, en dessous de laquelle une extrémité n'est "
                     "pas comptée. Plus haut : moins d'extrémités comptées."),
    parametre_entier("ext_connexion", "Micro-cassures", &ParamsUI::ext_connexion, 1, 21,
                     "Ignorer micro-cassures des fils", 2,
                     "Longueur des cassures recollées avant de chercher les extrémités (1 : aucune). "
                     "Plus haut : des cassures plus longues sont recollées, moins d'extrémités."),
}};

// Les 13 clés dans l'ordre canonique.
inline constexpr std::array<std::string_view, 13> CLES_PARAMETRES = [] {
    std::array<std::string_view, 13> cles{};
    for (std::size_t i = 0; i < PARAMETRES.size(); ++i) cles[i] = PARAMETRES[i].cle;
    return cles;
}();

struct Borne {
    std::string_view cle;
    int minimum;
    int maximum;
};

// Bornes incluses des onze clés numériques, dans l'ordre canonique.
inline constexpr std::array<Borne, 11> BORNES = [] {
    std::array<Borne, 11> bornes{};
    std::size_t n = 0;
    for (const DescripteurParametre& d : PARAMETRES) {
        if (d.genre == GenreParametre::Entier) bornes[n++] = {d.cle, d.minimum, d.maximum};
    }
    return bornes;
}();

// Une valeur paire v devient v + 1 ; une valeur impaire reste.
int rendre_impair(int valeur);

// Jeu complet et borné à partir de n'importe quelle valeur non typée (un objet
// JSON en général ; toute autre valeur donne les valeurs par défaut). Ne lève jamais.
ParamsUI valider_parametres(const Valeur& brut);

// Forme analyse, sans validation ni bornage.
Params construire_parametres_analyse(const ParamsUI& params_ui, std::int64_t gomme_id);

// Objet ordonné des 13 clés (booléens et entiers), tel qu'il est enregistré.
Valeur parametres_vers_valeur(const ParamsUI& params);

// Descripteur d'une clé, ou nullptr si la clé ne fait pas partie des 13.
const DescripteurParametre* trouver_parametre(std::string_view cle);

// Valeur d'un paramètre de la forme interface (booléen ou entier).
Valeur lire_parametre(const ParamsUI& params, const DescripteurParametre& parametre);
// Même chose par la clé ; Valeur nulle si la clé est inconnue.
Valeur lire_parametre(const ParamsUI& params, std::string_view cle);

// true si la clé fait partie des 13.
bool est_cle_parametre(std::string_view cle);

}  // namespace dalvexor
