// Résultats d'un lot sans fenêtre : colonnes et textes des cellules, statistiques de
// chaque mesure, table de correspondance en CSV, et le rapport PDF du lot relu avec
// pdftotext (mêmes lignes, mêmes codes que le classeur ; statistiques ; empreintes).
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/classeur.h"
#include "documents/lot.h"
#include "documents/rapport.h"
#include "documents/resultats_lot.h"
#include "outils_essais.h"

using namespace dalvexor;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Plays two parts: in the inputs it marks a row to build as an error, in the expected values a
// statistic that does not exist. NaN is not equal to itself, so it has to be tested with
// std::isnan and never with ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a successful row: the code under "Fichier", then eight numeric columns, a count that the
// column test relies on. The areas are integers, so the marking area is a truncated quarter: 1200
// gives 300, and 1001 gives 250.
Valeur ligne_mesures(const std::string& code, double pourcentage, std::int64_t aire, double intensite) {
    Valeur v = Valeur::objet_vide();
    v.definir("Fichier", code);
    v.definir("Aire Forme (px)", aire);
    v.definir("Aire Marquage (px)", aire / 4);
    v.definir("% Marquage", pourcentage);
    v.definir("Intensité moy.", intensite);
    v.definir("Centre X", std::int64_t{40});
    v.definir("Centre Y", std::int64_t{41});
    v.definir("Pétales", std::int64_t{5});
    v.definir("Longueur Moyenne", 12.5);
    return v;
}

// Lignes de la partie du texte entre deux titres.
std::vector<std::string> lignes_entre(const std::string& texte, const std::string& debut, const std::string& fin) {
    // The end title is searched for from the start title onwards, so an earlier occurrence is
    // ignored. The slice keeps the start title's own line and stops before the end title. If
    // either title is absent the result is empty.
    const std::size_t a = texte.find(debut);
    const std::size_t b = texte.find(fin, a == std::string::npos ? 0 : a);
    std::vector<std::string> lignes;
    if (a == std::string::npos || b == std::string::npos) return lignes;
    std::istringstream flux(texte.substr(a, b - a));
    for (std::string l; std::getline(flux, l);) lignes.push_back(l);
    return lignes;
}

// Splits on any run of whitespace, so the column padding in the extracted text does not count. A
// blank line gives an empty list, which callers must check before reading the first word.
std::vector<std::string> mots(const std::string& ligne) {
    std::istringstream flux(ligne);
    std::vector<std::string> resultat;
    for (std::string m; flux >> m;) resultat.push_back(m);
    return resultat;
}

// Les cellules montrées de chaque ligne de « Mesures par image » : pour la ligne N° n,
// les mots qui suivent « n code » sur chaque ligne de texte qui commence ainsi, bout à bout.
std::vector<std::vector<std::string>> cellules_pdf(const std::string& texte, const std::vector<std::string>& codes) {
    // One slot per code, in the same order. A slot stays empty when its row shows no cells, which
    // is what a failed image should give.
    std::vector<std::vector<std::string>> cellules(codes.size());
    // The section that follows the measurements depends on the batch: the list of failed images if
    // the report has one, otherwise the analysis settings.
    const std::string fin = texte.find("Images en erreur") != std::string::npos ? "Images en erreur" : "Paramètres de l'analyse";
    for (const std::string& ligne : lignes_entre(texte, "Mesures par image", fin)) {
        const std::vector<std::string> m = mots(ligne);
        // Protects the reads of m[0] and m[1] below.
        if (m.size() < 2) continue;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // Numbers in the report start at 1, so index 0 is looked up as "1 IMG-00000000.png".
            // Requiring both the number and the code avoids taking another line for a row.
            // Appending, rather than assigning, joins the cells of a row whose columns are spread
            // over several blocks.
            if (m[0] == std::to_string(i + 1) && m[1] == codes[i]) cellules[i].insert(cellules[i].end(), m.begin() + 2, m.end());
        }
    }
    return cellules;
}

}  // namespace

