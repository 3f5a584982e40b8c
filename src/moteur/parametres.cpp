#include "moteur/parametres.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace dalvexor {

namespace {

using ChampEntier = int ParamsUI::*;
using ChampBooleen = bool ParamsUI::*;

struct Champ {
    std::string_view cle;
    std::variant<ChampEntier, ChampBooleen> membre;
};

// Correspondance clé → membre, dans l'ordre canonique.
const std::array<Champ, 13> CHAMPS = {{
    {"luminosite", &ParamsUI::luminosite},
    {"contraste", &ParamsUI::contraste},
    {"egalisation", &ParamsUI::egalisation},
    {"flou", &ParamsUI::flou},
    {"tulipe", &ParamsUI::tulipe},
    {"lissage", &ParamsUI::lissage},
    {"retract", &ParamsUI::retract},
    {"fils", &ParamsUI::fils},
    {"tophat", &ParamsUI::tophat},
    {"nettoyage", &ParamsUI::nettoyage},
    {"ext_active", &ParamsUI::ext_active},
    {"ext_dist_min", &ParamsUI::ext_dist_min},
    {"ext_connexion", &ParamsUI::ext_connexion},
}};

const Borne& borne_de(std::string_view cle) {
    return *std::find_if(BORNES.begin(), BORNES.end(), [cle](const Borne& b) { return b.cle == cle; });
}

// Valeur numérique validée : défaut si absente, booléenne, non numérique ou
// non finie ; sinon bornée puis tronquée vers zéro.
int valider_nombre(const Valeur* brut, const Borne& borne, int defaut) {
    if (brut == nullptr || !brut->est_nombre()) return defaut;
    const double x = brut->reel();
    if (!std::isfinite(x)) return defaut;
    const double borne_x = std::clamp(x, static_cast<double>(borne.minimum), static_cast<double>(borne.maximum));
    return static_cast<int>(std::trunc(borne_x));
}

}  // namespace

int rendre_impair(int valeur) { return valeur % 2 == 0 ? valeur + 1 : valeur; }

ParamsUI valider_parametres(const Valeur& brut) {
    ParamsUI resultat = PARAMS_DEFAUT;
    for (const Champ& champ : CHAMPS) {
        const Valeur* v = brut.trouver(champ.cle);
        if (const auto* b = std::get_if<ChampBooleen>(&champ.membre)) {
            if (v != nullptr && v->est_booleen()) resultat.*(*b) = v->booleen();
        } else {
            const auto e = std::get<ChampEntier>(champ.membre);
            resultat.*e = valider_nombre(v, borne_de(champ.cle), PARAMS_DEFAUT.*e);
        }
    }
    return resultat;
}

Params construire_parametres_analyse(const ParamsUI& ui, std::int64_t gomme_id) {
    Params p;
    p.luminosite = ui.luminosite;
    p.contraste = ui.contraste / 100.0;
    p.egalisation = ui.egalisation;
    p.flou = rendre_impair(ui.flou);
    p.tulipe = ui.tulipe;
    p.lissage = rendre_impair(ui.lissage);
    p.retract = ui.retract;
    p.fils = ui.fils;
    p.tophat = ui.tophat;
    p.nettoyage = rendre_impair(ui.nettoyage);
    p.ext_active = ui.ext_active;
    p.ext_dist_min = ui.ext_dist_min;
    p.ext_connexion = rendre_impair(ui.ext_connexion);
    p.gomme_id = gomme_id;
    return p;
}

Valeur lire_parametre(const ParamsUI& params, std::string_view cle) {
    for (const Champ& champ : CHAMPS) {
        if (champ.cle != cle) continue;
        if (const auto* b = std::get_if<ChampBooleen>(&champ.membre)) return Valeur(params.*(*b));
        return Valeur(params.*std::get<ChampEntier>(champ.membre));
    }
    return Valeur();
}

Valeur parametres_vers_valeur(const ParamsUI& params) {
    Valeur objet = Valeur::objet_vide();
    for (const Champ& champ : CHAMPS) objet.definir(champ.cle, lire_parametre(params, champ.cle));
    return objet;
}

bool est_cle_parametre(std::string_view cle) {
    return std::find(CLES_PARAMETRES.begin(), CLES_PARAMETRES.end(), cle) != CLES_PARAMETRES.end();
}

}  // namespace dalvexor
