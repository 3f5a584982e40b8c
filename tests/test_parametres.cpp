/*
 * Checks how interface parameters are read from JSON, bounded, written back and turned into the
 * form used by the analysis. JSON text goes through lire_json and valider_parametres, and the
 * result is compared as a whole or key by key through lire_parametre. The first tests use literal
 * values; the ones that walk PARAMETRES take bounds and defaults from the table itself, so a new
 * row is covered without a new case.
 */
#include <gtest/gtest.h>

#include "moteur/parametres.h"

using namespace dalvexor;

namespace {
ParamsUI valider(const std::string& json) { return valider_parametres(lire_json(json)); }
}  // namespace

TEST(Parametres, VideDonneLesDefautsDansLOrdreCanonique) {
    EXPECT_EQ(valider("{}"), PARAMS_DEFAUT);
    // A JSON value that is not an object gives the defaults instead of an error.
    EXPECT_EQ(valider("[1, 2]"), PARAMS_DEFAUT);
    const Valeur v = parametres_vers_valeur(PARAMS_DEFAUT);
    // Stops here on a wrong size, because the loop below indexes the members by position.
    ASSERT_EQ(v.objet().size(), 13u);
    for (std::size_t i = 0; i < CLES_PARAMETRES.size(); ++i) EXPECT_EQ(v.objet()[i].cle, CLES_PARAMETRES[i]);
    EXPECT_EQ(ecrire_json(v), "{\"luminosite\": 0, \"contraste\": 100, \"egalisation\": false, \"flou\": 5, "
                              "\"tulipe\": 8, \"lissage\": 25, \"retract\": 0, \"fils\": 45, \"tophat\": 0, "
                              "\"nettoyage\": 1, \"ext_active\": false, \"ext_dist_min\": 150, \"ext_connexion\": 3}");
}

TEST(Parametres, ValidationCleParCle) {
    struct Cas {
        const char* json;
        const char* cle;
        Valeur attendu;
    };
    // Numbers are truncated toward zero (2.9 gives 2, -3.7 gives -3) and limited to the key's
    // bounds. 1e300 must be limited before conversion, since casting it to int is undefined. A
    // wrong type, NaN or an infinity gives the default: -Infinity yields 150, not the minimum.
    const Cas cas[] = {
        {R"({"flou": 2.9})", "flou", 2},
        {R"({"luminosite": -3.7})", "luminosite", -3},
        {R"({"luminosite": -500})", "luminosite", -100},
        {R"({"luminosite": 1e300})", "luminosite", 100},
        {R"({"contraste": true})", "contraste", 100},
        {R"({"contraste": null})", "contraste", 100},
        {R"({"egalisation": 1})", "egalisation", false},
        {R"({"egalisation": "true"})", "egalisation", false},
        {R"({"egalisation": true})", "egalisation", true},
        {R"({"ext_dist_min": NaN})", "ext_dist_min", 150},
        {R"({"ext_dist_min": -Infinity})", "ext_dist_min", 150},
        {R"({"tulipe": "12"})", "tulipe", 8},
        {R"({"lissage": 150})", "lissage", 150},
        {R"({"retract": 0.99})", "retract", 0},
        {R"({"fils": 12345678901234567890123})", "fils", 255},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(lire_parametre(valider(c.json), c.cle), c.attendu) << c.json;
    }
    // 400 nines exceed the largest double. Unlike the 23-digit integer above, which is limited to
    // 255, this falls back to the default 0.
    const std::string quatre_cents_chiffres = "{\"tophat\": " + std::string(400, '9') + "}";
    EXPECT_EQ(valider(quatre_cents_chiffres).tophat, 0);
    // An unknown key is ignored and does not disturb its neighbours.
    EXPECT_EQ(valider(R"({"inconnue": 3, "flou": 7})"), valider(R"({"flou": 7})"));
}

