/*
 * Turns a list of Valeur records, with or without their provenance, into an XLSX workbook through
 * libxlsxwriter. Both public overloads end in ecrire, which builds the workbook in a private
 * directory next to the destination, closes it, then streams the finished file to its place
 * through ecrire_atomiquement. Closing comes before reading back because libxlsxwriter assembles
 * the file at that moment. In between, remplir lays out the sheets and ecrire_tableau the titles
 * and rows, with text cleaned by texte_classeur on its way to a cell.
 */
#include "documents/classeur.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>

#include <QTemporaryDir>

#include <xlsxwriter.h>

#include "base/chemin_utf8.h"
#include "base/nombres.h"
#include "support/ecriture_atomique.h"

namespace dalvexor {

namespace {

// Caractères que XML 1.0 sait porter : tabulation, fins de ligne, puis tout ce qui
// suit U+0020 sauf les moitiés de paire et U+FFFE, U+FFFF.
bool _caractere_xml(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// The library takes a NUL-terminated string, so an embedded NUL would cut the text short;
// _caractere_xml refuses U+0000, and cleaning therefore has to come before c_str().
void ecrire_texte(lxw_worksheet* feuille, lxw_row_t ligne, lxw_col_t colonne, std::string_view texte,
                  lxw_format* format) {
    const std::string propre = texte_classeur(texte);
    worksheet_write_string(feuille, ligne, colonne, propre.c_str(), format);
}

// Closes the workbook when an exception leaves ecrire early, since workbook_close is also what
// frees it. On the normal path ecrire calls release() first, so the workbook isn't closed twice.
struct FermetureClasseur {
    void operator()(lxw_workbook* classeur) const {
        if (classeur != nullptr) workbook_close(classeur);
    }
};
using Classeur = std::unique_ptr<lxw_workbook, FermetureClasseur>;

[[noreturn]] void echouer(const std::filesystem::path& chemin, const std::string& quoi, int code_errno) {
    // A code of 0 would read as success in the exception, so EIO is used when errno was left
    // untouched.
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
        // A cell can't hold a nested value, so a list or an object is written as its JSON text.
        case Valeur::Genre::Liste:
        case Valeur::Genre::Objet: {
            ecrire_texte(feuille, ligne, colonne, ecrire_json(v), nullptr);
            break;
        }
    }
}

lxw_format* format_titre(lxw_workbook* classeur) {
    lxw_format* titre = workbook_add_format(classeur);
    format_set_bold(titre);
    format_set_border(titre, LXW_BORDER_THIN);
    format_set_align(titre, LXW_ALIGN_CENTER);
    format_set_align(titre, LXW_ALIGN_VERTICAL_TOP);
    return titre;
}

// Une ligne de titres puis une ligne par enregistrement, à partir de la ligne `debut`.
void ecrire_tableau(lxw_worksheet* feuille, lxw_format* titre, lxw_row_t debut,
                    const std::vector<Valeur>& enregistrements) {
    const std::vector<std::string> colonnes = colonnes_classeur(enregistrements);
    for (std::size_t c = 0; c < colonnes.size(); ++c) {
        ecrire_texte(feuille, debut, static_cast<lxw_col_t>(c), colonnes[c], titre);
    }
    // Record r goes to row debut + r + 1, the titles being on debut: with debut = 0, the first
    // record is on row 1, counted from 0.
    for (std::size_t r = 0; r < enregistrements.size(); ++r) {
        for (std::size_t c = 0; c < colonnes.size(); ++c) {
            if (const Valeur* v = enregistrements[r].trouver(colonnes[c])) {
                ecrire_cellule(feuille, static_cast<lxw_row_t>(debut + r + 1), static_cast<lxw_col_t>(c), *v);
            }
        }
    }
}

void remplir(lxw_workbook* classeur, const std::vector<Valeur>& enregistrements, const Provenance* provenance) {
    lxw_format* titre = format_titre(classeur);
    // With no name given, the library calls the first sheet « Sheet1 ».
    ecrire_tableau(workbook_add_worksheet(classeur, nullptr), titre, 0, enregistrements);
    if (provenance == nullptr) return;

    const std::string nom = texte_classeur(NOM_FEUILLE_PARAMETRES);
    lxw_worksheet* feuille = workbook_add_worksheet(classeur, nom.c_str());
    const TableProvenance table = tabuler_provenance(*provenance);
    ecrire_texte(feuille, 0, 0, "Réglage", titre);
    ecrire_texte(feuille, 0, 1, "Valeur", titre);
    lxw_row_t ligne = 1;
    for (const Reglage& r : table.communs) {
        ecrire_texte(feuille, ligne, 0, r.first, nullptr);
        ecrire_cellule(feuille, ligne, 1, r.second);
        ++ligne;
    }
    worksheet_set_column(feuille, 0, 0, 34, nullptr);
    worksheet_set_column(feuille, 1, 1, 66, nullptr);
    // ligne is already the first free row, and the + 1 leaves it blank: with three common settings
    // on rows 1 to 3, ligne is 4 and the titles of the sources go on row 5.
    ecrire_tableau(feuille, titre, ligne + 1, table.sources);
}

void ecrire(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements,
            const Provenance* provenance);

}  // namespace

std::string texte_classeur(std::string_view texte) { return nettoyer_utf8(texte, _caractere_xml); }

std::vector<std::string> colonnes_classeur(const std::vector<Valeur>& enregistrements) {
    std::vector<std::string> colonnes;
    for (const Valeur& e : enregistrements) {
        if (!e.est_objet()) continue;
        for (const Membre& m : e.objet()) {
            // The linear search keeps the order of first appearance: {A, B} then {C, A} gives A,
            // B, C.
            if (std::find(colonnes.begin(), colonnes.end(), m.cle) == colonnes.end()) colonnes.push_back(m.cle);
        }
    }
    return colonnes;
}

void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements) {
    ecrire(chemin, enregistrements, nullptr);
}

