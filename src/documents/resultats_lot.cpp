/*
 * Turns the outcomes of a batch into rows, then derives cell texts, per-column statistics and a
 * CSV table pairing codes with file names. bilan_lot builds parallel lists in which index i stands
 * for the same image, and correspondances relies on that alignment. The statistics path runs from
 * colonnes_mesures, which picks the numeric columns, through valeur_mesure, which filters each
 * cell, to statistiques_mesure. Apart from the CSV writer, the functions work only on their
 * arguments and keep no state.
 */
#include "documents/resultats_lot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/chemin_utf8.h"
#include "documents/classeur.h"
#include "support/ecriture_atomique.h"

namespace dalvexor {

namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();

// Champ CSV : entre guillemets (doublés à l'intérieur) dès qu'il contient un séparateur,
// un guillemet, une fin de ligne ou un blanc au bord.
std::string _champ_csv(const std::string& texte) {
    // The semicolon also forces quotes, although the comma is the separator written here, so the
    // field stays whole in a reader that splits on semicolons. For example, a"b becomes "a""b",
    // while a plain ab is returned unchanged.
    const bool entourer = texte.find_first_of(",\"\r\n;") != std::string::npos ||
                          (!texte.empty() && (texte.front() == ' ' || texte.back() == ' '));
    if (!entourer) return texte;
    std::string champ = "\"";
    for (const char c : texte) {
        if (c == '"') champ += '"';
        champ += c;
    }
    return champ + '"';
}

}  // namespace

BilanLot bilan_lot(const IssuesLot& issues, const std::vector<EntreeLot>& entrees, const Provenance& base,
                           std::optional<ParamsUI> parametres) {
    BilanLot r;
    r.provenance = base;
    r.parametres = std::move(parametres);
    for (std::size_t i = 0; i < issues.size(); ++i) {
        r.lignes.push_back(enregistrement_lot(issues[i].resultat));
        // Sources are appended to those base already holds, so they line up with the rows only if
        // base comes with none.
        r.provenance.sources.push_back(issues[i].source);
        // An outcome without a matching entry gets an empty path, which keeps chemins as long as
        // lignes.
        r.chemins.push_back(i < entrees.size() ? entrees[i].chemin : std::filesystem::path());
    }
    return r;
}

std::string code_ligne(const Valeur& ligne) {
    const Valeur* v = ligne.trouver("Fichier");
    return v != nullptr && v->est_texte() ? v->texte() : std::string();
}

std::optional<std::string> erreur_ligne(const Valeur& ligne) {
    const Valeur* v = ligne.trouver("Erreur");
    if (v == nullptr) return std::nullopt;
    // The key's presence alone marks a failed row: a value that is not text is returned as JSON
    // rather than dropped.
    return v->est_texte() ? v->texte() : ecrire_json(*v);
}

std::vector<std::string> colonnes_mesures(const std::vector<Valeur>& lignes) {
    std::vector<std::string> colonnes;
    for (const std::string& c : colonnes_classeur(lignes)) {
        // One numeric cell is enough to keep a column, so rows that lack the value, such as failed
        // ones, don't hide it. Order follows colonnes_classeur.
        const bool nombre = std::any_of(lignes.begin(), lignes.end(), [&](const Valeur& l) {
            const Valeur* v = l.trouver(c);
            return v != nullptr && v->est_nombre();
        });
        if (nombre) colonnes.push_back(c);
    }
    return colonnes;
}

