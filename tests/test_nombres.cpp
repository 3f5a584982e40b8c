// Nombres sans locale : arrondi de la valeur exacte (égalités au pair), milliers,
// lecture, et les mêmes textes quand le processus a une locale à virgule décimale.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <zip.h>

#include "base/chemin_utf8.h"
#include "base/nombres.h"
#include "base/valeur.h"
#include "documents/classeur.h"
#include "documents/rapport.h"

using namespace dalvexor;

TEST(Nombres, VirguleFixeArrondieDepuisLaValeurExacte) {
    const struct {
        double valeur;
        int decimales;
        const char* attendu;
    } cas[] = {
        {0.125, 2, "0.12"},  // égalité exacte : au pair
        {0.375, 2, "0.38"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-2.5, 0, "-2"},
        {2.675, 2, "2.67"},  // vaut en fait 2,67499999…
        {1.005, 2, "1.00"},  // vaut en fait 1,00499999…
        {1e21, 0, "1000000000000000000000"},
        {0.1, 20, "0.10000000000000000555"},
        {1.0, 25, "1.00000000000000000000"},  // décimales bornées à 20
        {1.0, -3, "1"},
        {-0.0, 2, "0.00"},
        {-0.001, 2, "0.00"},
        {-0.005, 2, "-0.01"},  // -0,005000000000000000104… : plus loin de zéro que l'égalité
        {std::numeric_limits<double>::infinity(), 2, "inf"},
        {-std::numeric_limits<double>::infinity(), 2, "-inf"},
    };
    for (const auto& c : cas) EXPECT_EQ(ecrire_fixe(c.valeur, c.decimales), c.attendu) << c.valeur << " " << c.decimales;
    EXPECT_EQ(ecrire_fixe(std::nan(""), 1), "nan");
}

// Grouping works on text: integer digits are split in threes from the right, the sign stays
// attached to the first group, and digits after the point are left alone. Text without digits
// comes back unchanged.
TEST(Nombres, MilliersGroupesParUneEspace) {
    const std::pair<const char*, const char*> cas[] = {
        {"1234567", "1 234 567"}, {"-1234567.891", "-1 234 567.891"}, {"999", "999"}, {"1000", "1 000"},
        {"+12345", "+12 345"},    {"0.12345", "0.12345"},             {"", ""},       {"inf", "inf"},
    };
    for (const auto& [texte, attendu] : cas) EXPECT_EQ(grouper_milliers(texte), attendu);
    EXPECT_EQ(ecrire_fixe_groupe(1e21, 0), "1 000 000 000 000 000 000 000");
    // Rounding comes before grouping: 1234567.5 is a tie, its even neighbour is 1234568, and the
    // spaces are added to that result.
    EXPECT_EQ(ecrire_fixe_groupe(-1234567.5, 0), "-1 234 568");
}

// Pour l'utilisateur : virgule décimale, zéros finals retirés.
TEST(Nombres, DecimalFrancais) {
    // 0.32499999 at 4 decimals first becomes 0.3250, then drops its final zero to give "0,325".
    // The 80.0 row guards the integer part, whose zeros must stay, and 1234.5 shows that thousands
    // are not grouped here.
    const struct {
        double x;
        int decimales;
        const char* attendu;
    } cas[] = {{0.325, 4, "0,325"}, {2.5, 4, "2,5"},    {3.0, 4, "3"},      {0.1625, 4, "0,1625"},
               {0.32499999, 4, "0,325"}, {-0.00001, 4, "0"}, {1234.5, 1, "1234,5"}, {80.0, 4, "80"}};
    for (const auto& c : cas) EXPECT_EQ(ecrire_decimal_francais(c.x, c.decimales), c.attendu) << c.x;
}

// Comparison is exact, so the result has to be the very double that the literal gives; a residue
// left by scaling up and down would fail.
TEST(Nombres, ArrondiRelu) {
    EXPECT_EQ(arrondir_fixe(0.125, 2), 0.12);
    EXPECT_EQ(arrondir_fixe(2.675, 2), 2.67);
    EXPECT_EQ(arrondir_fixe(1234.5, 0), 1234.0);
    EXPECT_TRUE(std::isinf(arrondir_fixe(INFINITY, 2)));
}

TEST(Nombres, LectureCommeStrtodSansLocale) {
    EXPECT_EQ(lire_reel("0.5"), 0.5);
    EXPECT_EQ(lire_reel("-1.25e3"), -1250.0);
    // More digits than a double can hold are accepted and rounded to the nearest double.
    EXPECT_EQ(lire_reel("123456789012345678901234567890"), 1.2345678901234568e29);
    // This is the smallest positive double; flushing subnormal values to zero would fail here.
    EXPECT_EQ(lire_reel("5e-324"), 5e-324);
    ASSERT_TRUE(lire_reel("-0").has_value());
    // -0.0 == 0.0 is true, so an equality check could not see a lost sign.
    EXPECT_TRUE(std::signbit(*lire_reel("-0")));
    // Hors des limites du double : ±inf au-dessus, ±0 en dessous.
    const std::pair<const char*, double> limites[] = {
        {"1e400", INFINITY},      {"-1e400", -INFINITY},  {"999e306", INFINITY},
        {"1e99999999999999999999", INFINITY}, {"1e-400", 0.0}, {"100e-402", 0.0},
        {"0.0001e-330", 0.0},     {"1e-99999999999999999999", 0.0},
    };
    // Out of range still counts as a successful read. The mantissa matters as much as the
    // exponent: 999e306 is 9.99e308, above the largest double of about 1.8e308, and 100e-402 is
    // 1e-400. The twenty-digit exponents would overflow an integer counter.
    for (const auto& [texte, attendu] : limites) {
        const auto lu = lire_reel(texte);
        ASSERT_TRUE(lu.has_value()) << texte;
        EXPECT_EQ(*lu, attendu) << texte;
    }
    EXPECT_TRUE(std::signbit(*lire_reel("-1e-400")));
    // The whole text must be the number: spaces on either side, trailing letters and a decimal
    // comma each give an empty result.
    for (const char* invalide : {"", "0,5", "0.5x", "abc", " 1", "1 "}) EXPECT_FALSE(lire_reel(invalide)) << invalide;
}

