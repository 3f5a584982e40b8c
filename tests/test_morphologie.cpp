// Équivalence octet pour octet avec les opérations d'OpenCV, prises comme oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "moteur/morphologie.h"
#include "moteur/morphologie_simd.h"
#include "synthese.h"

using namespace dalvexor;

namespace {

// MORPH_ELLIPSE fills a k by k matrix. With an even k it has no middle cell and is not symmetric
// about its anchor, so an even size also checks which side the shape leans to.
cv::Mat element(int k) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)); }

// Computes the expected image in one pass, with OpenCV's default anchor and border. That default
// border is a special value that lets pixels outside the image change neither an erosion nor a
// dilation, and the project functions are held to the same rule.
cv::Mat stock(const cv::Mat& src, int operation, int k) {
    cv::Mat dst;
    cv::morphologyEx(src, dst, operation, element(k));
    return dst;
}

// Nombre de pixels différents (0 si identiques, tailles et types compris).
int differences(const cv::Mat& a, const cv::Mat& b) {
    // Must come before the element-wise comparison, which throws on mismatched sizes. Since
    // callers assert equality with 0, the -1 makes a wrong size or type fail like any other
    // difference.
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    const cv::Mat diff = a != b;
    // countNonZero accepts a single channel only, so the channels are laid out side by side first.
    // The count is therefore per channel value: a CV_8UC3 pixel that differs in all three channels
    // adds 3.
    return cv::countNonZero(diff.reshape(1));
}

// Tests draw a value by casting rng.uniform(0, 4), whose upper bound is excluded, so the four
// enumerators must stay numbered 0 to 3 and a fifth would need a wider draw.
enum class Contenu { Binaire, BinaireClairseme, Gris, GrisLisse };

// Image aléatoire : bruit binaire (dense ou clairsemé), gris uniforme, ou gris lissé (formes plus réalistes).
cv::Mat aleatoire(cv::RNG& rng, cv::Size taille, Contenu contenu) {
    cv::Mat img(taille, CV_8UC1);
    switch (contenu) {
        case Contenu::Binaire:
        case Contenu::BinaireClairseme: {
            rng.fill(img, cv::RNG::UNIFORM, 0, 256);
            // THRESH_BINARY keeps values strictly above the threshold. Out of 256 equally likely
            // values, 100 leaves 101 to 255 white, about 61 % of pixels, while 245 leaves 246 to
            // 255, about 4 %.
            const int seuil = contenu == Contenu::Binaire ? 100 : 245;
            cv::threshold(img, img, seuil, 255, cv::THRESH_BINARY);
            break;
        }
        case Contenu::Gris:
            rng.fill(img, cv::RNG::UNIFORM, 0, 256);
            break;
        case Contenu::GrisLisse:
            rng.fill(img, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(img, img, cv::Size(7, 7), 0);
            // Blurring uniform noise pulls the values towards the middle of the range. Equalising
            // spreads them out again, so minima and maxima still have contrast to work on.
            cv::equalizeHist(img, img);
            break;
    }
    return img;
}

// Pairs an OpenCV operation code with the project function that must reproduce it, so every test
// can loop over the same table.
struct Operation {
    std::string nom;
    int code;  // opération de morphologyEx
    std::function<cv::Mat(const cv::Mat&, int)> projet;
    bool k_pair;  // tailles paires aussi
};

const std::vector<Operation>& operations() {
    // The order matters: ImageLargeEnBandes picks entries by index, 0 for erosion, 2 for closing
    // and 4 for top-hat. Inserting an entry before them would silently change what that test
    // covers. The table is built on the first call and lives until the program ends, so references
    // to it stay valid.
    static const std::vector<Operation> ops = {
        {"erosion", cv::MORPH_ERODE, eroder_ellipse, true},
        {"dilatation", cv::MORPH_DILATE, dilater_ellipse, true},
        {"fermeture", cv::MORPH_CLOSE, fermer_ellipse, false},
        {"ouverture", cv::MORPH_OPEN, ouvrir_ellipse, false},
        {"tophat", cv::MORPH_TOPHAT, tophat_ellipse, false},
    };
    return ops;
}

// Returns void because ASSERT_EQ needs it. A mismatch leaves this function only, so the calling
// test goes on to its next case and one run can report several failures.
void comparer(const Operation& op, const cv::Mat& img, int k, const std::string& contexte) {
    const cv::Mat attendu = stock(img, op.code, k);
    const cv::Mat obtenu = op.projet(img, k);
    ASSERT_EQ(differences(obtenu, attendu), 0)
        << op.nom << " k=" << k << " taille=" << img.cols << "x" << img.rows << " " << contexte;
}

}  // namespace