TEST(ResultatsLot, StatistiquesDUneMesure) {
    struct Cas {
        const char* nom;
        std::vector<double> valeurs;  // NaN : ligne en erreur
        std::size_t n;
        double moyenne, ecart_type, mediane, minimum, maximum;
    };
    // The standard deviation divides by n - 1. For 4, 1, 3, 2 the mean is 2.5 and the squared
    // deviations add up to 5, hence √(5/3); the median is the mean of 2 and 3. A single value has
    // no deviation, so NaN is expected, and with no value at all only n is defined.
    const std::vector<Cas> cas = {
        {"impair", {10, 30, 20}, 3, 20, 10, 20, 10, 30},
        {"pair, échecs sautés", {4, NaN, 1, 3, 2, NaN}, 4, 2.5, std::sqrt(5.0 / 3), 2.5, 1, 4},
        {"une seule valeur", {7.25}, 1, 7.25, NaN, 7.25, 7.25, 7.25},
        {"aucune valeur", {NaN, NaN}, 0, NaN, NaN, NaN, NaN, NaN},
        {"négatives", {-2, -4}, 2, -3, std::sqrt(2.0), -3, -4, -2},
    };
    // Two NaN count as equal here, otherwise the cases with an undefined statistic could not pass.
    // The tolerance absorbs rounding in the sums.
    const auto egal = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) < 1e-12; };
    for (const Cas& c : cas) {
        std::vector<Valeur> lignes;
        for (std::size_t i = 0; i < c.valeurs.size(); ++i) {
            const std::string code = "IMG-" + std::to_string(i);
            // A NaN becomes an error row, which has no "% Marquage" number; statistiques_mesure
            // must leave it out of n as well as out of the sums.
            lignes.push_back(std::isnan(c.valeurs[i]) ? enregistrement_erreur(code, "illisible")
                                                      : ligne_mesures(code, c.valeurs[i], 100, 1));
        }
        const StatistiquesMesure s = statistiques_mesure(lignes, "% Marquage");
        EXPECT_EQ(s.n, c.n) << c.nom;
        EXPECT_TRUE(egal(s.moyenne, c.moyenne)) << c.nom << " " << s.moyenne;
        EXPECT_TRUE(egal(s.ecart_type, c.ecart_type)) << c.nom << " " << s.ecart_type;
        EXPECT_TRUE(egal(s.mediane, c.mediane)) << c.nom << " " << s.mediane;
        EXPECT_TRUE(egal(s.minimum, c.minimum)) << c.nom;
        EXPECT_TRUE(egal(s.maximum, c.maximum)) << c.nom;
    }
}

TEST(ResultatsLot, ColonnesDeMesureEtTexteDesCellules) {
    // Une erreur d'abord : les colonnes suivent l'ordre du classeur, « Erreur » comprise,
    // mais seules celles qui portent un nombre sont des mesures.
    const std::vector<Valeur> lignes = {enregistrement_erreur("IMG-A", "illisible"), ligne_mesures("IMG-B", 25.0, 1200, 80.25)};
    const std::vector<std::string> mesures = colonnes_mesures(lignes);
    // The first row is an error and has no areas, so the columns must be gathered over all the
    // rows and not read from the first one.
    EXPECT_EQ(mesures.front(), "Aire Forme (px)");
    EXPECT_THAT(mesures, Not(::testing::Contains("Fichier")));
    EXPECT_THAT(mesures, Not(::testing::Contains("Erreur")));
    EXPECT_EQ(mesures.size(), 8u);
    Valeur v = Valeur::objet_vide();
    v.definir("entier", std::int64_t{1200});
    v.definir("reel", 25.0);
    v.definir("court", 0.1);
    // An infinite number is treated like a missing one: its cell is empty and valeur_mesure
    // returns nothing.
    v.definir("infini", std::numeric_limits<double>::infinity());
    v.definir("vrai", true);
    v.definir("texte", "µm");
    // The type decides the text: the integer 1200 has no decimal part, while the real 25.0 keeps
    // its ".0". A key that is absent gives an empty cell and not an error.
    const std::vector<std::pair<std::string, std::string>> attendus = {
        {"entier", "1200"}, {"reel", "25.0"}, {"court", "0.1"}, {"infini", ""}, {"vrai", "Oui"}, {"texte", "µm"}, {"absente", ""}};
    for (const auto& [cle, texte] : attendus) EXPECT_EQ(texte_cellule(v, cle), texte) << cle;
    EXPECT_FALSE(valeur_mesure(v, "infini").has_value());
    EXPECT_EQ(erreur_ligne(lignes[0]), std::optional<std::string>("illisible"));
    EXPECT_FALSE(erreur_ligne(lignes[1]).has_value());
}

TEST(ResultatsLot, TableDeCorrespondanceEnCsv) {
    BilanLot bilan;
    // A plain name with a space, one with a comma and one with quotes: the last two need quoting
    // in CSV, the first does not.
    const std::vector<std::pair<std::string, fs::path>> entrees = {
        {"IMG-00000001.png", fs::path("/données/patient Dupont.tif")},
        {"IMG-00000002.png", fs::path("/d/a,b.png")},
        {"IMG-00000003.png", fs::path("/d/dit \"x\".png")},
    };
    for (const auto& [code, chemin] : entrees) {
        bilan.lignes.push_back(enregistrement_erreur(code, "illisible"));
        // Rows and paths are matched by index, so both lists must grow together.
        bilan.chemins.push_back(chemin);
    }
    const std::vector<CorrespondanceNom> paires = correspondances(bilan);
    ASSERT_EQ(paires.size(), 3u);
    // Only the file name is kept from the path; the directory does not reach the table.
    EXPECT_EQ(paires[0], (CorrespondanceNom{"IMG-00000001.png", "patient Dupont.tif"}));
    // The text starts with the UTF-8 byte order mark and its lines end in CRLF. Inner quotes are
    // doubled. The mark is a separate literal because a \x escape takes every hexadecimal digit
    // that follows, and the C of "Code" is one.
    EXPECT_EQ(texte_correspondance_csv(paires),
              "\xEF\xBB\xBF" "Code,Fichier\r\n"
              "IMG-00000001.png,patient Dupont.tif\r\n"
              "IMG-00000002.png,\"a,b.png\"\r\n"
              "IMG-00000003.png,\"dit \"\"x\"\".png\"\r\n");
    QTemporaryDir dossier;
    const fs::path csv = fs::path(dossier.path().toStdString()) / "table.csv";
    ecrire_correspondance_csv(csv, paires);
    EXPECT_EQ(essais::lire_fichier(csv), texte_correspondance_csv(paires));
    // The parent directory does not exist: the writer must report it by throwing and not create
    // it.
    EXPECT_THROW(ecrire_correspondance_csv(fs::path(dossier.path().toStdString()) / "absent" / "t.csv", paires),
                 fs::filesystem_error);
}