std::optional<double> valeur_mesure(const Valeur& ligne, std::string_view colonne) {
    const Valeur* v = ligne.trouver(colonne);
    if (v == nullptr || !v->est_nombre()) return std::nullopt;
    const double x = v->reel();
    // NaN and infinities count as missing; a single one would otherwise spoil the sum, and NaN
    // would also break the ordering std::sort needs.
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

std::string texte_cellule(const Valeur& ligne, std::string_view colonne) {
    const Valeur* v = ligne.trouver(colonne);
    if (v == nullptr) return {};
    switch (v->genre()) {
        case Valeur::Genre::Texte: return v->texte();
        case Valeur::Genre::Booleen: return v->booleen() ? "Oui" : "Non";
        case Valeur::Genre::Entier: return std::to_string(v->entier());
        case Valeur::Genre::GrandNombre: return v->texte();
        // A non-finite real gives an empty cell, the same as a null or an absent key.
        case Valeur::Genre::Reel: return std::isfinite(v->reel()) ? formater_reel(v->reel()) : std::string();
        case Valeur::Genre::Nul: return {};
        default: return ecrire_json(*v);
    }
}

StatistiquesMesure statistiques_mesure(const std::vector<Valeur>& lignes, const std::string& colonne) {
    StatistiquesMesure s;
    s.mesure = colonne;
    std::vector<double> x;
    for (const Valeur& l : lignes) {
        if (const std::optional<double> v = valeur_mesure(l, colonne)) x.push_back(*v);
    }
    s.n = x.size();
    if (x.empty()) {
        // With no usable value, n is 0 and the figures are NaN, so callers must test n or isnan
        // before showing them.
        s.moyenne = s.ecart_type = s.mediane = s.minimum = s.maximum = NAN_;
        return s;
    }
    std::sort(x.begin(), x.end());
    const auto n = static_cast<double>(x.size());
    double somme = 0;
    for (const double v : x) somme += v;
    s.moyenne = somme / n;
    double carres = 0;
    for (const double v : x) carres += (v - s.moyenne) * (v - s.moyenne);
    // Sample standard deviation, dividing by n - 1, hence undefined for a single value. For 2, 4,
    // 6 the mean is 4, the squares add up to 8, and sqrt(8 / 2) gives 2.
    s.ecart_type = x.size() < 2 ? NAN_ : std::sqrt(carres / (n - 1));
    const std::size_t m = x.size() / 2;
    // Needs the sorted order set above. An even count averages the two middle values: 1, 2, 4, 9
    // gives m = 2 and (2 + 4) / 2 = 3.
    s.mediane = x.size() % 2 == 1 ? x[m] : (x[m - 1] + x[m]) / 2;
    s.minimum = x.front();
    s.maximum = x.back();
    return s;
}

std::vector<StatistiquesMesure> statistiques_lot(const std::vector<Valeur>& lignes) {
    std::vector<StatistiquesMesure> stats;
    for (const std::string& c : colonnes_mesures(lignes)) stats.push_back(statistiques_mesure(lignes, c));
    return stats;
}

std::vector<CorrespondanceNom> correspondances(const BilanLot& resultats) {
    std::vector<CorrespondanceNom> paires;
    for (std::size_t i = 0; i < resultats.lignes.size(); ++i) {
        const std::filesystem::path& chemin = i < resultats.chemins.size() ? resultats.chemins[i] : std::filesystem::path();
        // Only the last path component is kept, so folders don't reach the table.
        paires.push_back({code_ligne(resultats.lignes[i]), chemin_affichable(chemin.filename())});
    }
    return paires;
}

std::string texte_correspondance_csv(const std::vector<CorrespondanceNom>& paires) {
    // The UTF-8 byte order mark lets spreadsheets recognise the encoding. The literal is split
    // because the C of Code is a hexadecimal digit and would otherwise be read as part of the \xBF
    // escape.
    std::string csv = "\xEF\xBB\xBF" "Code,Fichier\r\n";
    for (const CorrespondanceNom& p : paires) csv += _champ_csv(p.code) + "," + _champ_csv(p.fichier) + "\r\n";
    return csv;
}

void ecrire_correspondance_csv(const std::filesystem::path& chemin, const std::vector<CorrespondanceNom>& paires) {
    ecrire_octets_atomiquement(chemin, texte_correspondance_csv(paires));
}

}  // namespace dalvexor
