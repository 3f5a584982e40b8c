#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "documents/classeur.h"

using namespace dalvexor;
namespace fs = std::filesystem;

namespace {

// Contenu d'un membre de l'archive XLSX, lu avec unzip.
std::string membre(const fs::path& xlsx, const std::string& nom) {
    const std::string commande = "unzip -p '" + xlsx.string() + "' " + nom;
    std::unique_ptr<FILE, int (*)(FILE*)> flux(popen(commande.c_str(), "r"), pclose);
    std::string texte;
    std::array<char, 4096> tampon{};
    while (std::size_t n = std::fread(tampon.data(), 1, tampon.size(), flux.get())) texte.append(tampon.data(), n);
    return texte;
}

class Classeur : public ::testing::Test {
protected:
    fs::path dossier = fs::temp_directory_path() / ("dalvexor_classeur_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dossier); }
    void TearDown() override { fs::remove_all(dossier); }
};

Valeur objet(std::initializer_list<std::pair<const char*, Valeur>> membres) {
    Valeur v = Valeur::objet_vide();
    for (const auto& [cle, valeur] : membres) v.definir(cle, valeur);
    return v;
}

}  // namespace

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
    ecrire_classeur(chemin, {objet({{"Fichier", "IMG-0A1B2C3D.png"}, {"% Marquage", 12.5}, {"Pétales", 5}}),
                             objet({{"Fichier", "b.png"}, {"Erreur", "Image vide"}, {"Actif", true}})});
    ASSERT_TRUE(fs::exists(chemin));
    EXPECT_FALSE(fs::exists(dossier / "résultats.xlsx.tmp"));

    const std::string feuille = membre(chemin, "xl/worksheets/sheet1.xml");
    const std::string chaines = membre(chemin, "xl/sharedStrings.xml");
    const std::string styles = membre(chemin, "xl/styles.xml");
    EXPECT_NE(membre(chemin, "xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);
    // Titres dans l'ordre, puis valeurs : nombres en nombres, booléen en booléen.
    for (const char* t : {"Fichier", "% Marquage", "Pétales", "Erreur", "Actif", "Image vide"}) {
        EXPECT_NE(chaines.find(t), std::string::npos) << t;
    }
    EXPECT_LT(chaines.find("Fichier"), chaines.find("% Marquage"));
    EXPECT_NE(feuille.find("<c r=\"B2\"><v>12.5</v></c>"), std::string::npos) << feuille;
    EXPECT_NE(feuille.find("<c r=\"C2\"><v>5</v></c>"), std::string::npos) << feuille;
    EXPECT_NE(feuille.find("<c r=\"E3\" t=\"b\"><v>1</v></c>"), std::string::npos) << feuille;
    EXPECT_EQ(feuille.find("r=\"B3\""), std::string::npos);  // cellule absente laissée vide
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("<left style=\"thin\">"), std::string::npos);
    EXPECT_NE(styles.find("horizontal=\"center\" vertical=\"top\""), std::string::npos);
}

TEST_F(Classeur, EchecSansFichierPartiel) {
    const fs::path absent = dossier / "inexistant" / "r.xlsx";
    EXPECT_THROW(ecrire_classeur(absent, {objet({{"a", 1}})}), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dossier / "inexistant"));

    // Une destination existante n'est remplacée que par un classeur complet.
    const fs::path existant = dossier / "r.xlsx";
    { std::ofstream(existant) << "ancien"; }
    fs::create_directory(dossier / "r.xlsx.tmp");  // le temporaire ne peut pas être créé
    EXPECT_THROW(ecrire_classeur(existant, {objet({{"a", 1}})}), fs::filesystem_error);
    std::ifstream relu(existant);
    std::string contenu;
    relu >> contenu;
    EXPECT_EQ(contenu, "ancien");
}
