#include "documents/classeur.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <system_error>

#include <xlsxwriter.h>

#include "base/chemin_utf8.h"

namespace dalvexor {

namespace {

// Caractères que XML 1.0 sait porter : tabulation, fins de ligne, puis tout ce qui
// suit U+0020 sauf les moitiés de paire et U+FFFE, U+FFFF.
bool _caractere_xml(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

void ecrire_texte(lxw_worksheet* feuille, lxw_row_t ligne, lxw_col_t colonne, std::string_view texte,
                  lxw_format* format) {
    const std::string propre = texte_classeur(texte);
    worksheet_write_string(feuille, ligne, colonne, propre.c_str(), format);
}

struct FermetureClasseur {
    void operator()(lxw_workbook* classeur) const {
        if (classeur != nullptr) workbook_close(classeur);
    }
};
using Classeur = std::unique_ptr<lxw_workbook, FermetureClasseur>;

[[noreturn]] void echouer(const std::filesystem::path& chemin, const std::string& quoi, int code_errno) {
    const std::error_code code(code_errno != 0 ? code_errno : EIO, std::generic_category());
    throw std::filesystem::filesystem_error("Écriture du classeur impossible (" + quoi + ")", chemin, code);
}

void ecrire_cellule(lxw_worksheet* feuille, lxw_row_t ligne, lxw_col_t colonne, const Valeur& v) {
    switch (v.genre()) {
        case Valeur::Genre::Booleen: worksheet_write_boolean(feuille, ligne, colonne, v.booleen(), nullptr); break;
        case Valeur::Genre::Entier:
        case Valeur::Genre::Reel:
        case Valeur::Genre::GrandNombre:
            // Un nombre non fini n'a pas d'écriture dans un classeur : la cellule reste vide.
            if (std::isfinite(v.reel())) worksheet_write_number(feuille, ligne, colonne, v.reel(), nullptr);
            break;
        case Valeur::Genre::Texte: ecrire_texte(feuille, ligne, colonne, v.texte(), nullptr); break;
        case Valeur::Genre::Nul: break;
        case Valeur::Genre::Liste:
        case Valeur::Genre::Objet: {
            ecrire_texte(feuille, ligne, colonne, ecrire_json(v), nullptr);
            break;
        }
    }
}

void remplir(lxw_workbook* classeur, const std::vector<Valeur>& enregistrements) {
    lxw_worksheet* feuille = workbook_add_worksheet(classeur, nullptr);
    lxw_format* titre = workbook_add_format(classeur);
    format_set_bold(titre);
    format_set_border(titre, LXW_BORDER_THIN);
    format_set_align(titre, LXW_ALIGN_CENTER);
    format_set_align(titre, LXW_ALIGN_VERTICAL_TOP);

    const std::vector<std::string> colonnes = colonnes_classeur(enregistrements);
    for (std::size_t c = 0; c < colonnes.size(); ++c) {
        ecrire_texte(feuille, 0, static_cast<lxw_col_t>(c), colonnes[c], titre);
    }
    for (std::size_t r = 0; r < enregistrements.size(); ++r) {
        for (std::size_t c = 0; c < colonnes.size(); ++c) {
            if (const Valeur* v = enregistrements[r].trouver(colonnes[c])) {
                ecrire_cellule(feuille, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), *v);
            }
        }
    }
}

}  // namespace

std::string texte_classeur(std::string_view texte) { return nettoyer_utf8(texte, _caractere_xml); }

std::vector<std::string> colonnes_classeur(const std::vector<Valeur>& enregistrements) {
    std::vector<std::string> colonnes;
    for (const Valeur& e : enregistrements) {
        if (!e.est_objet()) continue;
        for (const Membre& m : e.objet()) {
            if (std::find(colonnes.begin(), colonnes.end(), m.cle) == colonnes.end()) colonnes.push_back(m.cle);
        }
    }
    return colonnes;
}

void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements) {
    std::filesystem::path temporaire = chemin;
    temporaire += ".tmp";
    const std::string nom_temporaire = chemin_vers_utf8(temporaire);
    // Les fichiers intermédiaires de la bibliothèque restent à côté de la destination.
    std::string dossier = chemin.parent_path().empty() ? std::string(".") : chemin_vers_utf8(chemin.parent_path());
    lxw_workbook_options options{};
    options.tmpdir = dossier.data();

    try {
        errno = 0;
        Classeur classeur(workbook_new_opt(nom_temporaire.c_str(), &options));
        if (!classeur) echouer(chemin, "création", errno);
        remplir(classeur.get(), enregistrements);
        errno = 0;
        const lxw_error resultat = workbook_close(classeur.release());
        if (resultat != LXW_NO_ERROR) echouer(chemin, lxw_strerror(resultat), errno);
        std::filesystem::rename(temporaire, chemin);
    } catch (...) {
        std::error_code ignore;
        std::filesystem::remove(temporaire, ignore);
        throw;
    }
}

}  // namespace dalvexor