TEST(Parametres, FormeAnalyse) {
    const Params d = construire_parametres_analyse(PARAMS_DEFAUT, 7);
    // The contrast percentage becomes a factor, 100 giving 1.0, and the last field is the second
    // argument, 7.
    const Params attendu{0, 1.0, false, 5, 8, 25, 0, 45, 0, 1, false, 150, 3, 7};
    EXPECT_EQ(d, attendu);

    ParamsUI ui = PARAMS_DEFAUT;
    // Even values are raised to the next odd one for lissage (150 to 151) and ext_connexion (2 to
    // 3), while retract and tophat keep their 4.
    ui.lissage = 150;
    ui.flou = 31;
    ui.ext_connexion = 2;
    ui.contraste = 10;
    ui.retract = 4;
    ui.tophat = 4;
    ui.nettoyage = 1;
    const Params p = construire_parametres_analyse(ui, 0);
    EXPECT_EQ(p.lissage, 151);
    EXPECT_EQ(p.flou, 31);
    EXPECT_EQ(p.ext_connexion, 3);
    EXPECT_EQ(p.contraste, 0.1);
    EXPECT_EQ(p.retract, 4);
    EXPECT_EQ(p.tophat, 4);
    EXPECT_EQ(p.nettoyage, 1);
    EXPECT_EQ(rendre_impair(4), 5);
    // In C++ -3 % 2 is -1, so a parity test written as "== 1" would wrongly change this odd
    // number.
    EXPECT_EQ(rendre_impair(-3), -3);
}

// La table décrit chaque clé une fois : la validation borne chaque clé numérique
// à ses propres bornes, et garde le défaut pour un booléen mal typé.
TEST(Parametres, ChaqueCleValideSesBornes) {
    for (const DescripteurParametre& d : PARAMETRES) {
        SCOPED_TRACE(std::string(d.cle));
        // Validates an object holding just this key, then reads the same key back.
        const auto valide = [&d](Valeur v) {
            Valeur brut = Valeur::objet_vide();
            brut.definir(d.cle, std::move(v));
            return lire_parametre(valider_parametres(brut), d);
        };
        EXPECT_EQ(lire_parametre(PARAMS_DEFAUT, d.cle), lire_parametre(PARAMS_DEFAUT, d));
        // Pointers are compared: the lookup must return the table's own entry, not a copy.
        EXPECT_EQ(trouver_parametre(d.cle), &d);
        if (d.genre == GenreParametre::Booleen) {
            EXPECT_EQ(valide(Valeur(1)), Valeur(d.defaut == 1));
            // The opposite of the default is used, since the default itself would pass even if the
            // input were ignored.
            EXPECT_EQ(valide(Valeur(d.defaut == 0)), Valeur(d.defaut == 0));
            continue;
        }
        EXPECT_EQ(valide(Valeur(d.minimum - 1)), Valeur(d.minimum));
        EXPECT_EQ(valide(Valeur(d.maximum + 1)), Valeur(d.maximum));
        // Truncation shows here: with a maximum of 255, 254.5 gives 254.
        EXPECT_EQ(valide(Valeur(d.maximum - 0.5)), Valeur(d.maximum - 1));
        EXPECT_EQ(valide(Valeur(true)), Valeur(d.defaut));
        EXPECT_EQ(lire_parametre(PARAMS_DEFAUT, d), Valeur(d.defaut));
    }
    EXPECT_EQ(trouver_parametre("gomme_id"), nullptr);
    EXPECT_FALSE(est_cle_parametre("Luminosite"));
}

// Forme interface → objet → forme interface, avec une valeur distincte du défaut pour chaque clé.
TEST(Parametres, AllerRetourParLObjet) {
    ParamsUI params = PARAMS_DEFAUT;
    for (const DescripteurParametre& d : PARAMETRES) {
        if (d.genre == GenreParametre::Booleen) {
            // The descriptor holds a pointer to a ParamsUI member, so this writes the field the
            // row describes.
            params.*d.booleen = d.defaut == 0;
        } else {
            params.*d.entier = d.defaut == d.maximum ? d.minimum : d.maximum;
        }
    }
    ASSERT_NE(params, PARAMS_DEFAUT);
    const Valeur objet = parametres_vers_valeur(params);
    EXPECT_EQ(valider_parametres(objet), params);
    for (const DescripteurParametre& d : PARAMETRES) {
        ASSERT_NE(objet.trouver(d.cle), nullptr) << d.cle;
        EXPECT_EQ(*objet.trouver(d.cle), lire_parametre(params, d)) << d.cle;
        // A key still at its default would hide a field lost in the round trip.
        EXPECT_NE(lire_parametre(params, d), lire_parametre(PARAMS_DEFAUT, d)) << d.cle;
    }
}