// Chaque petite taille de noyau, impaire et paire, sur des images dont certaines
// sont plus petites que le noyau.
TEST(Morphologie, PetitsNoyauxToutesTailles) {
    // The fixed seed repeats the same draws at each run. All cases share one generator, so adding
    // an operation or a size changes the images of the cases that follow it.
    cv::RNG rng(1234);
    for (int k = 1; k <= 24; ++k) {
        for (const Operation& op : operations()) {
            // The composed operations run with odd sizes only. The skip happens before any draw,
            // so a skipped case uses up no random numbers.
            if (k % 2 == 0 && !op.k_pair) continue;
            for (int essai = 0; essai < 3; ++essai) {
                const cv::Size taille(rng.uniform(1, 40), rng.uniform(1, 40));
                const auto contenu = static_cast<Contenu>(rng.uniform(0, 4));
                comparer(op, aleatoire(rng, taille, contenu), k, "contenu " + std::to_string(int(contenu)));
            }
        }
    }
}

// Tailles tirées dans 25…151 (les extrêmes toujours inclus), images de formes aléatoires.
TEST(Morphologie, GrandsNoyauxTailleAleatoire) {
    cv::RNG rng(98765);
    std::vector<int> tailles = {25, 26, 50, 51, 100, 101, 150, 151};
    // The upper bound is excluded, so this yields 25 to 151.
    for (int i = 0; i < 10; ++i) tailles.push_back(rng.uniform(25, 152));
    for (const int k : tailles) {
        for (const Operation& op : operations()) {
            if (k % 2 == 0 && !op.k_pair) continue;
            // Each side runs from 1 to 2k + 39, for instance up to 89 for k = 25 and 341 for k =
            // 151. Images thus range from smaller than the kernel to more than twice its size.
            const cv::Size taille(rng.uniform(1, 2 * k + 40), rng.uniform(1, 2 * k + 40));
            const auto contenu = static_cast<Contenu>(rng.uniform(0, 4));
            comparer(op, aleatoire(rng, taille, contenu), k, "contenu " + std::to_string(int(contenu)));
        }
    }
}

// Lignes et colonnes uniques, images pleines et vides : la bordure ne doit rien apporter.
TEST(Morphologie, BordsEtImagesDegenerees) {
    // cv::Size takes width then height: {1, 57} is a single column, {57, 1} a single row, and
    // {151, 1} a row exactly as wide as the largest kernel used below.
    const std::vector<cv::Size> tailles = {{1, 1}, {1, 57}, {57, 1}, {2, 3}, {151, 1}, {3, 200}};
    for (const cv::Size& taille : tailles) {
        for (const int valeur : {0, 255, 77}) {
            // On a uniform image erosion, dilation, closing and opening give the value back and
            // top-hat gives 0, so any contribution from the border shows up at once. 77 adds a
            // case that is not a 0/255 mask.
            const cv::Mat img(taille, CV_8UC1, cv::Scalar(valeur));
            for (const int k : {1, 2, 3, 8, 51, 151}) {
                for (const Operation& op : operations()) {
                    if (k % 2 == 0 && !op.k_pair) continue;
                    comparer(op, img, k, "valeur " + std::to_string(valeur));
                }
            }
        }
    }
    // Un seul pixel allumé près de chaque coin, puis un seul éteint.
    for (const int fond : {0, 255}) {
        cv::Mat img(90, 130, CV_8UC1, cv::Scalar(fond));
        for (const cv::Point p : {cv::Point(0, 0), cv::Point(129, 0), cv::Point(3, 89), cv::Point(128, 88)}) {
            // The four points accumulate in the same image before any comparison. They lie on a
            // corner, on an edge, or one pixel away from both edges, as (128, 88) does in this 130
            // by 90 image.
            img.at<uchar>(p) = static_cast<uchar>(255 - fond);
        }
        // 150 and 151 exceed both image dimensions, so the kernel overhangs the image at every
        // position.
        for (const int k : {4, 31, 150, 151}) {
            for (const Operation& op : operations()) {
                if (k % 2 == 0 && !op.k_pair) continue;
                comparer(op, img, k, "fond " + std::to_string(fond));
            }
        }
    }
}

