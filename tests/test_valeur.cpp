#include <cmath>

#include <gtest/gtest.h>

#include "base/valeur.h"

using namespace dalvexor;

TEST(Valeur, LectureDistingueLesGenresDeNombres) {
    const Valeur v = lire_json(R"({"b": true, "i": 42, "r": 2.5, "z": -0, "g": 123456789012345678901234567890,
                                   "e": 1e400, "n": NaN, "p": Infinity, "m": -Infinity, "t": "x"})");
    EXPECT_TRUE(v.trouver("b")->est_booleen());
    EXPECT_FALSE(v.trouver("b")->est_nombre());
    EXPECT_EQ(v.trouver("i")->genre(), Valeur::Genre::Entier);
    EXPECT_EQ(v.trouver("r")->genre(), Valeur::Genre::Reel);
    EXPECT_EQ(v.trouver("z")->genre(), Valeur::Genre::Entier);
    EXPECT_EQ(v.trouver("g")->genre(), Valeur::Genre::GrandNombre);
    EXPECT_DOUBLE_EQ(v.trouver("g")->reel(), 1.2345678901234568e29);
    EXPECT_TRUE(std::isinf(v.trouver("e")->reel()));
    EXPECT_TRUE(std::isnan(v.trouver("n")->reel()));
    EXPECT_EQ(v.trouver("p")->reel(), INFINITY);
    EXPECT_EQ(v.trouver("m")->reel(), -INFINITY);
    EXPECT_TRUE(v.trouver("t")->est_texte());
}

TEST(Valeur, MembreRepeteGardeSaPlaceEtLaDerniereValeur) {
    const Valeur v = lire_json(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_EQ(v.objet().size(), 2u);
    EXPECT_EQ(v.objet()[0].cle, "a");
    EXPECT_EQ(v.objet()[0].valeur.entier(), 3);
    EXPECT_EQ(v.objet()[1].cle, "b");
}

TEST(Valeur, TextesEchappesEtUnicode) {
    const Valeur v = lire_json(R"(["\u00b5m", "\ud83d\ude00", "a\"b\\c\n", "é"])");
    EXPECT_EQ(v.liste()[0].texte(), "µm");
    EXPECT_EQ(v.liste()[1].texte(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(v.liste()[2].texte(), "a\"b\\c\n");
    EXPECT_EQ(v.liste()[3].texte(), "é");
}

TEST(Valeur, TextesInvalidesRefuses) {
    for (const char* texte : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "tru", "\"\\x\"", "\"\xC3\"", "\"\xFF\"",
                              "[1] 2", "\"\\ud800\"", "{\"a\":1,}", "nan", "+1"}) {
        EXPECT_THROW(lire_json(texte), ErreurJson) << texte;
    }
    EXPECT_THROW(lire_json(std::string(2000, '[') + std::string(2000, ']')), ErreurJson);
}

TEST(Valeur, ReelsSousLeurFormeLaPlusCourte) {
    const std::pair<double, const char*> cas[] = {
        {1.0, "1.0"},       {0.5, "0.5"},         {2.5e-05, "2.5e-05"}, {0.0001, "0.0001"},
        {1e16, "1e+16"},    {1e15, "1000000000000000.0"}, {-0.0, "-0.0"},  {0.1, "0.1"},
        {123.456, "123.456"}, {1.5e300, "1.5e+300"}, {5e-324, "5e-324"}, {-3.25, "-3.25"},
    };
    for (const auto& [x, attendu] : cas) EXPECT_EQ(formater_reel(x), attendu);
}

TEST(Valeur, EcritureIndenteeAsciiDansLOrdre) {
    Valeur v = Valeur::objet_vide();
    v.definir("unité", "µm");
    v.definir("liste", Valeur(Valeur::Liste{Valeur(1), Valeur(0.5)}));
    v.definir("vide", Valeur::objet_vide());
    v.definir("emoji", "\xF0\x9F\x98\x80");
    v.definir("nul", Valeur());
    const std::string attendu =
        "{\n    \"unit\\u00e9\": \"\\u00b5m\",\n    \"liste\": [\n        1,\n        0.5\n    ],\n"
        "    \"vide\": {},\n    \"emoji\": \"\\ud83d\\ude00\",\n    \"nul\": null\n}";
    EXPECT_EQ(ecrire_json(v, FormatJson::indente(4)), attendu);
    EXPECT_EQ(ecrire_json(lire_json(attendu), FormatJson::indente(4)), attendu);
    EXPECT_EQ(ecrire_json(v.trouver("liste") ? *v.trouver("liste") : Valeur()), "[1, 0.5]");
}

TEST(Valeur, NonFinisRefusesQuandDemande) {
    FormatJson f = FormatJson::indente(4);
    f.autoriser_non_finis = false;
    EXPECT_THROW(ecrire_json(Valeur(NAN), f), ErreurJson);
    EXPECT_EQ(ecrire_json(Valeur(-INFINITY)), "-Infinity");
}
