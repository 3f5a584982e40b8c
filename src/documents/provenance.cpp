/*
 * Turns the record of an analysis into named settings and tables ready to print. `reglages_nommes`
 * flattens the settings of one image into an ordered list of pairs; `tabuler_provenance` calls it
 * for each source with known settings, puts the pairs shared by all those lists in one block and
 * leaves the others on the row of their source. Rows follow the order of the sources, one for
 * each, so a caller may match them by index. `texte_reglage` gives the printed form of one value.
 */
#include "documents/provenance.h"

#include <algorithm>
#include <cmath>

#include "base/valeur.h"

namespace dalvexor {

namespace {

// Compares whole pairs, name and value: a setting present in every list but with two different
// values is not common.
bool _present_partout(const Reglage& reglage, const std::vector<std::vector<Reglage>>& par_source) {
    return std::all_of(par_source.begin(), par_source.end(), [&](const std::vector<Reglage>& reglages) {
        return std::find(reglages.begin(), reglages.end(), reglage) != reglages.end();
    });
}

}  // namespace

ParamsUI parametres_depuis_analyse(const Params& p) {
    ParamsUI ui;
    ui.luminosite = p.luminosite;
    // The pass holds a factor, the interface a whole percentage. Rounding matters: 1.15 * 100.0
    // gives 114.99999999999999 in double, which a plain cast would turn into 114 instead of 115.
    ui.contraste = static_cast<int>(std::lround(p.contraste * 100.0));
    ui.egalisation = p.egalisation;
    ui.flou = p.flou;
    ui.tulipe = p.tulipe;
    ui.lissage = p.lissage;
    ui.retract = p.retract;
    ui.fils = p.fils;
    ui.tophat = p.tophat;
    ui.nettoyage = p.nettoyage;
    ui.ext_active = p.ext_active;
    ui.ext_dist_min = p.ext_dist_min;
    ui.ext_connexion = p.ext_connexion;
    return ui;
}

std::vector<Reglage> reglages_nommes(const ReglagesAnalyse& reglages) {
    std::vector<Reglage> nommes;
    for (const DescripteurParametre& d : PARAMETRES) {
        nommes.emplace_back(std::string(d.libelle) + " (" + std::string(d.cle) + ")",
                            lire_parametre(reglages.parametres, d));
    }
    nommes.emplace_back("Échelle : pixels", reglages.echelle.px_ref);
    nommes.emplace_back("Échelle : longueur réelle", reglages.echelle.reelle_ref);
    nommes.emplace_back("Échelle : unité", reglages.echelle.unite);
    if (!reglages.source_echelle.empty()) nommes.emplace_back("Échelle : source", reglages.source_echelle);
    if (reglages.centre_manuel) {
        nommes.emplace_back("Centre manuel X", reglages.centre_manuel->x);
        nommes.emplace_back("Centre manuel Y", reglages.centre_manuel->y);
    }
    if (!reglages.lecture_image.empty()) nommes.emplace_back("Lecture de l'image", reglages.lecture_image);
    return nommes;
}

TableProvenance tabuler_provenance(const Provenance& provenance) {
    TableProvenance table;
    table.communs.emplace_back("Version de Dalvexor", provenance.version);
    table.communs.emplace_back(
        "Date de l'analyse",
        provenance.date_analyse.isValid()
            ? provenance.date_analyse.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()
            : std::string());

    // A source without settings adds no list here. An empty list would match nothing and leave no
    // setting common to the others.
    std::vector<std::vector<Reglage>> par_source;
    for (const SourceAnalysee& s : provenance.sources) {
        if (s.reglages) par_source.push_back(reglages_nommes(*s.reglages));
    }
    // Les réglages communs, dans l'ordre de la première source qui en a.
    std::vector<Reglage> communs;
    // `front()` needs at least one list; when no source has settings, the common block keeps only
    // the version and the date.
    if (!par_source.empty()) {
        for (const Reglage& r : par_source.front()) {
            if (_present_partout(r, par_source)) communs.push_back(r);
        }
    }
    table.communs.insert(table.communs.end(), communs.begin(), communs.end());

    // Dès qu'une empreinte est celle d'un projet, chaque ligne dit de quel fichier vient la sienne.
    const bool avec_projet = std::any_of(provenance.sources.begin(), provenance.sources.end(),
                                         [](const SourceAnalysee& s) { return s.fichier == FichierSource::Projet; });
    for (const SourceAnalysee& s : provenance.sources) {
        Valeur ligne = Valeur::objet_vide();
        ligne.definir("Fichier", s.nom);
        ligne.definir("SHA-256", s.empreinte);
        if (avec_projet) {
            ligne.definir(COLONNE_FICHIER_EMPREINTE,
                          s.fichier == FichierSource::Projet ? EMPREINTE_DU_PROJET : EMPREINTE_DE_L_IMAGE);
        }
        if (s.reglages) {
            for (Reglage& r : reglages_nommes(*s.reglages)) {
                // A setting goes either to the common block or to the rows, not to both. With a
                // single source, all its settings are common and its row keeps just the name and
                // the fingerprint.
                if (std::find(communs.begin(), communs.end(), r) == communs.end()) ligne.definir(r.first, std::move(r.second));
            }
        }
        table.sources.push_back(std::move(ligne));
    }
    return table;
}

std::string texte_reglage(const Valeur& valeur) {
    switch (valeur.genre()) {
        case Valeur::Genre::Booleen: return valeur.booleen() ? "oui" : "non";
        case Valeur::Genre::Entier: return std::to_string(valeur.entier());
        case Valeur::Genre::Reel: return formater_reel(valeur.reel());
        case Valeur::Genre::Texte: return valeur.texte();
        case Valeur::Genre::Nul: return {};
        default: return ecrire_json(valeur);
    }
}

}  // namespace dalvexor