// Une image plus large qu'une bande de travail et assez haute pour faire tourner l'anneau.
TEST(Morphologie, ImageLargeEnBandes) {
    synthese::OptionsTissu o;
    o.largeur = 1100;
    o.hauteur = 420;
    o.filaments = 20;
    cv::Mat gris;
    cv::cvtColor(synthese::image_tissu(o), gris, cv::COLOR_BGR2GRAY);
    cv::Mat masque;
    cv::threshold(gris, masque, 8, 255, cv::THRESH_BINARY);
    // No parity check is needed here because 151 and 101 are odd. The even size is tried
    // separately below, on erosion, which accepts it.
    for (const Operation& op : operations()) {
        comparer(op, masque, 151, "masque du tissu");
        comparer(op, gris, 101, "gris");
    }
    comparer(operations()[0], masque, 150, "masque du tissu");
    // Le découpage en bandes suit le nombre de threads.
    const int threads = cv::getNumThreads();
    // The same images must give the same bytes whatever the thread count, so a result that
    // depended on where the work is split would differ from the oracle for at least one n.
    for (const int n : {1, 3, 7}) {
        cv::setNumThreads(n);
        comparer(operations()[4], gris, 51, "gris, threads " + std::to_string(n));
        comparer(operations()[2], masque, 25, "masque, threads " + std::to_string(n));
    }
    // The thread count is global to OpenCV, so it is put back for the tests that follow. A failed
    // comparison does not skip this line, since it returns from comparer only.
    cv::setNumThreads(threads);
}

// Masques 0/255 (chemin binaire) : formes pleines à longues plages, tueurs près des
// bords de bande et d'image, tailles d'image changeantes d'un appel à l'autre (les
// images intermédiaires gardées entre appels), et un seul pixel non binaire qui
// doit renvoyer au chemin général.
TEST(Morphologie, MasquesBinaires) {
    const cv::Mat filaments = synthese::masque_filaments(620, 300, 30, 3);
    // 513 columns and 257 rows put the last column and row at indices 512 and 256, one past a
    // multiple of 256. The second rectangle reaches both, since its corners are inclusive.
    cv::Mat formes(257, 513, CV_8UC1, cv::Scalar(0));
    cv::circle(formes, {256, 128}, 90, cv::Scalar(255), cv::FILLED);
    cv::rectangle(formes, {0, 0}, {255, 40}, cv::Scalar(255), cv::FILLED);
    cv::rectangle(formes, {300, 200}, {512, 256}, cv::Scalar(255), cv::FILLED);
    // A black line one pixel wide cuts the disc from top to bottom just right of its centre, so a
    // long white run is broken by a single column.
    cv::line(formes, {257, 0}, {257, 256}, cv::Scalar(0), 1);
    // clone is needed because a plain cv::Mat copy shares its pixels, and the edit below would
    // also change formes.
    cv::Mat presque = formes.clone();
    // Row 100, column 300 lies inside the disc (44 across and 28 up from the centre, radius 90),
    // so it was 255. Treating 254 as white would lose a level that erosion must spread to its
    // neighbours.
    presque.at<uchar>(100, 300) = 254;
    cv::Mat inverse;
    cv::bitwise_not(formes, inverse);
    cv::RNG rng(42);
    for (const int k : {2, 5, 25, 50, 51, 76, 101, 150, 151}) {
        for (const Operation& op : operations()) {
            if (k % 2 == 0 && !op.k_pair) continue;
            comparer(op, filaments, k, "filaments");
            comparer(op, formes, k, "formes");
            comparer(op, inverse, k, "formes inversées");
            comparer(op, presque, k, "presque binaire");
            comparer(op, aleatoire(rng, {rng.uniform(1, 600), rng.uniform(1, 300)}, Contenu::BinaireClairseme), k,
                     "clairsemé");
        }
    }
}

