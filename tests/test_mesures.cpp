// Échelle : ratio, conversions, texte d'une aire et ligne d'export.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "moteur/mesures.h"

using namespace dalvexor;

namespace {

// Both values feed the loops that check rejected input. NaN compares false with every number, so a
// plain "x <= 0" test lets it through, and infinity passes a "x > 0" test; each needs its own
// case.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Builds the input row of the export tests. The length member is optional, so a test can check
// both the row with a converted length and the row without one.
Valeur mesures(bool avec_longueur) {
    Valeur m = Valeur::objet_vide();
    m.definir("Fichier", "a.png");
    m.definir("Aire Forme (px)", 1000);
    m.definir("Aire Marquage (px)", 250);
    m.definir("% Marquage", 25.0);
    if (avec_longueur) m.definir("Longueur Moyenne", 152.3);
    return m;
}

// Keeps the members in the object's own order, so comparing the result also checks the order of
// the exported columns.
std::vector<std::string> cles(const Valeur& v) {
    std::vector<std::string> c;
    for (const Membre& m : v.objet()) c.push_back(m.cle);
    return c;
}

}  // namespace

TEST(Mesures, Ratio) {
    // 100 reference pixels for 50 real units give 100 / 50 = 2 px per unit. With the unit "px" the
    // same two numbers must give 1, because nothing is converted.
    EXPECT_DOUBLE_EQ(calculer_ratio(100, 50, "µm"), 2.0);
    EXPECT_DOUBLE_EQ(calculer_ratio(100, 50, "px"), 1.0);
    // Each bad value is tried first as the pixel count, then as the real length; in both places
    // the ratio must fall back to 1.
    for (double mauvais : {0.0, -3.0, NaN, INF, -INF}) {
        EXPECT_DOUBLE_EQ(calculer_ratio(mauvais, 10, "mm"), 1.0) << mauvais;
        EXPECT_DOUBLE_EQ(calculer_ratio(10, mauvais, "mm"), 1.0) << mauvais;
    }
    // An area divides by the ratio squared (1000 / 2² = 250), a length by the ratio itself (152.3
    // / 2 = 76.15).
    EXPECT_DOUBLE_EQ(convertir_aire(1000, 2.0), 250.0);
    EXPECT_DOUBLE_EQ(convertir_longueur(152.3, 2.0), 76.15);
    // A zero or negative ratio must leave the value unchanged instead of dividing by it.
    EXPECT_DOUBLE_EQ(convertir_aire(1000, 0.0), 1000.0);
    EXPECT_DOUBLE_EQ(convertir_longueur(7, -1.0), 7.0);
    // The extra parentheses are needed: braces don't hide commas from the preprocessor, which
    // would split this into too many macro arguments.
    EXPECT_DOUBLE_EQ((Echelle{100, 50, "µm"}.ratio()), 2.0);
    EXPECT_DOUBLE_EQ((Echelle{100, 50, "px"}.ratio()), 1.0);
    EXPECT_DOUBLE_EQ((Echelle{NaN, 50, "mm"}.ratio()), 1.0);
}

// L'unité compte ses points de code, partout de la même façon : « µm » en compte deux.
TEST(Mesures, UniteDe1A8PointsDeCode) {
    const struct {
        std::string unite;
        bool acceptee;
    } cas[] = {
        {"", false},         {"px", true},   {"µm", true}, {"12345678", true}, {"123456789", false},
        {"µµµµµµµµ", true},  // 8 points de code, 16 octets
        {"µµµµµµµµµ", false},
        {"\U0001D707m\U0001D707m\U0001D707m\U0001D707m", true},  // hors du plan de base : un point chacun
    };
    for (const auto& c : cas) EXPECT_EQ(unite_acceptable(c.unite), c.acceptee) << c.unite;
}

// Une taille de pixel lue dans un fichier devient « 1 px = t » dans l'unité de la
// liste où t s'écrit le plus simplement.
TEST(Mesures, EchelleDUneTailleDePixel) {
    const struct {
        double taille_um;
        double reelle;
        const char* unite;
    } cas[] = {
        {0.325, 0.325, "µm"}, {6.45, 6.45, "µm"}, {0.05, 50.0, "nm"}, {0.1, 0.1, "µm"},
        {2500.0, 2.5, "mm"},      {25000.0, 25.0, "mm"},    {5e6, 500.0, "cm"},     {1e-6, 1e-3, "nm"}, {5e7, 5000.0, "cm"},
    };
    for (const auto& c : cas) {
        const std::optional<Echelle> e = echelle_depuis_taille_pixel(c.taille_um);
        // This must be a fatal check, since the lines below dereference the optional.
        ASSERT_TRUE(e) << c.taille_um;
        EXPECT_EQ(e->unite, c.unite) << c.taille_um;
        EXPECT_DOUBLE_EQ(e->px_ref, 1.0);
        // The tolerance is relative (1e-12 of the expected value) because the cases run from 0.001
        // to 5000, and changing unit can cost a last binary digit.
        EXPECT_NEAR(e->reelle_ref, c.reelle, c.reelle * 1e-12) << c.taille_um;
    }
    // A pixel size that is not a finite positive number gives no scale at all, unlike the ratio
    // functions, which fall back to 1.
    for (double mauvais : {0.0, -1.0, NaN, INF}) EXPECT_FALSE(echelle_depuis_taille_pixel(mauvais)) << mauvais;
}