namespace {

// Texte d'un membre d'une archive ZIP (vide s'il manque).
std::string membre_zip(const std::filesystem::path& archive, const char* nom) {
    int code = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    // An archive that cannot be opened also yields empty text, so the caller's search fails
    // instead of crashing.
    if (z == nullptr) return {};
    std::string texte;
    if (zip_file_t* f = zip_fopen(z, nom, 0)) {
        char bloc[4096];
        // zip_fread returns 0 at the end and -1 on error; both stop the loop, which keeps what was
        // read so far.
        for (zip_int64_t n; (n = zip_fread(f, bloc, sizeof bloc)) > 0;) texte.append(bloc, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    // Discarding closes the archive and frees its handle without trying to write anything back.
    zip_discard(z);
    return texte;
}

// Locale du processus à virgule décimale et point de milliers.
struct VirguleDecimale : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The escape is one byte of value 3, not the character '3': digits go in threes, so a stream
    // using this locale prints 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Rétablit la locale C++ et celle de C à la fin du test.
class LocaleFrancaise : public ::testing::Test {
protected:
    // The locale takes ownership of the facet, hence no delete. A locale built this way has no
    // name, so the C locale is not reliably changed by it; LocaleCSansEffet sets that one itself.
    void SetUp() override { std::locale::global(std::locale(std::locale::classic(), new VirguleDecimale)); }
    void TearDown() override {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }

    // Shared by both locale tests: JSON, formatted numbers and the workbook must give identical
    // text whichever locale is active.
    static void verifier_textes() {
        Valeur v = Valeur::objet_vide();
        v.definir("x", 0.5);
        v.definir("grand", 1234567.25);
        EXPECT_EQ(ecrire_json(v), "{\"x\": 0.5, \"grand\": 1234567.25}");
        const Valeur relu = lire_json("{\"x\": 0.5, \"e\": 2.5e-3, \"g\": 123456789012345678901234567890}");
        EXPECT_EQ(relu.trouver("x")->reel(), 0.5);
        EXPECT_EQ(relu.trouver("e")->reel(), 0.0025);
        // An integer too wide for 64 bits is read as a real number.
        EXPECT_EQ(relu.trouver("g")->reel(), 1.2345678901234568e29);
        EXPECT_EQ(_fmt(0.5, 1), "0.5");
        // 1234567.125 is an exact tie, so it goes to the even .12.
        EXPECT_EQ(_fmt(1234567.125, 2), "1 234 567.12");
        EXPECT_EQ(ecrire_fixe(0.5, 1), "0.5");

        // Le classeur : la bibliothèque qui l'écrit formate ses nombres avec printf.
        const QTemporaryDir dossier;
        const std::filesystem::path xlsx = chemin_depuis_qstring(dossier.path()) / "m.xlsx";
        ecrire_classeur(xlsx, {Valeur(Valeur::Objet{{"x", Valeur(0.5)}})});
        const std::string feuille = membre_zip(xlsx, "xl/worksheets/sheet1.xml");
        // A decimal comma would have produced <v>0,5</v>; on failure the sheet's XML is printed.
        EXPECT_NE(feuille.find("<v>0.5</v>"), std::string::npos) << feuille;
    }
};

}  // namespace

TEST_F(LocaleFrancaise, LocaleCxxSansEffet) { verifier_textes(); }

TEST_F(LocaleFrancaise, LocaleCSansEffet) {
    bool trouvee = false;
    // Locale names vary between systems. setlocale returns null and changes nothing for one that
    // is not installed, so the first success is kept.
    for (const char* nom : {"fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, nom) != nullptr) {
            trouvee = true;
            break;
        }
    if (!trouvee) GTEST_SKIP() << "aucune locale à virgule décimale installée";
    // Without a real decimal comma, the checks that follow would pass and prove nothing.
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    verifier_textes();
    {
        const LocaleNumeriqueC locale_c;
        EXPECT_EQ(*std::localeconv()->decimal_point, '.');
    }
    // Leaving the scope has to bring the comma back, not just any default.
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');
}

TEST(Nombres, LocaleNumeriqueCLimiteeAuThreadEtASaPortee) {
    // A null name queries without changing. The result is copied because later setlocale calls may
    // overwrite the returned buffer.
    const std::string avant = std::setlocale(LC_ALL, nullptr);
    {
        const LocaleNumeriqueC locale_c;
        char texte[16];
        std::snprintf(texte, sizeof texte, "%.1f", 0.5);
        EXPECT_STREQ(texte, "0.5");
        {
            const LocaleNumeriqueC imbriquee;
            EXPECT_EQ(*std::localeconv()->decimal_point, '.');
        }
        // The end of the inner guard must return to the outer guard's state, so the point is still
        // in force.
        EXPECT_EQ(*std::localeconv()->decimal_point, '.');
    }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), avant);
}
