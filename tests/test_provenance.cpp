// Provenance des résultats : empreinte des fichiers, réglages communs et propres,
// et la feuille « Paramètres » du classeur relue avec un lecteur de classeur.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "documents/classeur.h"
#include "documents/provenance.h"
#include "lecteur_classeur.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// Gives each test its own directory, named after the test, so two tests of this fixture never
// touch the same files. The path is built when the fixture object is created, at which point
// GoogleTest already has a current test, so current_test_info() is not null.
class Provenances : public ::testing::Test {
protected:
    fs::path dossier = fs::temp_directory_path() /
                       ("dalvexor_provenance_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    void SetUp() override {
        // Clears what an interrupted run may have left under the same name. remove_all simply
        // returns 0 when the path does not exist, so the first run needs no special case.
        fs::remove_all(dossier);
        fs::create_directories(dossier);
    }
    void TearDown() override { fs::remove_all(dossier); }
};

// Default settings except for one number and an optional centre, so two calls with the same
// arguments compare as identical settings and any difference in a table comes from these two
// values.
ReglagesAnalyse reglages(int fils, std::optional<cv::Point> centre = std::nullopt) {
    ReglagesAnalyse r;
    r.parametres.fils = fils;
    r.centre_manuel = centre;
    return r;
}

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// null when the name is missing. The tests use null as the proof that a setting did not reach the
// common block.
const Valeur* trouver(const std::vector<Reglage>& reglages, const std::string& nom) {
    for (const Reglage& r : reglages) {
        if (r.first == nom) return &r.second;
    }
    return nullptr;
}

// Keeps the order in which the row stores its members, so comparing the result with an expected
// list checks the column order as well as the column names.
std::vector<std::string> cles(const Valeur& ligne) {
    std::vector<std::string> c;
    for (const Membre& m : ligne.objet()) c.push_back(m.cle);
    return c;
}

}  // namespace