void ecrire_classeur(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements,
                     const Provenance& provenance) {
    ecrire(chemin, enregistrements, &provenance);
}

namespace {

void ecrire(const std::filesystem::path& chemin, const std::vector<Valeur>& enregistrements,
            const Provenance* provenance) {
    // La bibliothèque ouvre elle-même son fichier de sortie (en suivant un lien) : elle
    // écrit dans un dossier privé créé pour l'occasion à côté de la destination, avec
    // ses fichiers intermédiaires, et le classeur est ensuite recopié atomiquement.
    const QString dossier_destination =
        chemin.parent_path().empty() ? QStringLiteral(".") : chemin_vers_qstring(chemin.parent_path());
    // Cleared so that a failure doesn't report a code left behind by an earlier call.
    errno = 0;
    const QTemporaryDir prive(dossier_destination + QStringLiteral("/.dalvexor_classeur_XXXXXX"));
    if (!prive.isValid()) echouer(chemin, "dossier de travail", errno);
    const std::filesystem::path dossier = chemin_depuis_qstring(prive.path());
    const std::filesystem::path produit = dossier / "classeur.xlsx";
    const std::string nom_produit = chemin_vers_utf8(produit);
    std::string nom_dossier = chemin_vers_utf8(dossier);
    lxw_workbook_options options{};
    // The options keep a bare pointer into nom_dossier, so that string must stay alive and
    // unchanged until the workbook is closed.
    options.tmpdir = nom_dossier.data();

    {
        // La bibliothèque écrit les nombres des cellules avec printf : point décimal quelle que soit la locale.
        const LocaleNumeriqueC locale_c;
        errno = 0;
        // Declared after locale_c, hence destroyed before it: a close made by the deleter also
        // runs with the decimal point.
        Classeur classeur(workbook_new_opt(nom_produit.c_str(), &options));
        if (!classeur) echouer(chemin, "création", errno);
        remplir(classeur.get(), enregistrements, provenance);
        errno = 0;
        // release() gives up ownership first because workbook_close frees the workbook even when
        // it fails.
        const lxw_error resultat = workbook_close(classeur.release());
        if (resultat != LXW_NO_ERROR) echouer(chemin, lxw_strerror(resultat), errno);
    }

    std::ifstream lu(produit, std::ios::binary);
    if (!lu) echouer(chemin, "relecture", errno);
    ecrire_atomiquement(chemin, [&](std::ostream& flux) {
        // The last read usually comes up short and sets failbit, so gcount() tells whether bytes
        // remain: 150,000 bytes go out as 65,536, 65,536 and 18,928.
        std::array<char, 1 << 16> bloc{};
        while (lu.read(bloc.data(), bloc.size()) || lu.gcount() > 0) flux.write(bloc.data(), lu.gcount());
        if (lu.bad()) echouer(chemin, "relecture", errno);
    });
}

}  // namespace

}  // namespace dalvexor