// Le rapport reprend chaque ligne du classeur (N°, code, cellules dans l'ordre des
// colonnes), nomme les échecs, donne les statistiques et l'empreinte de chaque fichier.
TEST(ResultatsLot, RapportPdfDuLot) {
    std::vector<Valeur> lignes;
    Provenance provenance{"9.8.7", QDateTime(QDate(2026, 3, 4), QTime(10, 20)), {}};
    // The second image fails, so the tests below see a gap in the middle of the batch: row numbers
    // must still count it, the statistics must not.
    const std::vector<double> pourcentages = {12.5, NaN, 30.25, 20.0};
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < pourcentages.size(); ++i) {
        const std::string code = "IMG-0000000" + std::to_string(i) + ".png";
        codes.push_back(code);
        lignes.push_back(std::isnan(pourcentages[i])
                             ? enregistrement_erreur(code, "Le fichier « " + code + " » est corrompu.")
                             : ligne_mesures(code, pourcentages[i], 1000 + static_cast<std::int64_t>(i), 70.5 + i));
        // Each source gets a recognisable fingerprint, its letter repeated 64 times: a for the
        // first, b for the second. Finding it in the text shows which source it came from.
        SourceAnalysee source{code, std::string(64, static_cast<char>('a' + i)), std::nullopt, FichierSource::Image};
        // Only images that were analysed carry settings; the failed one keeps std::nullopt.
        if (!std::isnan(pourcentages[i])) source.reglages = ReglagesAnalyse{PARAMS_DEFAUT, Echelle{}, std::nullopt, {}, {}};
        provenance.sources.push_back(source);
    }
    QTemporaryDir dossier;
    const fs::path pdf = fs::path(dossier.path().toStdString()) / "lot.pdf";
    generer_rapport_lot_pdf(pdf, DonneesRapportLot{provenance.date_analyse, "9.8.7", {}, lignes, provenance});
    const std::string texte = essais::texte_pdf_mis_en_page(pdf);
    ASSERT_THAT(texte, HasSubstr("Rapport du lot"));

    const std::vector<std::vector<std::string>> cellules = cellules_pdf(texte, codes);
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        std::vector<std::string> attendues;
        for (const std::string& c : colonnes_classeur(lignes)) {
            const std::string t = texte_cellule(lignes[i], c);
            // The code was already consumed by cellules_pdf, the error text is checked separately,
            // and an empty cell leaves no word in the extracted text. For the failed row nothing
            // remains, so its list must be empty on both sides.
            if (c != "Fichier" && c != "Erreur" && !t.empty()) attendues.push_back(t);
        }
        EXPECT_EQ(cellules[i], attendues) << codes[i];
    }
    EXPECT_THAT(texte, HasSubstr("Le fichier « IMG-00000001.png » est corrompu."));
    // « % Marquage » : n = 3, moyenne 20.92, écart type 8.91, médiane 20.00, min 12.50, max 30.25.
    bool statistiques = false;
    for (const std::string& l : lignes_entre(texte, "Statistiques des mesures", "Mesures par image")) {
        const std::vector<std::string> m = mots(l);
        // The column name is itself split into two words, "%" and "Marquage". The mean is 62.75 /
        // 3 = 20.92, over the three successful images.
        if (!m.empty() && m[0] == "%")
            statistiques = m == std::vector<std::string>{"%", "Marquage", "3", "20.92", "8.91", "20.00", "12.50", "30.25"};
    }
    EXPECT_TRUE(statistiques) << texte;
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_THAT(texte, HasSubstr(std::string(64, static_cast<char>('a' + i))));
    EXPECT_THAT(texte, HasSubstr("9.8.7"));

    // Lignes réunies sans provenance : le rapport dit où trouver réglages et empreintes.
    generer_rapport_lot_pdf(pdf, DonneesRapportLot{provenance.date_analyse, "9.8.7", {}, lignes, std::nullopt});
    const std::string sans = essais::texte_pdf_mis_en_page(pdf);
    // The same file is written again without provenance: the measurement cells must not change,
    // only the settings and fingerprints go.
    EXPECT_EQ(cellules_pdf(sans, codes), cellules);
    EXPECT_THAT(sans, HasSubstr("du classeur de chaque part"));
    EXPECT_THAT(sans, Not(HasSubstr(std::string(64, 'a'))));
}
