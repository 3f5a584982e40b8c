// Images de microscope lues comme leur fichier les décrit : profondeur de la caméra sous
// 16 bits, canaux composés en bleu-vert-rouge, taille du pixel (TIFF, ImageJ, OME, PNG,
// JPEG) ; ce qui est invraisemblable est ignoré, cinq canaux sont refusés.
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include "moteur/images.h"
#include "moteur/metadonnees_image.h"
#include "outils_essais.h"

using namespace dalvexor;
namespace fs = std::filesystem;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// TIFF 8 bits gris écrit par libtiff avec les étiquettes de résolution données.
void ecrire_tiff_resolution(const fs::path& chemin, double x, double y, std::uint16_t unite) {
    TIFF* tiff = TIFFOpen(chemin.string().c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    constexpr std::uint32_t L = 64, H = 48;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, L);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unite);
    std::vector<unsigned char> ligne(L);
    for (std::uint32_t r = 0; r < H; ++r) {
        for (std::uint32_t c = 0; c < L; ++c) ligne[c] = static_cast<unsigned char>((r * 5 + c * 3) % 256);
        ASSERT_EQ(TIFFWriteScanline(tiff, ligne.data(), r, 0), 1);
    }
    TIFFClose(tiff);
}

class ImagesMicroscope : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device alea;
        dossier_ = new fs::path(fs::temp_directory_path() / ("dalvexor_microscope_" + std::to_string(alea())));
        fs::create_directories(*dossier_);
        const std::string echec = essais::ecrire_images_microscope(*dossier_);
        ASSERT_TRUE(echec.empty()) << echec;
        ecrire_tiff_resolution(*dossier_ / "res_cm.tif", 30000, 30000, RESUNIT_CENTIMETER);
        ecrire_tiff_resolution(*dossier_ / "res_pouce.tif", 50800, 50800, RESUNIT_INCH);
        ecrire_tiff_resolution(*dossier_ / "res_72.tif", 72, 72, RESUNIT_INCH);
        ecrire_tiff_resolution(*dossier_ / "res_96.tif", 96, 96, RESUNIT_INCH);
        ecrire_tiff_resolution(*dossier_ / "res_96_cm.tif", 37.795, 37.795, RESUNIT_CENTIMETER);
        ecrire_tiff_resolution(*dossier_ / "res_non_carre.tif", 30000, 20000, RESUNIT_CENTIMETER);
        ecrire_tiff_resolution(*dossier_ / "res_zero.tif", 0, 0, RESUNIT_CENTIMETER);
        ecrire_tiff_resolution(*dossier_ / "res_absurde.tif", 1e-6, 1e-6, RESUNIT_CENTIMETER);
        ecrire_tiff_resolution(*dossier_ / "res_sans_unite.tif", 30000, 30000, RESUNIT_NONE);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dossier_, ec);
        delete dossier_;
    }
    static fs::path chemin(const std::string& nom) { return *dossier_ / nom; }
    static inline fs::path* dossier_ = nullptr;
};

}  // namespace