TEST_F(Provenances, EmpreinteDesOctetsDuFichier) {
    // The explicit length is needed because the first byte is zero: built from a plain C string,
    // the text would be empty. The literal is split after \xA9 because the following "e" is a
    // hexadecimal digit and would be read as part of the escape.
    const std::string octets("\x00\x01 donn\xC3\xA9" "es\n", 11);
    ecrire_fichier(dossier / "a.png", octets);
    EXPECT_EQ(empreinte_sha256(dossier / "a.png"),
              QCryptographicHash::hash(QByteArray::fromStdString(octets), QCryptographicHash::Sha256).toHex().toStdString());
    // An empty file still has a digest, the well-known SHA-256 of zero bytes. That keeps it
    // distinct from the cases below, where an empty string means that no digest could be produced.
    ecrire_fichier(dossier / "vide.png", "");
    EXPECT_EQ(empreinte_sha256(dossier / "vide.png"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empreinte_sha256(dossier / "absent.png"), "");
    // Une demande d'arrêt entre deux blocs : rien, plutôt qu'une empreinte partielle.
    EXPECT_EQ(empreinte_sha256(dossier / "a.png", [] { return true; }), "");
    EXPECT_EQ(empreinte_sha256(dossier), "");
#ifndef _WIN32
    EXPECT_EQ(empreinte_sha256("/dev/zero"), "");  // sans fin : jamais lu
#endif
}

// A setting shared by the analysed images goes to the common block, otherwise into each row that
// has it. In the last case fils is 45 against 70, so both rows carry it, while only p.png has a
// centre and gains the X and Y columns. A refused entry, with no settings, does not stop fils from
// being common. One project among the sources adds "Empreinte de" to both rows.
TEST(Provenance, ReglagesCommunsUneFoisEtPropresDansLaLigne) {
    struct Cas {
        const char* nom;
        std::vector<SourceAnalysee> sources;
        std::vector<std::string> communs_attendus;      // parmi « (fils) » et « Centre manuel X »
        std::vector<std::vector<std::string>> colonnes;  // de chaque ligne
    };
    const std::vector<Cas> cas = {
        {"une image avec centre", {{"a.png", "aa", reglages(45, cv::Point(3, 4))}},
         {"Sensibilité marquage (fils)", "Centre manuel X"}, {{"Fichier", "SHA-256"}}},
        {"lot aux mêmes réglages et une entrée refusée",
         {{"a.png", "aa", reglages(45)}, {"b.png", "", std::nullopt}, {"c.png", "cc", reglages(45)}},
         {"Sensibilité marquage (fils)"}, {{"Fichier", "SHA-256"}, {"Fichier", "SHA-256"}, {"Fichier", "SHA-256"}}},
        {"projets aux réglages propres",
         {{"a.png", "aa", reglages(45)}, {"p.png", "pp", reglages(70, cv::Point(1, 2)), FichierSource::Projet}},
         {},
         {{"Fichier", "SHA-256", "Empreinte de", "Sensibilité marquage (fils)"},
          {"Fichier", "SHA-256", "Empreinte de", "Sensibilité marquage (fils)", "Centre manuel X",
           "Centre manuel Y"}}},
    };
    for (const Cas& c : cas) {
        const TableProvenance t = tabuler_provenance({"2.0.1", QDateTime(QDate(2025, 3, 14), QTime(9, 30)), c.sources});
        // Fatal on failure, because the next two checks index the first two entries directly.
        ASSERT_GE(t.communs.size(), 2u) << c.nom;
        EXPECT_EQ(t.communs[0], Reglage("Version de Dalvexor", "2.0.1")) << c.nom;
        EXPECT_EQ(t.communs[1], Reglage("Date de l'analyse", "2025-03-14 09:30:00")) << c.nom;
        // Les paramètres jamais modifiés restent communs dans chaque cas.
        EXPECT_EQ(*trouver(t.communs, "Luminosité (luminosite)"), Valeur(0)) << c.nom;
        EXPECT_EQ(*trouver(t.communs, "Échelle : unité"), Valeur("px")) << c.nom;
        for (const char* nom : {"Sensibilité marquage (fils)", "Centre manuel X"}) {
            const bool commun = std::find(c.communs_attendus.begin(), c.communs_attendus.end(), nom) != c.communs_attendus.end();
            // Checks both directions: an expected name must be in the common block, and an
            // unexpected one must be absent from it.
            EXPECT_EQ(trouver(t.communs, nom) != nullptr, commun) << c.nom << " : " << nom;
        }
        ASSERT_EQ(t.sources.size(), c.colonnes.size()) << c.nom;
        for (std::size_t i = 0; i < c.colonnes.size(); ++i) {
            // The refused entry has an empty digest yet keeps its "SHA-256" column, so a lot's
            // rows stay aligned.
            EXPECT_EQ(cles(t.sources[i]), c.colonnes[i]) << c.nom << " ligne " << i;
            EXPECT_EQ(t.sources[i].trouver("Fichier")->texte(), c.sources[i].nom);
            // L'empreinte d'un projet est dite celle de son archive, jamais celle de l'image.
            if (const Valeur* de = t.sources[i].trouver("Empreinte de")) {
                EXPECT_EQ(de->texte(), c.sources[i].fichier == FichierSource::Projet ? "l'archive du projet (.abx)"
                                                                                     : "l'image");
            }
        }
    }
}

// Booleans become French words instead of 1 and 0, and a decimal keeps just the digits it needs:
// 0.25 stays "0.25".
TEST(Provenance, TexteDesValeurs) {
    EXPECT_EQ(texte_reglage(Valeur(true)), "oui");
    EXPECT_EQ(texte_reglage(Valeur(false)), "non");
    EXPECT_EQ(texte_reglage(Valeur(150)), "150");
    EXPECT_EQ(texte_reglage(Valeur(0.25)), "0.25");
    EXPECT_EQ(texte_reglage(Valeur("µm")), "µm");
}

// La source de l'échelle suit les trois lignes de l'échelle, la lecture de l'image vient
// en dernier ; une source commune à toutes les images passe dans le bloc commun.
TEST(ReglagesNommes, SourceDeLEchelleEtLectureDeLImage) {
    ReglagesAnalyse a = reglages(45);
    a.echelle = {1.0, 0.5, "µm"};
    a.source_echelle = "lue dans le fichier (OME-XML)";
    a.lecture_image = "16 bits (12 utiles, dits par le fichier) ramenés sur 8";
    const std::vector<Reglage> noms = reglages_nommes(a);
    // Without this guard, size() - 2 on a shorter list would wrap around, since the size is
    // unsigned.
    ASSERT_GE(noms.size(), 2u);
    EXPECT_EQ(noms[noms.size() - 2], (Reglage{"Échelle : source", Valeur("lue dans le fichier (OME-XML)")}));
    EXPECT_EQ(noms.back().first, "Lecture de l'image");

    ReglagesAnalyse b = reglages(45);
    b.echelle = {1.0, 0.5, "µm"};
    b.source_echelle = "lue dans le fichier (PNG (pHYs))";
    // Both images share the scale but not its source, so the source moves into the rows. Only the
    // first has a reading note, so the second row has no such column rather than an empty one.
    const TableProvenance table = tabuler_provenance(Provenance{"1.0.1", {}, {{"a", "", a}, {"b", "", b}}});
    EXPECT_EQ(table.sources[0].trouver("Échelle : source")->texte(), "lue dans le fichier (OME-XML)");
    EXPECT_EQ(table.sources[1].trouver("Échelle : source")->texte(), "lue dans le fichier (PNG (pHYs))");
    EXPECT_NE(table.sources[0].trouver("Lecture de l'image"), nullptr);
    EXPECT_EQ(table.sources[1].trouver("Lecture de l'image"), nullptr);
    // Sans ces deux champs, rien de plus qu'avant.
    const std::vector<Reglage> ordinaires = reglages_nommes(reglages(45));
    EXPECT_EQ(ordinaires.back().first, "Échelle : unité");
}

// Writes a real workbook and reads it back, so the check covers the cell types and row positions
// that a user of the file would get, not just the table in memory.
TEST_F(Provenances, FeuilleParametresApresLesMesures) {
    Valeur mesure = Valeur::objet_vide();
    mesure.definir("Fichier", "IMG-0A1B2C3D.png");
    mesure.definir("% Marquage", 12.5);
    ReglagesAnalyse r = reglages(52, cv::Point(10, 20));
    r.parametres.egalisation = true;
    r.echelle = {100.0, 2.5, "µm"};
    const Provenance provenance{"2.0.1", QDateTime(QDate(2025, 3, 14), QTime(9, 30, 5)),
                                {{"IMG-0A1B2C3D.png", std::string(64, 'f'), r}}};
    const fs::path chemin = dossier / "r.xlsx";
    ecrire_classeur(chemin, {mesure}, provenance);

    const ClasseurLu lu = lire_classeur(chemin);
    ASSERT_EQ(lu.feuilles.size(), 2u);
    EXPECT_EQ(lu.feuilles[0].nom, "Sheet1");
    EXPECT_EQ(lu.feuilles[0].textes(0), (std::vector<std::string>{"Fichier", "% Marquage"}));
    EXPECT_EQ(lu.feuilles[0].cellule(1, 1), QVariant(12.5));
    EXPECT_EQ(lu.feuilles[0].lignes.size(), 2u);

    const FeuilleLue& p = lu.feuilles[1];
    EXPECT_EQ(p.nom, "Paramètres");
    EXPECT_EQ(p.textes(0), (std::vector<std::string>{"Réglage", "Valeur"}));
    // Expected values carry their type: numbers are compared as double and switches as bool, so a
    // setting written as text would fail even if it looked the same on screen.
    const std::vector<std::pair<std::string, QVariant>> attendus = {
        {"Version de Dalvexor", QString("2.0.1")},
        {"Date de l'analyse", QString("2025-03-14 09:30:05")},
        {"Luminosité (luminosite)", 0.0},
        {"Égalisation (egalisation)", true},
        {"Sensibilité marquage (fils)", 52.0},
        {"Analyse des extrémités (ext_active)", false},
        {"Micro-cassures (ext_connexion)", 3.0},
        {"Échelle : pixels", 100.0},
        {"Échelle : longueur réelle", 2.5},
        {"Échelle : unité", QString("µm")},
        {"Centre manuel X", 10.0},
        {"Centre manuel Y", 20.0},
    };
    for (const auto& [reglage, valeur] : attendus) {
        const std::optional<std::size_t> ligne = p.trouver_ligne(reglage);
        ASSERT_TRUE(ligne) << reglage;
        EXPECT_EQ(p.cellule(*ligne, 1), valeur) << reglage;
    }
    // Les treize paramètres, l'échelle, le centre, puis une ligne vide et le tableau des fichiers.
    const std::size_t titres = 1 + 2 + 13 + 3 + 2 + 1;
    EXPECT_TRUE(p.textes(titres - 1).empty());
    EXPECT_EQ(p.textes(titres), (std::vector<std::string>{"Fichier", "SHA-256"}));
    EXPECT_EQ(p.textes(titres + 1), (std::vector<std::string>{"IMG-0A1B2C3D.png", std::string(64, 'f')}));
}

// La forme interface rendue par une passe refait exactement la même passe.
TEST(Provenance, ParametresDUnePasseRelusALIdentique) {
    for (const DescripteurParametre& d : PARAMETRES) {
        // Samples each range instead of walking it whole. A span of 255 gives a step of 255 / 37 =
        // 6, and max keeps the step at 1 for short ranges, where the division gives 0 and the loop
        // would not advance. The maximum is reached only if the step divides the span.
        for (int v = d.minimum; v <= d.maximum; v += std::max(1, (d.maximum - d.minimum) / 37)) {
            ParamsUI ui;
            if (d.genre == GenreParametre::Booleen) ui.*d.booleen = v != 0;
            else ui.*d.entier = v;
            const Params passe = construire_parametres_analyse(ui, 3);
            // Compares the two passes rather than the two interface forms, so a form may come back
            // with other values as long as it produces the same analysis.
            EXPECT_EQ(construire_parametres_analyse(parametres_depuis_analyse(passe), 3), passe) << d.cle << " = " << v;
        }
    }
}
