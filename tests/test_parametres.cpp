#include <gtest/gtest.h>

#include "moteur/parametres.h"

using namespace dalvexor;

namespace {
ParamsUI valider(const std::string& json) { return valider_parametres(lire_json(json)); }
}  // namespace

TEST(Parametres, VideDonneLesDefautsDansLOrdreCanonique) {
    EXPECT_EQ(valider("{}"), PARAMS_DEFAUT);
    EXPECT_EQ(valider("[1, 2]"), PARAMS_DEFAUT);
    const Valeur v = parametres_vers_valeur(PARAMS_DEFAUT);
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
    const std::string quatre_cents_chiffres = "{\"tophat\": " + std::string(400, '9') + "}";
    EXPECT_EQ(valider(quatre_cents_chiffres).tophat, 0);
    EXPECT_EQ(valider(R"({"inconnue": 3, "flou": 7})"), valider(R"({"flou": 7})"));
}

TEST(Parametres, FormeAnalyse) {
    const Params d = construire_parametres_analyse(PARAMS_DEFAUT, 7);
    const Params attendu{0, 1.0, false, 5, 8, 25, 0, 45, 0, 1, false, 150, 3, 7};
    EXPECT_EQ(d, attendu);

    ParamsUI ui = PARAMS_DEFAUT;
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
    EXPECT_EQ(rendre_impair(-3), -3);
}
