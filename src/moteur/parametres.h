#pragma once
// Les treize paramètres d'analyse : clés, valeurs par défaut, bornes, validation
// des jeux lus dans un fichier et conversion de la forme « interface » (ce que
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

struct Borne {
    std::string_view cle;
    int minimum;
    int maximum;
};

// Les 13 clés dans l'ordre canonique.
inline constexpr std::array<std::string_view, 13> CLES_PARAMETRES = {
    "luminosite", "contraste", "egalisation", "flou", "tulipe", "lissage", "retract",
    "fils", "tophat", "nettoyage", "ext_active", "ext_dist_min", "ext_connexion"};

// Bornes incluses des onze clés numériques, dans l'ordre canonique.
inline constexpr std::array<Borne, 11> BORNES = {{
    {"luminosite", -100, 100},
    {"contraste", 10, 300},
    {"flou", 1, 31},
    {"tulipe", 1, 255},
    {"lissage", 1, 150},
    {"retract", 0, 150},
    {"fils", 1, 255},
    {"tophat", 0, 100},
    {"nettoyage", 1, 21},
    {"ext_dist_min", 0, 1000},
    {"ext_connexion", 1, 21},
}};

inline constexpr ParamsUI PARAMS_DEFAUT{};

// Une valeur paire v devient v + 1 ; une valeur impaire reste.
int rendre_impair(int valeur);

// Jeu complet et borné à partir de n'importe quelle valeur non typée (un objet
// JSON en général ; toute autre valeur donne les valeurs par défaut). Ne lève jamais.
ParamsUI valider_parametres(const Valeur& brut);

// Forme analyse, sans validation ni bornage.
Params construire_parametres_analyse(const ParamsUI& params_ui, std::int64_t gomme_id);

// Objet ordonné des 13 clés (booléens et entiers), tel qu'il est enregistré.
Valeur parametres_vers_valeur(const ParamsUI& params);

// Valeur d'une clé de la forme interface ; nullptr-like Valeur nulle si la clé est inconnue.
Valeur lire_parametre(const ParamsUI& params, std::string_view cle);

// true si la clé fait partie des 13.
bool est_cle_parametre(std::string_view cle);

}  // namespace dalvexor
