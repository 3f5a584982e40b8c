/*
 * Turns an untyped settings value into a complete, bounded ParamsUI, then into the Params form
 * read by the analysis, and back into an ordered object. Validation, key lookup and export walk
 * the PARAMETRES table and reach fields through its member pointers; the conversion to Params
 * copies field by field, so a new parameter must be added there by hand. Bounds are enforced only
 * in validation, which must therefore come before conversion.
 */
#include "moteur/parametres.h"

#include <algorithm>
#include <cmath>

namespace dalvexor {

namespace {

// Valeur numérique validée : défaut si absente, booléenne, non numérique ou
// non finie ; sinon bornée puis tronquée vers zéro.
int valider_nombre(const Valeur* brut, const DescripteurParametre& parametre) {
    if (brut == nullptr || !brut->est_nombre()) return parametre.defaut;
    const double x = brut->reel();
    // NaN would pass through the clamp and make the cast to int undefined; an infinity gives the
    // default, not the nearest bound.
    if (!std::isfinite(x)) return parametre.defaut;
    const double borne_x =
        std::clamp(x, static_cast<double>(parametre.minimum), static_cast<double>(parametre.maximum));
    // Clamping first keeps the cast within int range, and integer bounds mean truncation cannot
    // leave them: for flou (1 to 31), 0.4 gives 1 and 6.9 gives 6.
    return static_cast<int>(std::trunc(borne_x));
}

// Chaque défaut est dans ses bornes, et chaque descripteur pointe le membre de son genre.
constexpr bool table_coherente() {
    for (const DescripteurParametre& d : PARAMETRES) {
        const bool entier = d.genre == GenreParametre::Entier;
        if (entier != (d.entier != nullptr) || entier == (d.booleen != nullptr)) return false;
        if (d.defaut < d.minimum || d.defaut > d.maximum) return false;
        if (d.texte.empty() || d.aide.empty()) return false;
        if (entier && (d.pas < 1 || d.pas > d.maximum - d.minimum)) return false;
    }
    return true;
}
static_assert(table_coherente());

}  // namespace

// Negative odd values stay put, since -3 % 2 is -1; INT_MAX is odd, so the addition cannot
// overflow.
int rendre_impair(int valeur) { return valeur % 2 == 0 ? valeur + 1 : valeur; }

const DescripteurParametre* trouver_parametre(std::string_view cle) {
    const auto it = std::find_if(PARAMETRES.begin(), PARAMETRES.end(),
                                 [cle](const DescripteurParametre& d) { return d.cle == cle; });
    return it == PARAMETRES.end() ? nullptr : &*it;
}

ParamsUI valider_parametres(const Valeur& brut) {
    ParamsUI resultat = PARAMS_DEFAUT;
    for (const DescripteurParametre& d : PARAMETRES) {
        const Valeur* v = brut.trouver(d.cle);
        if (d.genre == GenreParametre::Booleen) {
            // A number is not converted: 1 leaves the default in place.
            if (v != nullptr && v->est_booleen()) resultat.*d.booleen = v->booleen();
        } else {
            resultat.*d.entier = valider_nombre(v, d);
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
    // The result may exceed the table's maximum: 150 becomes 151.
    p.lissage = rendre_impair(ui.lissage);
    p.retract = ui.retract;
    p.fils = ui.fils;
    p.tophat = ui.tophat;
    p.nettoyage = rendre_impair(ui.nettoyage);
    p.ext_active = ui.ext_active;
    p.ext_dist_min = ui.ext_dist_min;
    p.ext_connexion = rendre_impair(ui.ext_connexion);
    // Takes part in Params equality, so identical settings with different counters compare
    // unequal.
    p.gomme_id = gomme_id;
    return p;
}

Valeur lire_parametre(const ParamsUI& params, const DescripteurParametre& parametre) {
    if (parametre.genre == GenreParametre::Booleen) return Valeur(params.*parametre.booleen);
    return Valeur(params.*parametre.entier);
}

Valeur lire_parametre(const ParamsUI& params, std::string_view cle) {
    const DescripteurParametre* parametre = trouver_parametre(cle);
    return parametre ? lire_parametre(params, *parametre) : Valeur();
}

Valeur parametres_vers_valeur(const ParamsUI& params) {
    Valeur objet = Valeur::objet_vide();
    for (const DescripteurParametre& d : PARAMETRES) objet.definir(d.cle, lire_parametre(params, d));
    return objet;
}

bool est_cle_parametre(std::string_view cle) { return trouver_parametre(cle) != nullptr; }

}  // namespace dalvexor