// Boucles AVX2 et AVX-512 (celles que ce processeur exécute) contre une boucle
// scalaire : longueurs autour des largeurs de registre, fins de ligne partielles,
// aucun segment, soustraction saturée.
TEST(Morphologie, BouclesVectoriellesCommeLaReference) {
    struct Variante {
        const char* nom;
        const BouclesGris* boucles;
    };
    // Une variante n'est demandée que si le processeur l'exécute.
    std::vector<Variante> variantes;
    // The loop table is requested only after the processor check, and the pointer may still be
    // null, which the loop below handles.
    if (cv::checkHardwareSupport(CV_CPU_AVX2)) variantes.push_back({"avx2", boucles_avx2()});
    if (cv::checkHardwareSupport(CV_CPU_AVX_512F) && cv::checkHardwareSupport(CV_CPU_AVX_512BW)) {
        variantes.push_back({"avx512", boucles_avx512()});
    }
    cv::RNG rng(2024);
    int essayees = 0;
    for (const Variante& v : variantes) {
        if (v.boucles == nullptr) continue;
        // Counts the variants really exercised, so that a run where none was available is reported
        // as skipped instead of passed.
        ++essayees;
        // Most lengths sit just below, on and just above multiples of 16, 32 and 64 bytes. 1037 is
        // 16 × 64 + 13, a long run followed by a partial tail.
        for (const int n : {1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 300, 1037}) {
            for (const int m : {0, 1, 7, 51}) {
                // Rows 0 to m - 1 feed a, rows m to 2m - 1 feed b, and the last one is s. The
                // extra byte in each row leaves room for the shifted start used below.
                std::vector<std::vector<uchar>> lignes(2 * m + 1, std::vector<uchar>(n + 1));
                // The cv::Mat is only a header over the vector's storage, so the fill writes
                // straight into the row.
                for (auto& l : lignes) rng.fill(cv::Mat(1, n + 1, CV_8UC1, l.data()), cv::RNG::UNIFORM, 0, 256);
                std::vector<const uchar*> a, b;
                for (int i = 0; i < m; ++i) {
                    // Starting at offset 0 or 1 gives the loops differently aligned addresses.
                    // With offset 1 the last byte read is index n, still inside the row.
                    a.push_back(lignes[i].data() + rng.uniform(0, 2));
                    b.push_back(lignes[m + i].data());
                }
                const uchar* s = lignes[2 * m].data();
                for (const bool erosion : {true, false}) {
                    const auto f = [erosion](uchar x, uchar y) { return erosion ? std::min(x, y) : std::max(x, y); };
                    for (const bool avec_s : {false, true}) {
                        std::vector<uchar> attendu(n), obtenu(n + 1, 7);
                        for (int x = 0; x < n; ++x) {
                            // 255 is neutral for a minimum and 0 for a maximum. With m = 0 this
                            // start value is itself the expected result.
                            uchar r = erosion ? 255 : 0;
                            for (int i = 0; i < m; ++i) r = f(r, f(a[i][x], b[i][x]));
                            // The difference is computed as int and then clamped at 0: s = 90 and
                            // r = 40 give 50, while s = 40 and r = 90 give 0 rather than wrapping
                            // to 206.
                            attendu[x] = avec_s ? static_cast<uchar>(std::max(0, s[x] - r)) : r;
                        }
                        (erosion ? v.boucles->accumuler_min : v.boucles->accumuler_max)(
                            obtenu.data(), a.data(), b.data(), m, n, avec_s ? s : nullptr);
                        ASSERT_TRUE(std::equal(attendu.begin(), attendu.end(), obtenu.begin()))
                            << v.nom << " accumuler n=" << n << " m=" << m << " erosion=" << erosion;
                        // Byte n was preset to 7 and lies just past the requested length, so a
                        // full-register store on a partial tail would overwrite it.
                        ASSERT_EQ(obtenu[n], 7) << v.nom << " écrit après la fin, n=" << n;
                    }
                    // combiner takes one row from each side, and a[0] and b[0] do not exist when m
                    // is 0.
                    if (m == 0) continue;
                    std::vector<uchar> obtenu(n + 1, 7);
                    (erosion ? v.boucles->combiner_min : v.boucles->combiner_max)(obtenu.data(), a[0], b[0], n);
                    for (int x = 0; x < n; ++x) ASSERT_EQ(obtenu[x], f(a[0][x], b[0][x])) << v.nom << " combiner";
                    ASSERT_EQ(obtenu[n], 7);
                }
            }
        }
    }
    if (essayees == 0) GTEST_SKIP() << "ni AVX2 ni AVX-512 sur ce processeur";
}