// Ce que la lecture fait de chaque fichier : profondeur, canaux, taille du pixel, ou refus.
TEST_F(ImagesMicroscope, CeQueChaqueFichierDit) {
    struct Cas {
        const char* fichier;
        const char* refus;  // extrait du message, ou nullptr
        int profondeur, bits, canaux;
        Correspondance correspondance;
        double taille_um;    // 0 : aucune
        const char* source;  // pour une taille lue
    };
    const Cas cas[] = {
        {"ome_12bits_2canaux.ome.tif", nullptr, 16, 12, 2, {1, 2, 0}, 0.5, "OME-XML"},
        {"ome_couleurs_3canaux.ome.tif", nullptr, 8, 8, 3, {3, 1, 2}, 0.65, "OME-XML"},
        {"ome_5canaux.ome.tif", "compte 5 canaux", 0, 0, 0, {}, 0, nullptr},
        {"ome_non_carre.ome.tif", nullptr, 16, 12, 0, {0, 0, 0}, 0, nullptr},
        {"ome_casse.ome.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"imagej_12bits_2canaux.tif", nullptr, 16, 12, 2, {1, 2, 0}, 0.325, "ImageJ"},
        {"imagej_luts_2canaux.tif", nullptr, 8, 8, 2, {2, 1, 0}, 0, nullptr},  // tables verte puis bleue
        {"imagej_luts_4canaux_gb.tif", nullptr, 8, 8, 4, {2, 4, 1}, 0, nullptr},  // rouge, bleue, grise, verte
        {"imagej_micro_echappe.tif", nullptr, 8, 8, 0, {0, 0, 0}, 2.0, "ImageJ"},
        {"imagej_nm.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0.08, "ImageJ"},
        {"imagej_ment.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0.5, "ImageJ"},  // trois canaux annoncés, une page
        {"planaire_14bits_3canaux.tif", nullptr, 16, 14, 3, {1, 2, 3}, 0, nullptr},
        {"tuiles_planaire_14bits_3canaux.tif", nullptr, 16, 14, 3, {1, 2, 3}, 0, nullptr},
        {"entrelace_2canaux.tif", nullptr, 8, 8, 2, {1, 2, 0}, 0, nullptr},
        {"tuiles_entrelace_2canaux.tif", nullptr, 8, 8, 2, {1, 2, 0}, 0, nullptr},
        {"pages_4canaux.tif", nullptr, 8, 8, 4, {1, 2, 3}, 0, nullptr},
        {"pages_5canaux.tif", "compte 5 canaux", 0, 0, 0, {}, 0, nullptr},
        {"gris_16bits_plein.tif", nullptr, 16, 16, 0, {0, 0, 0}, 0, nullptr},
        {"gris_12bits.png", nullptr, 16, 12, 0, {0, 0, 0}, 0, nullptr},
        {"phys_metre.png", nullptr, 8, 8, 0, {0, 0, 0}, 0.5, "PNG (pHYs)"},
        {"phys_72ppp.png", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"jfif_cm.jpg", nullptr, 8, 8, 0, {0, 0, 0}, 0.5, "JPEG (JFIF)"},
        {"jfif_pouce.jpg", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_cm.tif", nullptr, 8, 8, 0, {0, 0, 0}, 1.0 / 3.0, "TIFF"},
        {"res_pouce.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0.5, "TIFF"},
        {"res_72.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_96.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_96_cm.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_non_carre.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_zero.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_absurde.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
        {"res_sans_unite.tif", nullptr, 8, 8, 0, {0, 0, 0}, 0, nullptr},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.fichier);
        if (c.refus != nullptr) {
            try {
                charger_image(chemin(c.fichier));
                ADD_FAILURE() << "acceptée";
            } catch (const ErreurImage& e) {
                EXPECT_NE(e.message().find(c.refus), std::string::npos) << e.message();
            }
            continue;
        }
        const ImageChargee lue = charger_image(chemin(c.fichier));
        EXPECT_EQ(lue.image.type(), CV_8UC3);
        EXPECT_EQ(lue.infos.profondeur, c.profondeur);
        EXPECT_EQ(lue.infos.bits_utiles, c.bits);
        EXPECT_EQ(lue.infos.canaux, c.canaux);
        EXPECT_EQ(lue.infos.correspondance, c.correspondance);
        EXPECT_EQ(lue.infos.plans.size(), static_cast<std::size_t>(c.canaux));
        if (c.taille_um == 0) {
            EXPECT_FALSE(lue.infos.taille_pixel);
        } else {
            ASSERT_TRUE(lue.infos.taille_pixel);
            EXPECT_NEAR(lue.infos.taille_pixel->um, c.taille_um, c.taille_um * 1e-5);
            EXPECT_EQ(lue.infos.taille_pixel->source, c.source);
        }
    }
}

// 12 bits utiles : v >> 4 ; canal 1 en bleu, canal 2 en vert, rouge vide ; un autre choix
// de canaux recompose sans relire.
TEST_F(ImagesMicroscope, DouzeBitsPerdentLeursQuatreBitsBas) {
    const ImageChargee ome = charger_image(chemin("ome_12bits_2canaux.ome.tif"));
    // Dans le disque et sur un trait (x % 12 < 3) : tissu 3276, marquage 3685.
    EXPECT_EQ(ome.image.at<cv::Vec3b>(48, 60), cv::Vec3b(3276 >> 4, 3685 >> 4, 0));
    // Hors d'un trait : marquage 81 (2 % de 4095).
    EXPECT_EQ(ome.image.at<cv::Vec3b>(48, 64), cv::Vec3b(3276 >> 4, 81 >> 4, 0));
    EXPECT_EQ(message_profondeur(ome.infos), "Image 12 bits ramenée sur 8 bits");
    EXPECT_TRUE(ome.infos.bits_du_fichier);  // SignificantBits
    EXPECT_EQ(decrire_lecture(ome.infos),
              "16 bits (12 utiles, dits par le fichier) ramenés sur 8 ; 2 canaux : canal 1 → bleu, canal 2 "
              "→ vert");
    EXPECT_EQ(composer_canaux(ome.infos.plans, {2, 1, 0}).at<cv::Vec3b>(48, 60), cv::Vec3b(230, 204, 0));

    const ImageChargee inversee = charger_image(chemin("ome_12bits_2canaux.ome.tif"), OptionsLecture{{{2, 0, 1}}});
    EXPECT_EQ(inversee.image.at<cv::Vec3b>(48, 60), cv::Vec3b(3685 >> 4, 0, 3276 >> 4));
    // Une correspondance impossible pour deux canaux est ignorée.
    const ImageChargee ignoree = charger_image(chemin("ome_12bits_2canaux.ome.tif"), OptionsLecture{{{4, 1, 0}}});
    EXPECT_EQ(ignoree.infos.correspondance, (Correspondance{1, 2, 0}));

    // Un PNG 16 bits de caméra 12 bits suit la même règle.
    const ImageChargee png = charger_image(chemin("gris_12bits.png"));
    EXPECT_EQ(png.image.at<cv::Vec3b>(48, 60), cv::Vec3b(3276 >> 4, 3276 >> 4, 3276 >> 4));
    EXPECT_FALSE(png.infos.bits_du_fichier);
}

// Une image en tuiles (qui débordent à droite et en bas) donne les mêmes plans que la même
// image en bandes.
TEST_F(ImagesMicroscope, TuilesCommeBandes) {
    for (const auto& [tuiles, bandes] : {std::pair{"tuiles_planaire_14bits_3canaux.tif", "planaire_14bits_3canaux.tif"},
                                         std::pair{"tuiles_entrelace_2canaux.tif", "entrelace_2canaux.tif"}}) {
        SCOPED_TRACE(tuiles);
        const ImageChargee t = charger_image(chemin(tuiles)), b = charger_image(chemin(bandes));
        ASSERT_EQ(t.infos.plans.size(), b.infos.plans.size());
        for (std::size_t i = 0; i < t.infos.plans.size(); ++i) {
            ASSERT_EQ(t.infos.plans[i].size(), b.infos.plans[i].size());
            EXPECT_EQ(cv::norm(t.infos.plans[i], b.infos.plans[i], cv::NORM_INF), 0.0) << "canal " << i + 1;
        }
        EXPECT_EQ(cv::norm(t.image, b.image, cv::NORM_INF), 0.0);
    }
}

// Une page de plus de quatre échantillons par pixel ne donne aucun plan (sa ligne seule
// pourrait peser des gigaoctets) ; quatre se lisent.
TEST_F(ImagesMicroscope, PlanDUnePageAuxEchantillonsTropNombreux) {
    constexpr std::uint32_t L = 16, H = 8;
    for (const std::uint16_t echantillons : {std::uint16_t{4}, std::uint16_t{5}}) {
        SCOPED_TRACE(echantillons);
        const fs::path fichier = chemin("echantillons_" + std::to_string(echantillons) + ".tif");
        TIFF* tiff = TIFFOpen(fichier.string().c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, L);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, echantillons);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const std::vector<std::uint16_t> extra(echantillons - 1u, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
        std::vector<unsigned char> ligne(L * echantillons);
        for (std::size_t i = 0; i < ligne.size(); ++i) ligne[i] = static_cast<unsigned char>(i % echantillons * 40);
        for (std::uint32_t r = 0; r < H; ++r) ASSERT_EQ(TIFFWriteScanline(tiff, ligne.data(), r, 0), 1);
        TIFFClose(tiff);
        const std::string contenu = essais::lire_fichier(fichier);
        const std::span<const unsigned char> octets(reinterpret_cast<const unsigned char*>(contenu.data()),
                                                    contenu.size());
        const cv::Mat dernier = lire_plan_tiff(octets, 0, echantillons - 1, L, H);
        if (echantillons > CANAUX_MAX) {
            EXPECT_TRUE(dernier.empty());
        } else {
            ASSERT_EQ(dernier.size(), cv::Size(L, H));
            EXPECT_EQ(dernier.at<unsigned char>(3, 5), (echantillons - 1) * 40);
        }
    }
}

// Un 16 bits pleine échelle garde exactement la conversion d'OpenCV ; un 8 bits ne change pas.
TEST_F(ImagesMicroscope, SeizeBitsPleineEchelleEtHuitBitsInchanges) {
    for (const char* nom : {"gris_16bits_plein.tif", "res_cm.tif", "phys_metre.png", "jfif_cm.jpg"}) {
        SCOPED_TRACE(nom);
        const cv::Mat attendue = cv::imread(chemin(nom).string(), cv::IMREAD_COLOR);
        const cv::Mat lue = charger_image(chemin(nom)).image;
        ASSERT_EQ(lue.size(), attendue.size());
        EXPECT_EQ(cv::norm(lue, attendue, cv::NORM_INF), 0.0);
    }
}

// Une image qui arrive noire ou uniforme est signalée au lieu de donner 0 % en silence.
TEST_F(ImagesMicroscope, ImageNoireOuUniformeSignalee) {
    struct Cas {
        const char* nom;
        cv::Mat image;
        const char* attendu;  // nullptr : aucun avertissement
    };
    cv::Mat degrade(32, 32, CV_8UC3);
    for (int y = 0; y < 32; ++y) degrade.row(y).setTo(cv::Scalar::all(y * 8));
    cv::Mat seize(32, 32, CV_16UC1, cv::Scalar(40000));
    seize(cv::Rect(0, 0, 16, 32)).setTo(cv::Scalar(20000));
    const Cas cas[] = {
        {"noire.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(3, 2, 1)), "presque noire (valeurs de 1 à 3 sur 255)"},
        {"uniforme.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(128)), "uniforme (valeurs de 128 à 128"},
        {"degrade.png", degrade, nullptr},
        {"seize.png", seize, nullptr},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        ASSERT_TRUE(cv::imwrite(chemin(c.nom).string(), c.image));
        const ImageChargee lue = charger_image(chemin(c.nom));
        EXPECT_TRUE(lue.avertissements.empty());  // la taille seule fait les avertissements
        if (c.attendu == nullptr) {
            EXPECT_FALSE(lue.infos.alerte_contenu);
        } else {
            ASSERT_TRUE(lue.infos.alerte_contenu);
            EXPECT_NE(lue.infos.alerte_contenu->find(c.attendu), std::string::npos) << *lue.infos.alerte_contenu;
        }
    }
}

// Règles d'une taille de pixel : finie, positive, carrée à 1 %, dans les bornes ; 72 et 96 ppp
// ne sont pas des échelles.
TEST(TaillePixel, ValeursAccepteesEtIgnorees) {
    const struct {
        double x, y;
        bool acceptee;
    } cas[] = {
        {0.325, 0.325, true}, {0.5, 0.504, true},  {0.5, 0.506, false}, {0, 0, false},
        {-1, -1, false},      {INF, INF, false},   {NaN, NaN, false},   {1e-5, 1e-5, false},
        {2e4, 2e4, false},    {1e-4, 1e-4, true},  {1e4, 1e4, true},
    };
    for (const auto& c : cas) EXPECT_EQ(taille_pixel_valide(c.x, c.y, "essai").has_value(), c.acceptee) << c.x;
    for (double ppp : {72.0, 96.0, 72.009, 2834.6 * 0.0254}) EXPECT_TRUE(densite_ecran(ppp)) << ppp;
    for (double ppp : {300.0, 50800.0, 100.0}) EXPECT_FALSE(densite_ecran(ppp)) << ppp;
    for (const char* u : {"micron", "µm", "\\u00B5m", "um", "UM"}) EXPECT_EQ(micrometres_par_unite(u), 1.0) << u;
    EXPECT_EQ(micrometres_par_unite("nm"), 1e-3);
    EXPECT_EQ(micrometres_par_unite("pixel"), std::nullopt);
}

// OME-XML : tailles et unités, ordre des dimensions, couleurs ; un document mal formé est ignoré.
TEST(DescriptionOme, LectureDefensive) {
    const auto d = lire_ome_xml(
        R"(<?xml version="1.0"?><OME><Image><Pixels DimensionOrder="XYZCT" SizeC="3" SizeZ="4" SizeT="1" )"
        R"(PhysicalSizeX="0.2" PhysicalSizeXUnit="mm" PhysicalSizeY="200" SignificantBits="12">)"
        R"(<Channel Color="65535"/><Channel Color="-16776961"/><Channel/></Pixels></Image></OME>)");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->taille_c, 3);
    EXPECT_EQ(d->page_du_canal(2), 8);  // Z avant C : 4 pages par canal
    EXPECT_EQ(d->taille_x_um, 200.0);
    EXPECT_EQ(d->taille_y_um, 200.0);  // µm par défaut
    EXPECT_EQ(d->bits_significatifs, 12);
    ASSERT_EQ(d->couleurs.size(), 3u);
    EXPECT_EQ(correspondance_des_couleurs(d->couleurs), (Correspondance{1, 0, 2}));

    for (const char* mauvais : {"<OME><Image><Pixels SizeC=\"2\"", "<OME><Image><Pixels SizeC='2'></Image></OME>",
                                "pas du XML", "<OME></OME>"})
        EXPECT_FALSE(lire_ome_xml(mauvais)) << mauvais;
    // Deux canaux de la même couleur, ou des couleurs mêlées : la correspondance par défaut reste.
    EXPECT_FALSE(correspondance_des_couleurs({65535u, 65535u}));
    EXPECT_FALSE(correspondance_des_couleurs({0xFFFF00FFu, 65535u}));
}

// Tables de couleurs d'ImageJ : les deux ordres d'octets, les tables qui ne sont pas de
// couleur pure, et les métadonnées abîmées, qui ne donnent rien plutôt qu'une lecture hors
// du tampon.
TEST(TablesImageJ, CouleursLuesEtMetadonneesAbimees) {
    // En-tête « IJIJ », un type « info » (un bloc), un type « luts » (n blocs), puis les blocs.
    const auto ecrire = [](bool grand, const std::vector<std::array<unsigned char, 3>>& tables, std::size_t entrees) {
        std::vector<unsigned char> d;
        const auto entier = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) d.push_back(static_cast<unsigned char>(v >> (grand ? 24 - 8 * i : 8 * i)));
        };
        entier(0x494A494A);
        entier(0x696E666F);  // « info »
        entier(1);
        entier(0x6C757473);  // « luts »
        entier(static_cast<std::uint32_t>(tables.size()));
        std::vector<std::uint32_t> longueurs{static_cast<std::uint32_t>(d.size()), 6};
        d.insert(d.end(), {'a', 0, 'b', 0, 'c', 0});
        for (const auto& couleur : tables) {
            for (unsigned char composante : couleur)
                for (std::size_t e = 0; e < entrees; ++e)
                    d.push_back(static_cast<unsigned char>(composante * e / (entrees - 1)));
            longueurs.push_back(static_cast<std::uint32_t>(3 * entrees));
        }
        return std::pair{d, longueurs};
    };
    using Couleurs = std::vector<std::optional<std::uint32_t>>;
    const std::vector<std::array<unsigned char, 3>> tables{{0, 255, 0}, {255, 0, 255}, {0, 0, 200}};
    const Couleurs attendues{0x00FF00FFu, 0xFF00FFFFu, 0x0000C8FFu};
    for (bool grand : {false, true}) {
        SCOPED_TRACE(grand ? "grand-boutiste" : "petit-boutiste");
        const auto [d, l] = ecrire(grand, tables, 256);
        EXPECT_EQ(couleurs_luts_imagej(d, l, grand), attendues);
        EXPECT_EQ(correspondance_des_couleurs(couleurs_luts_imagej(d, l, grand)), (Correspondance{3, 1, 0}));
        EXPECT_TRUE(couleurs_luts_imagej(d, l, !grand).empty());  // l'autre ordre : pas d'en-tête « IJIJ »
    }
    const auto [d, l] = ecrire(false, tables, 256);
    const struct {
        const char* cas;
        std::vector<unsigned char> donnees;
        std::vector<std::uint32_t> longueurs;
    } abimees[] = {
        {"sans longueurs", d, {}},
        {"en-tête plus long que les données", d, {static_cast<std::uint32_t>(d.size() + 1)}},
        {"en-tête trop court", d, {8}},
        {"en-tête de travers", d, {l[0] + 3}},
        {"dernier bloc coupé", std::vector<unsigned char>(d.begin(), d.end() - 1), l},
        {"un bloc de moins que les types n'en comptent", d, std::vector<std::uint32_t>(l.begin(), l.end() - 1)},
        {"bloc démesuré", d, {l[0], 6, 0xFFFFFFFFu, 768, 768}},
    };
    for (const auto& a : abimees) EXPECT_TRUE(couleurs_luts_imagej(a.donnees, a.longueurs, false).empty()) << a.cas;
    // Une table dont la taille n'est pas un multiple de trois ne dit pas de couleur, mais garde
    // son rang.
    auto [d2, l2] = ecrire(false, tables, 256);
    l2[4] = 767;
    EXPECT_EQ(couleurs_luts_imagej(d2, l2, false), (Couleurs{0x00FF00FFu, 0xFF00FFFFu, std::nullopt}));
}