TEST(Mesures, TexteDUneAire) {
    struct Cas {
        double aire;
        Echelle echelle;
        std::string attendu;
    };
    // Pixel areas print as whole numbers, other units with two decimals, and thousands are grouped
    // by spaces. The {100, 50} case converts first: 1000 / 2² = 250.00.
    const Cas cas[] = {
        {1234567, {1, 1, "px"}, "1 234 567 px²"},
        {999, {1, 1, "px"}, "999 px²"},
        {1000, {1, 1, "px"}, "1 000 px²"},
        {0, {1, 1, "px"}, "0 px²"},
        {1000.9, {1, 1, "px"}, "1 000 px²"},  // tronquée, pas arrondie
        {1234.5678, {1, 1, "µm"}, "1 234.57 µm²"},
        {1000, {100, 50, "µm"}, "250.00 µm²"},
        {0.004, {1, 1, "µm"}, "0.00 µm²"},
        {0.125, {1, 1, "mm"}, "0.12 mm²"},     // égalité exacte : au pair
        {0.135, {1, 1, "mm"}, "0.14 mm²"},     // 0.135 vaut un peu plus que 0.135 en binaire
        {123456789.5, {1, 1, "cm"}, "123 456 789.50 cm²"},
        {5000, {0, 1, "mm"}, "5 000.00 mm²"},  // échelle invalide, ratio 1 : valeur en pixels
    };
    for (const Cas& c : cas) EXPECT_EQ(formater_aire(c.aire, c.echelle), c.attendu) << c.aire;
}

TEST(Mesures, LigneDExport) {
    // In pixels the row gets the unit, the two reference values and the ratio after the measures,
    // but no converted column: 5 + 4 = 9 keys.
    const Valeur px = construire_ligne_export(mesures(true), Echelle{100, 50, "px"});
    EXPECT_EQ(cles(px), (std::vector<std::string>{"Fichier", "Aire Forme (px)", "Aire Marquage (px)", "% Marquage",
                                                  "Longueur Moyenne", "Unité de mesure",
                                                  "Échelle (Pixels de ref.)", "Échelle (Valeur réelle)",
                                                  "Ratio (px par unité)"}));
    EXPECT_EQ(px.trouver("Unité de mesure")->texte(), "px");
    EXPECT_EQ(px.trouver("Échelle (Pixels de ref.)")->reel(), 100.0);

    const Valeur um = construire_ligne_export(mesures(true), Echelle{100, 50, "µm"});
    const auto c = cles(um);
    // The nine columns of the pixel case plus three converted ones. The check is fatal because
    // indexes 9 to 11 are read next.
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[9], "Aire Forme (µm²)");
    EXPECT_EQ(c[10], "Aire Marquage (µm²)");
    EXPECT_EQ(c[11], "Longueur Moy. (µm)");
    EXPECT_DOUBLE_EQ(um.trouver("Aire Forme (µm²)")->reel(), 250.0);
    EXPECT_DOUBLE_EQ(um.trouver("Aire Marquage (µm²)")->reel(), 62.5);
    EXPECT_DOUBLE_EQ(um.trouver("Longueur Moy. (µm)")->reel(), 76.15);
    EXPECT_EQ(um.trouver("Aire Forme (px)")->entier(), 1000);  // valeurs en pixels inchangées

    // Without an average length in the input, the converted length column must be absent, not
    // zero.
    const Valeur mm = construire_ligne_export(mesures(false), Echelle{3, 7, "mm"});
    EXPECT_TRUE(mm.trouver("Aire Forme (mm²)"));
    EXPECT_TRUE(mm.trouver("Aire Marquage (mm²)"));
    EXPECT_FALSE(mm.trouver("Longueur Moy. (mm)"));
    // The ratio is 3 / 7, so the area is 1000 × 49 / 9 = 5444.444…, stored already rounded.
    EXPECT_DOUBLE_EQ(mm.trouver("Aire Forme (mm²)")->reel(), 5444.44);  // arrondi à 2 décimales

    // Aires absentes : zéro.
    const Valeur vide = construire_ligne_export(Valeur::objet_vide(), Echelle{1, 1, "nm"});
    EXPECT_EQ(vide.trouver("Aire Forme (nm²)")->reel(), 0.0);
}
