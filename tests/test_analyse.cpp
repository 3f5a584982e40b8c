/*
 * Runs the analysis engine under GoogleTest on synthetic or hand-drawn images, so that expected
 * areas, points and colours can be worked out on paper or rebuilt with plain OpenCV calls. Most
 * tests hand executer_analyse an image, a mask, the new parameters, the previous ones and a Cache;
 * previous parameters and cache together decide which stages are redone. A fresh Cache with
 * std::nullopt forces a full pass and serves as the reference for passes that reuse earlier work.
 * Other tests call the stages directly: skeleton, hollow count, view rendering, bit-packed masks,
 * rounding and file names.
 */
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "moteur/analyse.h"
#include "synthese.h"

using namespace dalvexor;

namespace {

// Paramètres sans lissage ni flou : les aires des formes dessinées restent exactes.
Params params_nets() {
    // Starting from the defaults keeps every other setting at its usual value. The exact 4800 and
    // 120 pixel areas in MesuresDUneFormeDessinee depend on both sizes being 1.
    ParamsUI ui = PARAMS_DEFAUT;
    ui.flou = 1;
    ui.lissage = 1;
    return construire_parametres_analyse(ui, 0);
}

// The three channels receive the same level, so the engine's own conversion back to grey finds the
// drawn value again and thresholds can be reasoned about in grey levels.
cv::Mat gris_en_bgr(const cv::Mat& gris) {
    cv::Mat bgr;
    cv::cvtColor(gris, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// 255 everywhere means that no pixel is excluded; the rendering tests mark an excluded pixel with
// 0.
cv::Mat masque_plein(cv::Size taille) { return cv::Mat(taille, CV_8U, cv::Scalar(255)); }

// Takes x before y, whereas at() wants the row first, hence the swap. The pointer from trouver_vue
// is dereferenced without a test, so the name must exist in the list, and the view must have three
// 8-bit channels. Those channels are in RGB order.
cv::Vec3b pixel(const std::vector<Vue>& vues, const char* nom, int x, int y) {
    return trouver_vue(vues, nom)->at<cv::Vec3b>(y, x);
}

// Keeps the order of the views, so comparing two results checks both which views exist and how
// they are ranked.
std::vector<std::string> noms(const std::vector<Vue>& vues) {
    std::vector<std::string> n;
    for (const Vue& v : vues) n.push_back(v.nom);
    return n;
}

}  // namespace

// Checks the dependency chain between settings and stages: a changed setting must flag its own
// stage and those fed by it, and leave the others alone. A stage is also flagged when its result
// is absent from the cache, even with identical parameters.
TEST(Changements, DrapeauxSelonLaModification) {
    const cv::Mat img = synthese::image_tissu({200, 160, 5, 6, 1.0, 3});
    const cv::Mat masque = masque_plein(img.size());
    Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
    p.ext_active = true;
    Cache cache;
    // Without previous parameters there is nothing to compare with, so all six stages are due. The
    // pass on the next line then fills the cache; without it the rows of the table would report
    // missing images instead of changed settings.
    EXPECT_EQ(evaluer_changements(p, std::nullopt, cache), (Changements{true, true, true, true, true, true}));
    executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a.png");

    // Drapeaux : base, flou, top-hat, tissu, marquage, squelette.
    struct Cas {
        const char* quoi;
        // A lambda without captures converts to this plain function pointer, which lets the table
        // hold the modification itself.
        void (*modifier)(Params&);
        Changements attendu;
    };
    // The top-hat and tissue stages are separate branches that meet at the marking: changing
    // tophat gives flags 3, 5 and 6 but not 4, while gomme_id gives 4, 5 and 6 but not 3. The
    // settings ext_active and ext_dist_min raise no flag, because end points are handled outside
    // these six stages.
    const Cas cas[] = {
        {"rien", [](Params&) {}, {false, false, false, false, false, false}},
        {"fils", [](Params& q) { q.fils = 60; }, {false, false, false, false, true, true}},
        {"nettoyage", [](Params& q) { q.nettoyage = 5; }, {false, false, false, false, true, true}},
        {"gomme_id", [](Params& q) { q.gomme_id = 1; }, {false, false, false, true, true, true}},
        {"ext_dist_min", [](Params& q) { q.ext_dist_min = 3; }, {false, false, false, false, false, false}},
        {"ext_active", [](Params& q) { q.ext_active = false; }, {false, false, false, false, false, false}},
        {"ext_connexion", [](Params& q) { q.ext_connexion = 5; }, {false, false, false, false, false, true}},
        {"contraste", [](Params& q) { q.contraste = 1.5; }, {true, true, true, true, true, true}},
        {"flou", [](Params& q) { q.flou = 7; }, {false, true, true, true, true, true}},
        {"tophat", [](Params& q) { q.tophat = 3; }, {false, false, true, false, true, true}},
    };
    for (const Cas& c : cas) {
        // A new copy for each row, so that modifications do not add up from one case to the next.
        Params q = p;
        c.modifier(q);
        EXPECT_EQ(evaluer_changements(q, p, cache), c.attendu) << c.quoi;
    }
    // Copying the cache copies Mat headers, not pixels. Releasing one in the copy drops that
    // reference and leaves the original cache complete for the next case.
    Cache sans_fils = cache;
    sans_fils.masque_fils.release();
    // The parameters are the same on both sides, so the two flags come from the missing mark mask
    // alone: it must be redone, and the skeleton drawn from it too.
    EXPECT_EQ(evaluer_changements(p, p, sans_fils), (Changements{false, false, false, false, true, true}));
    Cache sans_tophat = cache;
    sans_tophat.img_pour_fils.release();
    // The missing top-hat image brings back its own stage and the two after it, but not the tissue
    // mask, which does not depend on it.
    EXPECT_EQ(evaluer_changements(p, p, sans_tophat), (Changements{false, false, true, false, true, true}));
}

// Follows one cache through several passes whose settings affect only the end points, then one
// that changes the base image. Reuse is proved by buffer addresses, correctness by comparison with
// a fresh cache.
TEST(Changements, ExtremitesRecalculeesSansRecalculerDEtape) {
    const cv::Mat img = synthese::image_tissu({400, 300, 5, 12, 1.0, 5});
    const cv::Mat masque = masque_plein(img.size());
    Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
    p.ext_active = true;
    p.ext_dist_min = 0;
    Cache cache;
    const ResultatAnalyse tous = executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a.png");
    const int nb_tous = static_cast<int>(tous.mesures.trouver("Nb Extrémités")->entier());
    // With too few ends, raising the minimum distance might remove nothing and the strict
    // comparison below would lose its meaning.
    ASSERT_GT(nb_tous, 2);
    // These headers share the cache's buffers and keep them alive. An old buffer therefore cannot
    // be freed and its address handed to a new image, which would make the pointer comparisons
    // below succeed by accident.
    const cv::Mat squelette_avant = cache.img_squelette.bits();
    const cv::Mat tulipe_avant = cache.masque_tulipe;

    Params loin = p;
    loin.ext_dist_min = 60;
    const ResultatAnalyse r = executer_analyse(img, masque, loin, p, cache, std::nullopt, "a.png");
    // Only ext_dist_min went from 0 to 60, so fewer ends are kept, although the skeleton and the
    // tissue mask remain the same buffers.
    EXPECT_LT(r.mesures.trouver("Nb Extrémités")->entier(), nb_tous);
    EXPECT_EQ(cache.img_squelette.bits().data, squelette_avant.data);
    EXPECT_EQ(cache.masque_tulipe.data, tulipe_avant.data);

    // L'intensité gardée est celle d'une passe neuve ; un réglage de l'étape de base la refait.
    Cache neuf;
    // Exact equality on doubles is intended: a kept intensity must be the very number a full pass
    // computes, not a close one.
    EXPECT_EQ(r.mesures.trouver("Intensité moy.")->reel(),
              executer_analyse(img, masque, loin, std::nullopt, neuf, std::nullopt, "a.png")
                  .mesures.trouver("Intensité moy.")->reel());
    Params clair = loin;
    clair.luminosite += 40;
    Cache neuf_clair;
    const double attendue = executer_analyse(img, masque, clair, std::nullopt, neuf_clair, std::nullopt, "a.png")
                                .mesures.trouver("Intensité moy.")->reel();
    // The brighter pass works on a copy so that the original cache still matches the previous
    // parameters used by the checks that follow.
    Cache suite = cache;
    EXPECT_EQ(executer_analyse(img, masque, clair, loin, suite, std::nullopt, "a.png").mesures.trouver("Intensité moy.")->reel(),
              attendue);
    // Guards the comparison above: if brightness had no effect on this image, a stale intensity
    // would pass unnoticed.
    EXPECT_NE(attendue, r.mesures.trouver("Intensité moy.")->reel());

    // Éteindre l'analyse : entrées du squelette gardées, 8 mesures, 12 vues.
    Params eteint = loin;
    eteint.ext_active = false;
    const ResultatAnalyse sans = executer_analyse(img, masque, eteint, loin, cache, std::nullopt, "a.png");
    // Eight measures instead of ten: the number of ends and their mean length disappear with the
    // analysis. The three skeleton views go as well, which brings fifteen down to twelve.
    EXPECT_EQ(sans.mesures.objet().size(), 8u);
    EXPECT_EQ(sans.vues.size(), 12u);
    EXPECT_EQ(cache.img_squelette.bits().data, squelette_avant.data);
    // A value-initialised Changements has all flags false: switching the analysis back on needs no
    // stage, since the skeleton is still in the cache.
    EXPECT_EQ(evaluer_changements(loin, eteint, cache), (Changements{}));

    // Un centre très éloigné : toutes les distances sont grandes.
    const ResultatAnalyse eloigne = executer_analyse(img, masque, p, loin, cache, cv::Point(5000, 5000), "a.png");
    // The image is 400 by 300, so its nearest pixel to the centre is (399, 299), at about
    // hypot(4601, 4701) = 6578. No end can be closer, hence a mean above 6000.
    EXPECT_GT(eloigne.mesures.trouver("Longueur Moyenne")->reel(), 6000.0);
    // The minimum distance is back to 0, so every end found in the first pass is counted again
    // whatever the centre.
    EXPECT_EQ(eloigne.mesures.trouver("Nb Extrémités")->entier(), nb_tous);
}

TEST(Analyse, MesuresDUneFormeDessinee) {
    // Rows come first in this constructor: the image is 120 wide and 100 high.
    cv::Mat gris(100, 120, CV_8U, cv::Scalar(0));
    gris(cv::Rect(20, 10, 80, 60)).setTo(30);   // tissu : 4800 px
    // Drawn inside the tissue rectangle, so it does not add to the tissue area: the share is 120 /
    // 4800 = 2.5 %.
    gris(cv::Rect(40, 30, 10, 12)).setTo(200);  // marquage : 120 px
    Cache cache;
    // The path mixes backslashes and a slash on purpose; the name kept in the measures is what
    // follows the last separator of either kind.
    const ResultatAnalyse r = executer_analyse(gris_en_bgr(gris), masque_plein(gris.size()), params_nets(),
                                               std::nullopt, cache, std::nullopt, "C:\\dossier\\sous/lame 1.png");
    const Valeur& m = r.mesures;
    const std::vector<std::string> cles = {"Fichier", "Aire Forme (px)", "Aire Marquage (px)", "% Marquage",
                                           "Intensité moy.", "Centre X", "Centre Y", "Pétales"};
    ASSERT_EQ(m.objet().size(), cles.size());
    // Position matters as well as presence: the measures form an ordered list. The size is
    // asserted first so that the index stays in range.
    for (std::size_t i = 0; i < cles.size(); ++i) EXPECT_EQ(m.objet()[i].cle, cles[i]);
    EXPECT_EQ(m.trouver("Fichier")->texte(), "lame 1.png");
    EXPECT_EQ(m.trouver("Aire Forme (px)")->entier(), 4800);
    EXPECT_EQ(m.trouver("Aire Marquage (px)")->entier(), 120);
    EXPECT_EQ(m.trouver("% Marquage")->reel(), 2.5);
    // The mean covers marked pixels only. Over the whole tissue it would be (4680 × 30 + 120 ×
    // 200) / 4800 = 34.25.
    EXPECT_EQ(m.trouver("Intensité moy.")->reel(), 200.0);
    EXPECT_EQ(m.trouver("Centre X")->entier(), 59);  // (20 + 99) / 2 = 59,5 tronqué
    // Same truncation vertically: rows 10 to 69 give 39.5, then 39.
    EXPECT_EQ(m.trouver("Centre Y")->entier(), 39);
    // A shape without hollows counts as one petal, not zero.
    EXPECT_EQ(m.trouver("Pétales")->entier(), 1);
}

// A uniform level of 2 leaves no tissue, so the share, the mean and the centre would all divide by
// zero. They must come back as 0; a NaN would fail these checks, since it equals nothing. The
// petal count keeps its floor of 1.
TEST(Analyse, TissuVide) {
    const cv::Mat gris(40, 40, CV_8U, cv::Scalar(2));
    Cache cache;
    const ResultatAnalyse r = executer_analyse(gris_en_bgr(gris), masque_plein(gris.size()), params_nets(),
                                               std::nullopt, cache, std::nullopt, "vide.png");
    EXPECT_EQ(r.mesures.trouver("Aire Forme (px)")->entier(), 0);
    EXPECT_EQ(r.mesures.trouver("% Marquage")->reel(), 0.0);
    EXPECT_EQ(r.mesures.trouver("Intensité moy.")->reel(), 0.0);
    EXPECT_EQ(r.mesures.trouver("Centre X")->entier(), 0);
    EXPECT_EQ(r.mesures.trouver("Pétales")->entier(), 1);
}

// An end-to-end pass with the default settings, blur and smoothing included, so the bounds are
// loose where the drawing is not exactly known. The centre is expected near 400, half of the 800
// pixel width.
TEST(Analyse, ExempleSynthetiqueACinqPetales) {
    const cv::Mat img = synthese::image_tissu({800, 600, 5, 30, 2.0, 11});
    Cache cache;
    Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
    p.ext_active = true;
    const ResultatAnalyse r =
        executer_analyse(img, masque_plein(img.size()), p, std::nullopt, cache, std::nullopt, "ex.png");
    EXPECT_EQ(r.mesures.trouver("Pétales")->entier(), 5);
    EXPECT_NEAR(static_cast<double>(r.mesures.trouver("Centre X")->entier()), 400, 5);
    EXPECT_GT(r.mesures.trouver("% Marquage")->reel(), 0.5);
    EXPECT_GT(r.mesures.trouver("Nb Extrémités")->entier(), 0);
    EXPECT_EQ(r.mesures.objet().size(), 10u);
}

// Pins the progress messages with their fractions, and the promise that a cancelled pass throws
// AnalyseAnnulee instead of returning a result.
TEST(Analyse, ProgressionEtAnnulation) {
    const cv::Mat img = synthese::image_tissu({120, 100, 5, 4, 1.0, 1});
    const cv::Mat masque = masque_plein(img.size());
    const Params p = params_nets();
    Cache cache;
    std::vector<std::pair<std::string, double>> etapes;
    // The message arrives as a string_view, so it is copied into a string before being kept beyond
    // the callback.
    executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a.png",
                     [&](std::string_view t, double f) { etapes.emplace_back(std::string(t), f); });
    const std::vector<std::pair<std::string, double>> attendu = {{"Filtrage…", 0.02},
                                                                 {"Segmentation…", 0.3},
                                                                 {"Calcul des métriques…", 0.6},
                                                                 {"Génération des vues…", 0.85},
                                                                 {"Terminé", 1.0}};
    EXPECT_EQ(etapes, attendu);

    // Annulation avant la première étape : le cache n'est pas touché.
    const uchar* avant = cache.masque_tulipe.data;
    Params q = p;
    // Contrast feeds the base stage, so this pass would replace every cached image if it went
    // further than the first check. The unchanged address below therefore means it stopped in
    // time.
    q.contraste = 2.0;
    EXPECT_THROW(executer_analyse(img, masque, q, p, cache, std::nullopt, "a.png", {}, [] { return true; }),
                 AnalyseAnnulee);
    EXPECT_EQ(cache.masque_tulipe.data, avant);

    // Annulation arrivée après les vues : la passe est tout de même écartée.
    int appels = 0;
    // Same parameters on both sides, so no stage is recomputed, yet the stop request is still
    // consulted. It answers true on the fifth call only: with fewer consultations nothing would be
    // thrown and the test would fail.
    EXPECT_THROW(executer_analyse(img, masque, p, p, cache, std::nullopt, "a.png", {}, [&] { return ++appels == 5; }),
                 AnalyseAnnulee);
}

// Une demande d'arrêt n'attend pas la fin de l'étape : le calcul long suivant ne commence pas.
TEST(Analyse, AnnulationEntreLesCalculsDUneEtape) {
    const cv::Mat img = synthese::image_tissu({120, 100, 5, 4, 1.0, 1});
    const cv::Mat masque = masque_plein(img.size());
    struct Cas {
        int appel;                  // première consultation qui répond « arrêt »
        cv::Mat Cache::*fait;       // calcul fini avant la demande
        cv::Mat Cache::*epargne;    // calcul qui ne doit pas commencer
    };
    // Members are named through pointers to members so that one loop covers both cases. The second
    // consultation falls between the working image and the blur, the fourth between the tissue
    // mask and the mark mask.
    for (const Cas& cas : {Cas{2, &Cache::img_travail, &Cache::flou},
                           Cas{4, &Cache::masque_tulipe, &Cache::masque_fils}}) {
        // Must be new at each turn: an image that is empty afterwards proves its computation never
        // started only if the cache began empty.
        Cache cache;
        int appels = 0;
        std::vector<std::string> etapes;
        EXPECT_THROW(executer_analyse(img, masque, params_nets(), std::nullopt, cache, std::nullopt, "a.png",
                                      [&](std::string_view t, double) { etapes.emplace_back(t); },
                                      [&] { return ++appels >= cas.appel; }),
                     AnalyseAnnulee);
        EXPECT_FALSE((cache.*cas.fait).empty()) << cas.appel;
        EXPECT_TRUE((cache.*cas.epargne).empty()) << cas.appel;
        // Two consultations per announced stage: a stop at call 2 has seen one message, a stop at
        // call 4 has seen two.
        EXPECT_EQ(etapes.size(), static_cast<std::size_t>(cas.appel / 2)) << cas.appel;
    }
}

// Brightness is added and the absolute value is taken, not a clipped one: 30 − 100 = −70 becomes
// 70, while 100 − 100 gives 0.
TEST(Etapes, Pretraitement) {
    cv::Mat gris(1, 2, CV_8U);
    gris.at<uchar>(0) = 30;
    gris.at<uchar>(1) = 100;
    ParamsUI ui = PARAMS_DEFAUT;
    ui.luminosite = -100;
    const cv::Mat r = appliquer_pretraitement(gris, construire_parametres_analyse(ui, 0));
    EXPECT_EQ(r.at<uchar>(0), 70);
    EXPECT_EQ(r.at<uchar>(1), 0);
    const cv::Mat inchangee = appliquer_pretraitement(gris, construire_parametres_analyse(PARAMS_DEFAUT, 0));
    // With neutral settings the input buffer itself is returned, without a copy. Writing into the
    // result would then change the source image.
    EXPECT_EQ(inchangee.data, gris.data);
}

// A hollow counts when it goes more than 50 pixels below the convex outline. A convex triangle has
// none, and an empty mask, which has no contour at all, must give 0 rather than fail.
TEST(Etapes, CreuxDesPetales) {
    cv::Mat triangle(200, 200, CV_8U, cv::Scalar(0));
    const std::vector<std::vector<cv::Point>> t{{{20, 180}, {100, 20}, {180, 180}}};
    cv::fillPoly(triangle, t, 255);
    EXPECT_EQ(compter_creux(triangle), 0);
    EXPECT_EQ(compter_creux(cv::Mat::zeros(50, 50, CV_8U)), 0);

    // Encoche rectangulaire depuis le bord haut : profondeur exacte en pixels.
    const auto encoche = [](int profondeur) {
        // The rectangle's top edge is row 50. With a depth of 50, rows 50 to 99 are cleared and
        // the notch floor is row 100, exactly 50 below the outline, so it is not counted; one row
        // more is enough.
        cv::Mat m(300, 400, CV_8U, cv::Scalar(0));
        m(cv::Rect(50, 50, 300, 200)).setTo(255);
        m(cv::Rect(180, 50, 40, profondeur)).setTo(0);
        return m;
    };
    EXPECT_EQ(compter_creux(encoche(50)), 0);
    EXPECT_EQ(compter_creux(encoche(51)), 1);
}

TEST(Etapes, ExtremitesDuSquelette) {
    // Each call has its own cache, and the optional list of points is copied out before that cache
    // is destroyed.
    const auto extremites = [](const cv::Mat& masque) {
        Cache cache;
        calculer_squelette(masque, 1, cache);
        return *cache.squelette;
    };
    cv::Mat isole(30, 30, CV_8U, cv::Scalar(0));
    isole.at<uchar>(15, 15) = 255;
    // A lone pixel has no neighbour, and an end needs exactly one.
    EXPECT_TRUE(extremites(isole).empty());

    cv::Mat segment(30, 60, CV_8U, cv::Scalar(0));
    cv::line(segment, {10, 12}, {40, 12}, 255);
    EXPECT_EQ(extremites(segment), (std::vector<cv::Point>{{10, 12}, {40, 12}}));

    // Segment perpendiculaire au bord gauche : le bord réfléchi masque son extrémité.
    cv::Mat au_bord(30, 60, CV_8U, cv::Scalar(0));
    cv::line(au_bord, {0, 12}, {30, 12}, 255);
    // Column −1 mirrors column 1, so the pixel at (0, 12) sees its single neighbour (1, 12) twice.
    // It counts two neighbours and is not an end.
    EXPECT_EQ(extremites(au_bord), (std::vector<cv::Point>{{30, 12}}));

    // Ordre : lignes puis colonnes.
    cv::Mat deux(40, 40, CV_8U, cv::Scalar(0));
    cv::line(deux, {30, 5}, {30, 20}, 255);
    cv::line(deux, {5, 10}, {20, 10}, 255);
    // Sorted by y, then x: row 5, then both points of row 10, then row 20, although the vertical
    // line was drawn first.
    EXPECT_EQ(extremites(deux), (std::vector<cv::Point>{{30, 5}, {5, 10}, {20, 10}, {30, 20}}));
}

// Centres at the limits of int check that distances are computed in floating point. A subtraction
// such as 10 − MIN does not fit in an int, and signed overflow is undefined behaviour.
TEST(Etapes, DistancesDesExtremitesAUnCentreLointain) {
    // Un segment horizontal : extrémités (10, 12) et (40, 12).
    cv::Mat segment(30, 60, CV_8U, cv::Scalar(0));
    cv::line(segment, {10, 12}, {40, 12}, 255);
    Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
    p.ext_active = true;
    p.ext_dist_min = 0;
    constexpr int MIN = std::numeric_limits<int>::min();
    constexpr int MAX = std::numeric_limits<int>::max();
    const std::vector<cv::Point> centres = {{MIN, MIN}, {MAX, MAX}, {MIN, MAX}, {MAX, 12}, {25, MIN}};
    for (const cv::Point& centre : centres) {
        Cache cache;
        const ResultatExtremites r = analyser_extremites(p, segment, centre, true, cache);
        ASSERT_EQ(r.nombre, 2) << centre;
        double attendue = 0.0;
        for (const cv::Point& e : r.points) {
            // The end's coordinate is converted before the subtraction, which carries the centre's
            // coordinate into double as well.
            attendue += std::hypot(static_cast<double>(e.x) - centre.x, static_cast<double>(e.y) - centre.y);
        }
        attendue /= 2.0;
        EXPECT_TRUE(std::isfinite(r.distance_moyenne)) << centre;
        EXPECT_DOUBLE_EQ(r.distance_moyenne, attendue) << centre;
        // The closest of these centres, on a single axis, is still about 2.1e9 away, so the bound
        // holds for all five.
        EXPECT_GT(r.distance_moyenne, 1e9) << centre;  // loin, pas une distance repliée
    }
}

// Un masque rangé à un bit par pixel revient identique (tout pixel non nul à 255), quelle
// que soit la largeur, multiple de huit ou non ; une région non contiguë aussi.
TEST(MasqueBits, AllerRetour) {
    // A fixed seed, so that a failure can be reproduced.
    cv::RNG rng(7);
    for (const cv::Size taille : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(8, 5), cv::Size(9, 4), cv::Size(413, 37)}) {
        cv::Mat masque(taille, CV_8U);
        rng.fill(masque, cv::RNG::UNIFORM, 0, 4);
        // The upper bound of fill is exclusive, giving 0 to 3; clearing 1 leaves 0, 2 and 3. The
        // lit pixels are therefore not 255 before packing, and must be 255 afterwards.
        masque.setTo(0, masque < 2);
        const MasqueBits bits(masque);
        EXPECT_EQ(bits.size(), taille);
        // Rows are rounded up to whole bytes: a width of 8 takes 1 byte, 9 takes 2 and 413 takes
        // 52.
        EXPECT_EQ(bits.bits().cols, (taille.width + 7) / 8);
        const cv::Mat relu = bits.image();
        ASSERT_EQ(relu.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(relu != ((masque != 0) & 255)), 0) << taille;
    }
    cv::Mat grand(20, 30, CV_8U, cv::Scalar(0));
    grand(cv::Rect(3, 2, 11, 9)).setTo(255);
    // This view is 13 wide inside rows of 30, so consecutive rows are not adjacent in memory.
    // Packing that ignored the row step would read pixels from outside the region.
    const cv::Mat region = grand(cv::Rect(2, 1, 13, 12));
    EXPECT_EQ(cv::countNonZero(MasqueBits(region).image() != region), 0);
    EXPECT_TRUE(MasqueBits().image().empty());
    EXPECT_TRUE(MasqueBits(cv::Mat(0, 0, CV_8U)).empty());
}