// Optimisations d'OpenCV coupées : la boucle générique, bandes et fins de ligne comprises.
TEST(Morphologie, BoucleGeneriqueSansOptimisations) {
    // Its destructor switches the optimisations back on however the test exits. The setting is
    // global, so without this the later tests would run without them too.
    struct Remise {
        ~Remise() { cv::setUseOptimized(true); }
    } remise;
    cv::setUseOptimized(false);
    cv::RNG rng(11);
    for (const int k : {3, 24, 51, 150}) {
        for (const Operation& op : operations()) {
            if (k % 2 == 0 && !op.k_pair) continue;
            const cv::Size taille(rng.uniform(1, 1300), rng.uniform(1, 2 * k + 20));
            comparer(op, aleatoire(rng, taille, Contenu::GrisLisse), k, "générique");
        }
    }
}

// Three-channel input checks that these functions also match OpenCV outside single-channel images.
// EXPECT_EQ lets the closing be checked even if the erosion differs.
TEST(Morphologie, AutresTypesConfiesAOpenCV) {
    cv::RNG rng(5);
    cv::Mat img(30, 40, CV_8UC3);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    EXPECT_EQ(differences(eroder_ellipse(img, 7), stock(img, cv::MORPH_ERODE, 7)), 0);
    EXPECT_EQ(differences(fermer_ellipse(img, 5), stock(img, cv::MORPH_CLOSE, 5)), 0);
}

// ---------------------------------------------------------------- amincissement

namespace {

cv::Mat amincir_stock(const cv::Mat& masque) {
    cv::Mat dst;
    cv::ximgproc::thinning(masque, dst, cv::ximgproc::THINNING_ZHANGSUEN);
    return dst;
}

// Same contract as comparer: a mismatch, including one of size or type, ends this call only and
// the test moves on to its next mask.
void comparer_amincissement(const cv::Mat& masque, const std::string& contexte) {
    ASSERT_EQ(differences(amincir_zhang_suen(masque), amincir_stock(masque)), 0)
        << contexte << " taille=" << masque.cols << "x" << masque.rows;
}

}  // namespace

TEST(Amincissement, FormesAleatoires) {
    cv::RNG rng(777);
    for (int essai = 0; essai < 40; ++essai) {
        const cv::Size taille(rng.uniform(1, 90), rng.uniform(1, 90));
        // Parity picks the density and divisibility by 3 picks the closing, so six consecutive
        // trials cover every mix: 0 is sparse and closed, 1 dense, 2 sparse, 3 dense and closed.
        cv::Mat masque = aleatoire(rng, taille, essai % 2 ? Contenu::Binaire : Contenu::BinaireClairseme);
        // Des blocs épais (fermeture) comme des bruits fins.
        if (essai % 3 == 0) masque = stock(masque, cv::MORPH_CLOSE, rng.uniform(2, 9));
        comparer_amincissement(masque, "essai " + std::to_string(essai));
    }
}

TEST(Amincissement, FilamentsPleinsEtBords) {
    comparer_amincissement(synthese::masque_filaments(640, 480, 40, 3), "filaments");
    comparer_amincissement(cv::Mat(50, 70, CV_8UC1, cv::Scalar(255)), "plein");
    // The smallest shape with an interior: only the centre pixel has all eight neighbours. In the
    // two-row mask that follows, every pixel touches the border.
    comparer_amincissement(cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)), "3x3 plein");
    comparer_amincissement(cv::Mat(2, 40, CV_8UC1, cv::Scalar(255)), "deux lignes");
    // With 120 rows and a radius of 70 around row 60, the disc is clipped at top and bottom but
    // fits in width, from column 10 to 150.
    cv::Mat disque(120, 160, CV_8UC1, cv::Scalar(0));
    cv::circle(disque, {80, 60}, 70, cv::Scalar(255), cv::FILLED);  // déborde de l'image
    comparer_amincissement(disque, "disque coupé par le bord");
}

// Entrée non binaire : comme l'oracle, 128 et plus comptent comme objet.
TEST(Amincissement, EntreeGrise) {
    cv::RNG rng(31);
    // Equalised grey values fall on both sides of 128, so the object/background decision is
    // exercised along with the thinning.
    cv::Mat gris = aleatoire(rng, {80, 60}, Contenu::GrisLisse);
    comparer_amincissement(gris, "gris");
}
