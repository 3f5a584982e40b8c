/*
 * Checks the workbook writer by opening the archive it produces and reading the XML members
 * inside. Rows are built with `objet`, written by `ecrire_classeur`, then examined either by
 * searching the raw XML for exact fragments or by parsing it with `lire_xml`. Column order is
 * tested on its own, without a file. The remaining tests use a temporary directory and cover cell
 * types, failed writes, and texts or numbers that XML or a spreadsheet cannot hold.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include "documents/classeur.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {


// Gives each test its own directory, named after the test, so tests of this fixture do not share
// files. The name can be computed in the member initializer because the fixture object is built
// while its test is already the current one.
class Classeur : public ::testing::Test {
protected:
    fs::path dossier = fs::temp_directory_path() / ("dalvexor_classeur_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dossier); }
    void TearDown() override { fs::remove_all(dossier); }
};

// Lecture stricte d'un membre XML : textes des éléments `element`, et références
// des cellules (attribut « r » des éléments « c »). Échoue sur un XML mal formé.
struct LectureXml {
    // Texts in document order. An element named `c` goes to `cellules` instead, even if it is the
    // one asked for.
    std::vector<std::string> textes;
    std::vector<std::string> cellules;
};

// Reads token by token. On `c` only the attribute is taken and the reader is left inside the cell,
// so a nested `v` is still met on a later turn. `readElementText` consumes the element up to its
// end tag and raises an error if it finds a child element. The error check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
LectureXml lire_xml(const std::string& xml, const QString& element) {
    LectureXml lu;
    QXmlStreamReader lecteur(QByteArray::fromStdString(xml));
    while (!lecteur.atEnd()) {
        if (lecteur.readNext() != QXmlStreamReader::StartElement) continue;
        if (lecteur.name() == QStringLiteral("c")) {
            lu.cellules.push_back(lecteur.attributes().value("r").toString().toStdString());
        } else if (lecteur.name() == element) {
            lu.textes.push_back(lecteur.readElementText().toStdString());
        }
    }
    EXPECT_FALSE(lecteur.hasError()) << lecteur.errorString().toStdString();
    return lu;
}

// Sets the members in the order listed, which the column order tests depend on.
Valeur objet(std::initializer_list<std::pair<const char*, Valeur>> membres) {
    Valeur v = Valeur::objet_vide();
    for (const auto& [cle, valeur] : membres) v.definir(cle, valeur);
    return v;
}

}  // namespace

// A column takes its place when its key is first met, reading rows from first to last. `Erreur` is
// therefore second in the first batch, where row one carries it, and last in the second batch,
// where only row two does. It gets no fixed position.
TEST(Colonnes, OrdreDePremiereApparition) {
    const std::vector<Valeur> lot = {objet({{"Fichier", "a.png"}, {"Erreur", "illisible"}}),
                                     objet({{"Fichier", "b.png"}, {"Aire Forme (px)", 12}, {"Pétales", 5}})};
    EXPECT_EQ(colonnes_classeur(lot), (std::vector<std::string>{"Fichier", "Erreur", "Aire Forme (px)", "Pétales"}));
    const std::vector<Valeur> erreur_apres = {objet({{"Fichier", "a.png"}, {"Pétales", 5}}),
                                              objet({{"Fichier", "b.png"}, {"Erreur", "x"}})};
    EXPECT_EQ(colonnes_classeur(erreur_apres), (std::vector<std::string>{"Fichier", "Pétales", "Erreur"}));
}

TEST_F(Classeur, CellulesTypeesEtTitresEnGras) {
    const fs::path chemin = dossier / "résultats.xlsx";
    // The columns come out as A `Fichier`, B `% Marquage`, C `Pétales`, D `Erreur`, E `Actif`.
    // Titles fill row 1, so the first object is row 2 and the second is row 3: 12.5 is expected in
    // B2 and the boolean in E3.
    ecrire_classeur(chemin, {objet({{"Fichier", "IMG-0A1B2C3D.png"}, {"% Marquage", 12.5}, {"Pétales", 5}}),
                             objet({{"Fichier", "b.png"}, {"Erreur", "Image vide"}, {"Actif", true}})});
    ASSERT_TRUE(fs::exists(chemin));
    // The temporary name next to the destination must be gone once the write has succeeded.
    EXPECT_FALSE(fs::exists(dossier / "résultats.xlsx.tmp"));

    const std::string feuille = lire_membre_zip(chemin, "xl/worksheets/sheet1.xml");
    const std::string chaines = lire_membre_zip(chemin, "xl/sharedStrings.xml");
    const std::string styles = lire_membre_zip(chemin, "xl/styles.xml");
    EXPECT_NE(lire_membre_zip(chemin, "xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);
    // Titres dans l'ordre, puis valeurs : nombres en nombres, booléen en booléen.
    for (const char* t : {"Fichier", "% Marquage", "Pétales", "Erreur", "Actif", "Image vide"}) {
        EXPECT_NE(chaines.find(t), std::string::npos) << t;
    }
    EXPECT_LT(chaines.find("Fichier"), chaines.find("% Marquage"));
    // The whole cell is matched, so an added type or style attribute on a number would fail here
    // too.
    EXPECT_NE(feuille.find("<c r=\"B2\"><v>12.5</v></c>"), std::string::npos) << feuille;
    EXPECT_NE(feuille.find("<c r=\"C2\"><v>5</v></c>"), std::string::npos) << feuille;
    EXPECT_NE(feuille.find("<c r=\"E3\" t=\"b\"><v>1</v></c>"), std::string::npos) << feuille;
    EXPECT_EQ(feuille.find("r=\"B3\""), std::string::npos);  // cellule absente laissée vide
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("<left style=\"thin\">"), std::string::npos);
    EXPECT_NE(styles.find("horizontal=\"center\" vertical=\"top\""), std::string::npos);
}

TEST_F(Classeur, EchecSansFichierPartiel) {
    // The parent directory does not exist: the writer must throw and must not create it.
    const fs::path absent = dossier / "inexistant" / "r.xlsx";
    EXPECT_THROW(ecrire_classeur(absent, {objet({{"a", 1}})}), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dossier / "inexistant"));

    // Une destination existante n'est remplacée que par un classeur complet.
    const fs::path existant = dossier / "r.xlsx";
    { std::ofstream(existant) << "ancien"; }
    // A directory already holding the temporary name makes the write fail before the destination
    // is touched, which is why the old content must survive.
    fs::create_directory(dossier / "r.xlsx.tmp");  // le temporaire ne peut pas être créé
    EXPECT_THROW(ecrire_classeur(existant, {objet({{"a", 1}})}), fs::filesystem_error);
    std::ifstream relu(existant);
    std::string contenu;
    relu >> contenu;
    EXPECT_EQ(contenu, "ancien");
}

TEST_F(Classeur, TextesEtNombresQueToutLecteurOuvre) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Cas {
        std::string ecrit;
        std::string relu;
    };
    // A well-formed but forbidden character becomes one U+FFFD, while badly encoded input gives
    // one per byte: the three bytes `ED A0 80` give three. `0x7F` is allowed and kept. The NUL
    // case passes its length, 7, because a plain C string would stop after `a`.
    const std::vector<Cas> cas = {
        {"nom\xEF\xBF\xBE.png", "nom" + fffd + ".png"},                  // U+FFFE
        {"nom\xEF\xBF\xBF.png", "nom" + fffd + ".png"},                  // U+FFFF
        {std::string("a\0b.png", 7), "a" + fffd + "b.png"},               // NUL
        {"c\x01\x1F\x7F.png", "c" + fffd + fffd + "\x7F.png"},          // contrôles C0
        {"s\xED\xA0\x80.png", "s" + fffd + fffd + fffd + ".png"},        // moitié de paire
        {"bad\xFF\xFE.png", "bad" + fffd + fffd + ".png"},                // octets hors UTF-8
        {"tab\tligne\nfin", "tab\tligne\nfin"},                         // permis tels quels
        {"µm 𝄞", "µm 𝄞"},
    };
    std::vector<Valeur> lignes;
    for (const Cas& c : cas) lignes.push_back(objet({{"Fichier", c.ecrit}, {"Ratio", 2.0}}));
    lignes.push_back(objet({{"Fichier", "inf"}, {"Ratio", std::numeric_limits<double>::infinity()}}));
    lignes.push_back(objet({{"Fichier", "nan"}, {"Ratio", std::numeric_limits<double>::quiet_NaN()}}));
    lignes.push_back(objet({{"Fichier", "moins"}, {"Ratio", -std::numeric_limits<double>::infinity()}}));
    // Puts a forbidden character in a key, since titles must be cleaned like values.
    lignes.push_back(objet({{"Titre\xEF\xBF\xBF", 1}}));
    const fs::path chemin = dossier / "x.xlsx";
    ecrire_classeur(chemin, lignes);

    const LectureXml chaines = lire_xml(lire_membre_zip(chemin, "xl/sharedStrings.xml"), "t");
    for (const Cas& c : cas) {
        EXPECT_NE(std::find(chaines.textes.begin(), chaines.textes.end(), c.relu), chaines.textes.end()) << c.relu;
    }
    EXPECT_NE(std::find(chaines.textes.begin(), chaines.textes.end(), "Titre" + fffd), chaines.textes.end());

    // Les nombres non finis laissent leur cellule vide ; les finis restent.
    const LectureXml feuille = lire_xml(lire_membre_zip(chemin, "xl/worksheets/sheet1.xml"), "v");
    const auto presente = [&](const std::string& r) {
        return std::find(feuille.cellules.begin(), feuille.cellules.end(), r) != feuille.cellules.end();
    };
    // Row 1 holds the titles and the 8 cases fill rows 2 to 9, so `inf`, `nan` and `moins` are
    // rows 10, 11 and 12. These three rows must stay directly after the cases, in one block.
    const std::size_t premiere = cas.size() + 2;  // ligne du classeur de « inf »
    // Shows that a finite ratio does get a cell in column B; without it, the absences checked
    // below could pass on a column that was never written.
    EXPECT_TRUE(presente("B2"));
    for (std::size_t ligne = premiere; ligne < premiere + 3; ++ligne) {
        // Column A must be there, so the row itself was written and only its number was left out.
        EXPECT_TRUE(presente("A" + std::to_string(ligne)));
        EXPECT_FALSE(presente("B" + std::to_string(ligne))) << ligne;
    }
    for (const std::string& v : feuille.textes) {
        EXPECT_EQ(v.find("INF"), std::string::npos);
        EXPECT_EQ(v.find("NAN"), std::string::npos);
    }
}