// Names serve as lookup keys in trouver_vue and vue(), so their exact spelling, accents included,
// is part of the contract.
TEST(Vues, NomsEtOrdre) {
    const cv::Mat img = synthese::image_tissu({120, 100, 5, 4, 1.0, 1});
    const cv::Mat masque = masque_plein(img.size());
    Params p = params_nets();
    Cache cache;
    const std::vector<std::string> douze = {
        "Rendu Final Complet", "1a. Originale (Couleur)", "1b. Originale (Gris mathématique)",
        "2. Pré-Dalvexor (Lumi/Contraste)", "3. Espace HSV (Vraies Couleurs)", "4. Filtre Flou",
        "5. Masque Gomme (Exclusion)", "6. Tulipe (Masque N&B)", "7. Tulipe (Colorisée)",
        "8. Filtre Top-Hat (Base Fils)", "9. Fils (Masque N&B)", "10. Fils (Colorisés)"};
    EXPECT_EQ(executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a").vues.noms(), douze);

    Params q = p;
    // Switching on the end points appends three views and leaves the first twelve in place.
    q.ext_active = true;
    std::vector<std::string> quinze = douze;
    quinze.insert(quinze.end(), {"11. Squelette seul (Lignes)", "12. Points Extrémités",
                                 "13. JUSTE les Points Extrémités"});
    const ResultatAnalyse r = executer_analyse(img, masque, q, p, cache, std::nullopt, "a");
    EXPECT_EQ(r.vues.noms(), quinze);
    for (const Vue& v : r.vues.toutes()) EXPECT_EQ(v.image.size(), img.size()) << v.nom;
    // Views are stored in RGB while the input is BGR: channel 0 of the view is red, which is
    // channel 2 of the source.
    EXPECT_EQ(r.vues.vue("1a. Originale (Couleur)").at<cv::Vec3b>(0, 0)[0], img.at<cv::Vec3b>(0, 0)[2]);
}

// Calls the renderer with hand-made masks so that each expected colour can be computed from known
// levels, without depending on segmentation.
TEST(Vues, PixelsDuRenduFinal) {
    // Gris 90 partout, tissu 150 en bas à droite, un pixel marqué ; masques faits à la main.
    const cv::Size taille(100, 100);
    cv::Mat gris(taille, CV_8U, cv::Scalar(90));
    cv::Mat tulipe(taille, CV_8U, cv::Scalar(0));
    tulipe(cv::Rect(50, 50, 50, 50)).setTo(255);
    gris.setTo(150, tulipe);
    cv::Mat fils(taille, CV_8U, cv::Scalar(0));
    fils.at<uchar>(80, 80) = 255;
    fils.at<uchar>(70, 70) = 255;
    cv::Mat exclusion = masque_plein(taille);
    exclusion.at<uchar>(20, 80) = 0;  // fond exclu
    exclusion.at<uchar>(80, 80) = 0;  // pixel marqué exclu

    Cache cache;
    // No end points, a centre set by hand at (0, 0), and the end-point views switched off. The
    // centre sits in the corner so that its disc is clipped by the border and stays away from the
    // sampled pixels.
    const std::vector<Vue> vues = generer_images_rendu(gris_en_bgr(gris), gris, gris, exclusion, tulipe, fils, {},
                                              cv::Point(0, 0), true, false, cache);
    const char* rendu = "Rendu Final Complet";
    // The tissue colour is (40, 40, 100): 0.4 × 40 + 90 = 106 twice, then 0.4 × 100 + 90 = 130.
    EXPECT_EQ(pixel(vues, rendu, 60, 60), cv::Vec3b(106, 106, 130));  // 0,4 × couleur + 0,6 × 150
    EXPECT_EQ(pixel(vues, rendu, 30, 60), cv::Vec3b(90, 90, 90));     // fond intact
    EXPECT_EQ(pixel(vues, rendu, 80, 20), cv::Vec3b(48, 48, 48));     // 0,7 × 30 + 0,3 × 90
    // Exclusion is applied after the marks, so it darkens them too: green 255 becomes 85 after the
    // division by 3, then 0.7 × 85 + 0.3 × 255 = 136.
    EXPECT_EQ(pixel(vues, rendu, 80, 80), cv::Vec3b(0, 136, 0));
    EXPECT_EQ(pixel(vues, rendu, 70, 70), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(pixel(vues, rendu, 0, 0), cv::Vec3b(255, 0, 0));  // centre manuel en (0, 0)
    // About 11.3 pixels from the centre, inside the disc of radius 15 and clear of its outline.
    EXPECT_EQ(pixel(vues, rendu, 8, 8), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(pixel(vues, rendu, 15, 0), cv::Vec3b(0, 0, 0));  // contour noir
    EXPECT_EQ(pixel(vues, rendu, 25, 0), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(pixel(vues, "7. Tulipe (Colorisée)", 60, 60), cv::Vec3b(40, 40, 100));
    EXPECT_EQ(pixel(vues, "10. Fils (Colorisés)", 80, 80), cv::Vec3b(0, 255, 0));
}

TEST(Vues, MarqueursDesExtremitesEtDuCentre) {
    const cv::Size taille(120, 120);
    const cv::Mat gris(taille, CV_8U, cv::Scalar(0));
    Cache cache;
    cv::Mat squelette(taille, CV_8U, cv::Scalar(0));
    cv::line(squelette, {40, 100}, {100, 100}, 255);
    // The renderer reads the skeleton from the cache, not from an argument, so it has to be placed
    // there when no analysis has run.
    cache.img_squelette = MasqueBits(squelette);
    // Just one of the line's two ends is given: markers follow this list and are not deduced from
    // the skeleton.
    const std::vector<cv::Point> ext = {{40, 100}};
    const std::vector<Vue> vues = generer_images_rendu(gris_en_bgr(gris), gris, gris, masque_plein(taille), gris, gris, ext,
                                              cv::Point(30, 30), false, true, cache);
    ASSERT_EQ(vues.size(), 15u);
    const char* points = "12. Points Extrémités";
    const char* seuls = "13. JUSTE les Points Extrémités";
    EXPECT_EQ(pixel(vues, points, 40, 100), cv::Vec3b(255, 0, 255));
    // This pixel also lies on the skeleton line, which is grey 80. Black here shows that markers
    // are drawn over the skeleton.
    EXPECT_EQ(pixel(vues, points, 48, 100), cv::Vec3b(0, 0, 0));       // contour noir
    EXPECT_EQ(pixel(vues, points, 80, 100), cv::Vec3b(80, 80, 80));    // squelette
    EXPECT_EQ(pixel(vues, points, 30, 30), cv::Vec3b(255, 255, 0));    // centre automatique
    // Exactly 15 pixels from the centre, on the rim, where an outline would show.
    EXPECT_EQ(pixel(vues, points, 45, 30), cv::Vec3b(255, 255, 0));    // sans contour
    // Black would vanish on this view's black background, so the outline changes colour here.
    EXPECT_EQ(pixel(vues, seuls, 48, 100), cv::Vec3b(255, 255, 255));  // contour blanc
    EXPECT_EQ(pixel(vues, seuls, 80, 100), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(pixel(vues, "Rendu Final Complet", 30, 30), cv::Vec3b(255, 255, 0));
    EXPECT_EQ(pixel(vues, "Rendu Final Complet", 48, 100), cv::Vec3b(0, 0, 0));
}

// Les vues 12 et 13 (images noires à la demande) : les mêmes octets que le fond noir
// de cv::Mat::zeros avec le squelette posé par setTo, sur une image assez grande
// pour que sa mémoire vienne directement du système ; elles restent modifiables.
TEST(Vues, SqueletteEtPointsSurFondNoir) {
    const cv::Size taille(1500, 1200);
    const cv::Mat gris(taille, CV_8U, cv::Scalar(0));
    Cache cache;
    cv::Mat squelette(taille, CV_8U, cv::Scalar(0));
    cv::line(squelette, {40, 100}, {1400, 1100}, 255);
    cv::line(squelette, {0, 1199}, {1499, 1199}, 255);
    cache.img_squelette = MasqueBits(squelette);
    // The last end is in the top right corner, so its marker is cut by the image border.
    const std::vector<cv::Point> ext = {{40, 100}, {1400, 1100}, {1499, 0}};
    const cv::Point centre(700, 600);
    const std::vector<Vue> vues = generer_images_rendu(gris_en_bgr(gris), gris, gris, masque_plein(taille), gris, gris, ext,
                                              centre, false, true, cache);
    // The reference follows the drawing order of the view: skeleton, ends, then centre. Another
    // order would change the pixels wherever two of them overlap.
    cv::Mat points = cv::Mat::zeros(taille, CV_8UC3);
    points.setTo(cv::Scalar(80, 80, 80), squelette == 255);
    _dessiner_extremites(points, ext, cv::Scalar(0, 0, 0));
    cv::circle(points, centre, 15, cv::Scalar(255, 255, 0), cv::FILLED);
    cv::Mat seuls = cv::Mat::zeros(taille, CV_8UC3);
    _dessiner_extremites(seuls, ext, cv::Scalar(255, 255, 255));
    cv::circle(seuls, centre, 15, cv::Scalar(255, 255, 0), cv::FILLED);
    // Both names decay to const char*, so the two pairs share one type in spite of their different
    // lengths, as the list requires.
    for (const auto& [nom, attendu] : {std::pair{"12. Points Extrémités", points},
                                       std::pair{"13. JUSTE les Points Extrémités", seuls}}) {
        const cv::Mat* vue = trouver_vue(vues, nom);
        ASSERT_NE(vue, nullptr) << nom;
        ASSERT_EQ(vue->size(), attendu.size());
        ASSERT_EQ(vue->type(), attendu.type());
        EXPECT_EQ(cv::norm(*vue, attendu, cv::NORM_INF), 0.0) << nom;
        // This header shares the view's pixels, so setTo writes into the view itself, down to its
        // last pixel. It has to come after the comparison, which it would spoil.
        cv::Mat copie = *vue;
        copie.setTo(cv::Scalar(1, 2, 3));
        EXPECT_EQ(copie.at<cv::Vec3b>(1199, 1499), cv::Vec3b(1, 2, 3));
    }
}

namespace {

// Le rendu final par la suite d'opérations d'OpenCV qu'il reproduit pixel par pixel.
cv::Mat rendu_par_opencv(const cv::Mat& travail, const cv::Mat& exclusion, const cv::Mat& tulipe, const cv::Mat& fils) {
    cv::Mat rendu;
    cv::cvtColor(travail, rendu, cv::COLOR_GRAY2RGB);
    // Tinting a copy and blending it back leaves the background alone: where both images hold the
    // same level v, 0.4 v + 0.6 v is v.
    cv::Mat teinte = rendu.clone();
    teinte.setTo(COULEUR_TULIPE, tulipe == 255);
    cv::addWeighted(teinte, 0.4, rendu, 0.6, 0, rendu);
    // Set after the blend, so marks keep their full colour instead of being mixed with the tissue.
    rendu.setTo(COULEUR_FILS, fils == 255);
    cv::Mat tiers(1, 256, CV_8U);
    // Integer division truncates: 101 gives 33, where an OpenCV scaling by one third would round
    // to 34. A one-channel table is applied to each of the three channels.
    for (int v = 0; v < 256; ++v) tiers.at<uchar>(v) = static_cast<uchar>(v / 3);
    cv::Mat assombri = rendu.clone();
    cv::Mat rendu_tiers;
    cv::LUT(rendu, tiers, rendu_tiers);
    // Only 0 excludes a pixel, just as only 255 marks tissue or threads above; intermediate mask
    // values have no effect.
    rendu_tiers.copyTo(assombri, exclusion == 0);
    // Rounds a second time, after the tissue blend has already been rounded. Merging both blends
    // into one formula could shift some pixels by one level.
    cv::addWeighted(assombri, 0.7, rendu, 0.3, 0, rendu);
    return rendu;
}

cv::Mat colorisee_par_opencv(const cv::Mat& masque, const cv::Scalar& couleur) {
    cv::Mat img = cv::Mat::zeros(masque.size(), CV_8UC3);
    img.setTo(couleur, masque == 255);
    return img;
}

// Size and type are tested first because comparing mismatched matrices throws. The difference has
// as many channels as its inputs, and countNonZero accepts a single one, hence the reshape.
bool identiques(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const cv::Mat diff = a != b;
    return cv::countNonZero(diff.reshape(1)) == 0;
}

}  // namespace

// Tous les niveaux de gris et des masques aléatoires (valeurs autres que 0 et 255 comprises).
TEST(Vues, RenduEtColorisationIdentiquesAuxOperationsOpenCV) {
    cv::RNG rng(2718);
    for (const cv::Size taille : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(256, 64), cv::Size(301, 97)}) {
        cv::Mat travail(taille, CV_8U);
        rng.fill(travail, cv::RNG::UNIFORM, 0, 256);
        cv::Mat masques[3];
        for (cv::Mat& m : masques) {
            m.create(taille, CV_8U);
            rng.fill(m, cv::RNG::UNIFORM, 0, 4);
            m.setTo(255, m == 3);  // 0, 1, 2 ou 255
        }
        // Binds the three random masks in this order; they are independent, so overlaps such as
        // marked and excluded pixels occur too.
        const auto& [exclusion, tulipe, fils] = masques;
        Cache cache;
        // The centre lies far enough outside the image for its disc not to touch it, since the
        // OpenCV reference draws no marker.
        const std::vector<Vue> vues = generer_images_rendu(gris_en_bgr(travail), travail, travail, exclusion, tulipe, fils,
                                                  {}, cv::Point(-100, -100), false, false, cache);
        EXPECT_TRUE(identiques(*trouver_vue(vues, "Rendu Final Complet"),
                               rendu_par_opencv(travail, exclusion, tulipe, fils)))
            << taille;
        EXPECT_TRUE(identiques(*trouver_vue(vues, "7. Tulipe (Colorisée)"), colorisee_par_opencv(tulipe, COULEUR_TULIPE)));
        EXPECT_TRUE(identiques(*trouver_vue(vues, "10. Fils (Colorisés)"), colorisee_par_opencv(fils, COULEUR_FILS)));
    }
}

// Les vues gardées d'une passe à l'autre sont celles qu'une passe neuve calculerait,
// et une autre image donnée au même cache ne reprend pas celles de la précédente.
TEST(Vues, VuesGardeesEgalesAUnePasseNeuve) {
    const cv::Mat img = synthese::image_tissu({300, 240, 5, 10, 1.0, 8});
    const cv::Mat masque = masque_plein(img.size());
    const Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
    Cache cache;
    const ResultatAnalyse premiere = executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a");

    // Runs one pass on the shared cache and one on a new cache, then compares all views byte for
    // byte. The shared cache carries over between calls, so their order is part of the test.
    const auto comparer = [&](const Params& q, const std::optional<Params>& dp, const cv::Mat& image) {
        const ResultatAnalyse r = executer_analyse(image, masque, q, dp, cache, std::nullopt, "a");
        Cache neuf;
        const ResultatAnalyse attendu = executer_analyse(image, masque, q, std::nullopt, neuf, std::nullopt, "a");
        const std::vector<Vue> faites = r.vues.toutes();
        const std::vector<Vue> attendues = attendu.vues.toutes();
        // A failed ASSERT leaves the lambda only; the test goes on with the next comparison.
        ASSERT_EQ(noms(faites), noms(attendues));
        for (std::size_t i = 0; i < faites.size(); ++i) {
            EXPECT_TRUE(identiques(faites[i].image, attendues[i].image)) << faites[i].nom;
        }
    };
    Params q = p;
    q.ext_dist_min = 10;
    comparer(q, p, img);
    Params r = q;
    // These two settings redo the tissue mask and what follows it, while the base, blur and
    // top-hat images are reused.
    r.fils = 20;
    r.gomme_id = 1;
    comparer(r, q, img);
    // Même contenu, autre tampon : recalculé, et identique.
    comparer(r, r, img.clone());
    // Une autre image sur le même cache, sans jeu précédent : rien de l'ancienne ne reste.
    cv::Mat autre = img.clone();
    // Half of the picture is repainted, in a clone, because the original image is still needed for
    // the last check.
    autre(cv::Rect(0, 0, 150, 240)).setTo(cv::Scalar(200, 10, 10));
    comparer(r, std::nullopt, autre);
    // La première passe garde ses propres images.
    EXPECT_EQ(premiere.vues.vue("1a. Originale (Couleur)").at<cv::Vec3b>(0, 0)[0], img.at<cv::Vec3b>(0, 0)[2]);
}

namespace {

// Extrémités d'un squelette 0/255 : les pixels allumés qui ont un seul voisin allumé,
// dans l'ordre des lignes puis des colonnes.
std::vector<cv::Point> extremites_de(const cv::Mat& squelette) {
    // Neighbours outside the image count as absent, whereas calculer_squelette reflects the
    // border. The two lists therefore agree as long as the skeleton keeps away from the edges.
    std::vector<cv::Point> points;
    for (int y = 0; y < squelette.rows; ++y) {
        for (int x = 0; x < squelette.cols; ++x) {
            if (squelette.at<uchar>(y, x) == 0) continue;
            int voisins = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if ((dx != 0 || dy != 0) && yy >= 0 && xx >= 0 && yy < squelette.rows && xx < squelette.cols &&
                        squelette.at<uchar>(yy, xx) != 0)
                        ++voisins;
                }
            }
            if (voisins == 1) points.emplace_back(x, y);
        }
    }
    return points;
}

// Les quinze vues (ou douze) d'une passe, faites d'un coup par les opérations d'OpenCV
// depuis l'image, les images d'étapes de la passe et ses mesures.
std::vector<Vue> vues_par_opencv(const cv::Mat& img, const ResultatAnalyse& r, bool extremites) {
    // Cloned so that the expected images have their own memory and do not follow later changes to
    // the views.
    const auto grise = [&](const char* nom) { return r.vues.vue(nom).clone(); };
    // Stage images are taken from the pass as they are and only the derived views are rebuilt. For
    // the former, the later comparison checks that they survive other passes, not how they were
    // computed.
    const cv::Mat travail = grise("2. Pré-Dalvexor (Lumi/Contraste)");
    const cv::Mat exclusion = grise("5. Masque Gomme (Exclusion)");
    const cv::Mat tulipe = grise("6. Tulipe (Masque N&B)");
    const cv::Mat fils = grise("9. Fils (Masque N&B)");
    const cv::Point centre(static_cast<int>(r.mesures.trouver("Centre X")->entier()),
                          static_cast<int>(r.mesures.trouver("Centre Y")->entier()));
    // This is the colour of an automatic centre, so the function suits passes where no centre was
    // set by hand.
    const cv::Scalar couleur_centre(255, 255, 0);
    cv::Mat gris, rgb, hsv;
    cv::cvtColor(img, gris, cv::COLOR_BGR2GRAY);
    cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    const cv::Mat squelette = extremites ? grise("11. Squelette seul (Lignes)") : cv::Mat();
    const std::vector<cv::Point> ext = extremites ? extremites_de(squelette) : std::vector<cv::Point>{};
    cv::Mat rendu = rendu_par_opencv(travail, exclusion, tulipe, fils);
    _dessiner_extremites(rendu, ext, cv::Scalar(0, 0, 0));
    cv::circle(rendu, centre, 15, couleur_centre, cv::FILLED);
    // The final render alone outlines the centre; views 12 and 13 draw the bare disc.
    cv::circle(rendu, centre, 15, cv::Scalar(0, 0, 0), 2);
    std::vector<Vue> vues = {{"Rendu Final Complet", rendu},
                             {"1a. Originale (Couleur)", rgb},
                             {"1b. Originale (Gris mathématique)", gris},
                             {"2. Pré-Dalvexor (Lumi/Contraste)", travail},
                             {"3. Espace HSV (Vraies Couleurs)", hsv},
                             {"4. Filtre Flou", grise("4. Filtre Flou")},
                             {"5. Masque Gomme (Exclusion)", exclusion},
                             {"6. Tulipe (Masque N&B)", tulipe},
                             {"7. Tulipe (Colorisée)", colorisee_par_opencv(tulipe, COULEUR_TULIPE)},
                             {"8. Filtre Top-Hat (Base Fils)", grise("8. Filtre Top-Hat (Base Fils)")},
                             {"9. Fils (Masque N&B)", fils},
                             {"10. Fils (Colorisés)", colorisee_par_opencv(fils, COULEUR_FILS)}};
    if (extremites) {
        cv::Mat points = colorisee_par_opencv(squelette, cv::Scalar(80, 80, 80));
        _dessiner_extremites(points, ext, cv::Scalar(0, 0, 0));
        cv::circle(points, centre, 15, couleur_centre, cv::FILLED);
        cv::Mat seuls = cv::Mat::zeros(img.size(), CV_8UC3);
        _dessiner_extremites(seuls, ext, cv::Scalar(255, 255, 255));
        cv::circle(seuls, centre, 15, couleur_centre, cv::FILLED);
        vues.push_back({"11. Squelette seul (Lignes)", squelette});
        vues.push_back({"12. Points Extrémités", points});
        vues.push_back({"13. JUSTE les Points Extrémités", seuls});
    }
    return vues;
}

}  // namespace

// Une vue faite à la demande, même après d'autres passes sur le même cache, a les
// octets de la vue que la passe aurait faite sur le moment ; demandée deux fois
// (gardée ou refaite), elle reste la même ; un nom inconnu ne donne rien.
TEST(Vues, VuesFaitesALaDemandeEgalesAuxVuesDeLaPasse) {
    const cv::Mat img = synthese::image_tissu({320, 260, 5, 12, 1.0, 11});
    cv::Mat masque = masque_plein(img.size());
    // Excludes a disc so that the darkening of excluded pixels takes part in the comparison.
    cv::circle(masque, {60, 60}, 40, 0, cv::FILLED);
    for (const bool extremites : {false, true}) {
        Params p = construire_parametres_analyse(PARAMS_DEFAUT, 0);
        p.ext_active = extremites;
        p.ext_dist_min = 0;  // toutes les extrémités du squelette sont comptées
        Cache cache;
        const ResultatAnalyse premiere = executer_analyse(img, masque, p, std::nullopt, cache, std::nullopt, "a");
        // Must be built before the other passes run, so that it records the stage images as the
        // first pass left them.
        const std::vector<Vue> attendues = vues_par_opencv(img, premiere, extremites);
        ASSERT_EQ(premiere.vues.noms(), noms(attendues));
        if (extremites) {
            // Without at least one end the marker drawing would not be tested at all.
            ASSERT_GT(premiere.mesures.trouver("Nb Extrémités")->entier(), 0);
        }

        // D'autres passes changent chaque étape du cache avant que les vues ne soient faites.
        Params q = p;
        // Brightness acts on the base stage, so everything after it is recomputed as well.
        q.luminosite += 10;
        q.fils -= 5;
        q.tulipe += 3;
        const ResultatAnalyse seconde = executer_analyse(img, masque, q, p, cache, cv::Point(100, 90), "a");
        // The result is dropped: this pass serves to replace the cached images once more, so that
        // the second result also has to stand without them.
        executer_analyse(img.clone(), masque, p, q, cache, std::nullopt, "a");

        for (const Vue& attendue : attendues) {
            SCOPED_TRACE(attendue.nom + (extremites ? " (extrémités)" : ""));
            const cv::Mat vue = premiere.vues.vue(attendue.nom);
            EXPECT_TRUE(identiques(vue, attendue.image));
            // Asked again, the view may come from the kept copy; faire is then tried directly, and
            // oublier_faites drops what was kept so that the last request has to rebuild it.
            EXPECT_TRUE(identiques(premiere.vues.vue(attendue.nom), attendue.image));
            EXPECT_TRUE(identiques(premiere.vues.faire(attendue.nom), attendue.image));
            premiere.vues.oublier_faites();
            EXPECT_TRUE(identiques(premiere.vues.vue(attendue.nom), attendue.image));
        }
        const std::vector<Vue> toutes = premiere.vues.toutes();
        ASSERT_EQ(noms(toutes), noms(attendues));
        for (std::size_t i = 0; i < toutes.size(); ++i) EXPECT_TRUE(identiques(toutes[i].image, attendues[i].image));

        // La seconde passe (centre posé à la main) contre une passe neuve, faite d'un coup.
        Cache neuf;
        const std::vector<Vue> neuves =
            executer_analyse(img, masque, q, std::nullopt, neuf, cv::Point(100, 90), "a").vues.toutes();
        const std::vector<Vue> secondes = seconde.vues.toutes();
        ASSERT_EQ(noms(secondes), noms(neuves));
        for (std::size_t i = 0; i < neuves.size(); ++i) {
            EXPECT_TRUE(identiques(secondes[i].image, neuves[i].image)) << neuves[i].nom;
        }

        // An unknown name yields an empty image, not an exception, through both calls.
        EXPECT_TRUE(premiere.vues.vue("Vue inconnue").empty());
        EXPECT_TRUE(premiere.vues.faire("Vue inconnue").empty());
        EXPECT_EQ(premiere.vues.contient("11. Squelette seul (Lignes)"), extremites);
    }
}

// Les extrémités du squelette sont celles que donne le filtre 3 × 3 d'OpenCV (centre 10,
// voisins 1, bord réfléchi par défaut) égal à 11, jusque sur les bords et dans les images
// d'une ligne ou d'une colonne, où le bord réfléchi compte certains voisins deux fois.
TEST(Squelette, ExtremitesCommeLeFiltreDOpenCV) {
    cv::RNG rng(31);
    for (const cv::Size taille : {cv::Size(1, 1), cv::Size(9, 1), cv::Size(1, 9), cv::Size(2, 2), cv::Size(5, 3),
                                  cv::Size(64, 48), cv::Size(301, 97)}) {
        // Values run from 0 to 7, so about 1/8, 3/8 and 6/8 of the pixels are lit, from scattered
        // points to dense blobs.
        for (const int densite : {1, 3, 6}) {
            cv::Mat fils(taille, CV_8U);
            rng.fill(fils, cv::RNG::UNIFORM, 0, 8);
            fils = (fils < densite) & 255;
            Cache cache;
            calculer_squelette(fils, 1, cache);
            ASSERT_TRUE(cache.squelette.has_value());

            cv::Mat binaire;
            // Lit pixels become 1 so that the filter adds up neighbours. The total is at most 18,
            // which fits in the 8-bit output.
            cv::threshold(cache.img_squelette.image(), binaire, 0, 1, cv::THRESH_BINARY);
            cv::Mat voisins;
            // The weight of 10 tells the centre apart: 11 means lit with one neighbour, while an
            // unlit pixel reaches 8 at most.
            const cv::Mat noyau = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, 10, 1, 1, 1, 1);
            cv::filter2D(binaire, voisins, -1, noyau);
            std::vector<cv::Point> attendues;
            const cv::Mat egal_11 = voisins == 11;
            // With no match the list simply stays empty. findNonZero scans row by row, the order
            // calculer_squelette must follow too.
            if (cv::countNonZero(egal_11) > 0) cv::findNonZero(egal_11, attendues);
            EXPECT_EQ(*cache.squelette, attendues) << taille << " densité " << densite;
        }
    }
}

TEST(Arrondi, DecimalLePlusProcheDuDouble) {
    // Multiplying by 100 first would round to exactly 267.5 and lose this difference, giving 2.68.
    EXPECT_EQ(arrondir(2.675, 2), 2.67);  // 2,675 vaut en fait 2,67499999…
    EXPECT_EQ(arrondir(0.125, 2), 0.12);  // égalité exacte : au pair
    // Also an exact tie, but here the even digit is the upper one.
    EXPECT_EQ(arrondir(0.375, 2), 0.38);
    // The double nearest to 0.05 is slightly above it, so this is not a tie and goes up.
    EXPECT_EQ(arrondir(0.05, 1), 0.1);
    EXPECT_EQ(arrondir(123.45, 1), 123.5);  // 123,45 vaut 123,4500000000000028…
}

TEST(Vues, NomsNettoyesPourUnFichier) {
    // Spaces and separators become underscores, the apostrophe is removed, and accents,
    // parentheses and inner dots are kept.
    EXPECT_EQ(nettoyer_nom_vue("1a. Originale (Couleur)"), "1a._Originale_(Couleur)");
    EXPECT_EQ(nettoyer_nom_vue("2. Pré-Dalvexor (Lumi/Contraste)"), "2._Pré-Dalvexor_(Lumi_Contraste)");
    EXPECT_EQ(nettoyer_nom_vue("l'image a\\b"), "limage_a_b");
}

TEST(Vues, NomVenuDUnFichierDevientUnSeulComposantSur) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Dots are replaced at the end of a name, where Windows would drop them, but kept elsewhere,
    // as in .cache. Reserved device names get a prefix, even with an extension; COM10 is not one
    // of them. Each invalid UTF-8 byte becomes one U+FFFD, and an empty name becomes an
    // underscore.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"C:..", "C___"},
        {"C:\\Windows", "C__Windows"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
        {"tab\tnul" + std::string(1, '\0') + "x", "tab_nul_x"},
        {"bad\xFF\xFE", "bad" + fffd + fffd},
        {"NUL", "_NUL"},
        {"com1.tar", "_com1.tar"},
        {"COM10", "COM10"},
        {".cache", ".cache"},
        {"IMG-0A1B2C3D", "IMG-0A1B2C3D"},
    };
    for (const auto& [nom, attendu] : cas) {
        const std::string propre = nettoyer_nom_vue(nom);
        EXPECT_EQ(propre, attendu) << nom;
        const std::filesystem::path composant(propre);
        // A path equal to its own filename has a single component, so joining it to a folder
        // cannot lead elsewhere; the next check rules out a drive prefix.
        EXPECT_EQ(composant.filename(), composant) << nom;
        EXPECT_FALSE(composant.has_root_name()) << nom;
    }
    // Un nom démesuré est coupé sans couper un caractère en deux.
    std::string long_nom;
    // Each é takes two bytes in UTF-8, so the name is 300 bytes long.
    for (int i = 0; i < 150; ++i) long_nom += "é";
    const std::string coupe = nettoyer_nom_vue(long_nom);
    EXPECT_LE(coupe.size(), TAILLE_MAX_NOM_OCTETS);
    EXPECT_EQ(coupe, long_nom.substr(0, coupe.size()));
    // An odd length would mean that the cut fell in the middle of a two-byte character.
    EXPECT_EQ(coupe.size() % 2, 0u);
}
