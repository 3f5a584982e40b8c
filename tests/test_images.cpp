// Chargement et validation des images : limites de taille lues dans des en-têtes
// PNG fabriqués (sans pixels réels), extensions, fichiers vides ou corrompus,
// profondeurs et canaux, masques d'archive, mémoire épuisée au décodage.
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <QTemporaryDir>

#include "moteur/images.h"

using namespace dalvexor;
namespace fs = std::filesystem;

namespace {

using Octets = std::vector<unsigned char>;

// PNG stores integers most significant byte first, so the shifts run 24, 16, 8, 0: the value 20
// becomes 00 00 00 14. The counter must stay signed, since the loop ends when it reaches -8.
void ajouter_u32(Octets& o, std::uint32_t v) {
    for (int decalage = 24; decalage >= 0; decalage -= 8) o.push_back(static_cast<unsigned char>(v >> decalage));
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length. For IEND, with no data, the length is 0 and the CRC runs over the four letters only.
void ajouter_bloc(Octets& o, const char* type, const Octets& donnees) {
    ajouter_u32(o, static_cast<std::uint32_t>(donnees.size()));
    // Takes exactly four characters, leaving out the terminating zero; type must therefore point
    // to at least four.
    Octets corps(type, type + 4);
    corps.insert(corps.end(), donnees.begin(), donnees.end());
    o.insert(o.end(), corps.begin(), corps.end());
    ajouter_u32(o, static_cast<std::uint32_t>(crc32(0, corps.data(), static_cast<uInt>(corps.size()))));
}

// PNG dont l'en-tête annonce la taille voulue, suivi d'un bloc IDAT factice : un
// lecteur d'en-tête y lit la taille, un décodeur n'y trouve aucun pixel valable.
Octets png_factice(std::uint32_t largeur, std::uint32_t hauteur) {
    // The order is fixed by the format: signature (8 bytes), then IHDR. Its length and type take 8
    // more bytes, so the width sits at offset 16 and the height at offset 20, which the truncation
    // and altered-type tests rely on.
    Octets o(SIGNATURE_PNG.begin(), SIGNATURE_PNG.end());
    Octets ihdr;
    ajouter_u32(ihdr, largeur);
    ajouter_u32(ihdr, hauteur);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, couleur, sans entrelacement
    ajouter_bloc(o, "IHDR", ihdr);
    // The CRC of this block is right, but its four bytes are not a zlib stream, so a real decoder
    // fails at decompression and not on the block structure.
    ajouter_bloc(o, "IDAT", Octets{1, 2, 3, 4});
    ajouter_bloc(o, "IEND", {});
    return o;
}

// The extension, dot included, selects the codec. PNG and BMP keep pixel values exactly, which the
// tests comparing values need; JPEG does not, so its results are checked by size only.
Octets encoder(const cv::Mat& image, const std::string& extension) {
    Octets o;
    cv::imencode(extension, image, o);
    return o;
}

// Décodeur de substitution : compte ses appels et rend une petite image.
struct DecodeurEspion {
    int appels = 0;
    // The returned function holds a pointer to this object, so the spy must outlive it. Copies of
    // the function still increment the same counter.
    Decodeur decodeur() {
        return [this](const cv::Mat&, int) {
            ++appels;
            // 16 × 16 is exactly the accepted minimum: the decoded image raises neither a refusal
            // nor a warning, so whatever size message a test sees comes from the header.
            return cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3));
        };
    }
};

// GoogleTest builds a new fixture for each test, so each one gets its own empty directory, deleted
// with the fixture. Tests can reuse the same file names without seeing one another's files.
class Images : public ::testing::Test {
protected:
    fs::path ecrire(const std::string& nom, const Octets& octets) {
        // Going through u8string declares the bytes of the name to be UTF-8, so an accented name
        // does not depend on the narrow encoding of the platform.
        const fs::path chemin = fs::path(dossier_.path().toStdString()) / fs::path(std::u8string(nom.begin(), nom.end()));
        // Opening truncates, so a loop can rewrite the same name for each case. The stream is
        // closed on return, before the caller hands the path to the loader.
        std::ofstream sortie(chemin, std::ios::binary);
        sortie.write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
        return chemin;
    }
    fs::path racine() const { return fs::path(dossier_.path().toStdString()); }

    QTemporaryDir dossier_;
};

// Runs the action and returns the text of its refusal, so callers can compare it exactly or search
// it. Without an exception the test is marked as failed and an empty string comes back; an
// exception of another type goes through to GoogleTest, which reports it.
std::string message_refus(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErreurImage& e) {
        EXPECT_EQ(e.genre(), "ErreurImage");
        return e.message();
    }
    ADD_FAILURE() << "aucune ErreurImage levée";
    return {};
}

// Goes with 15000 × 10000, exactly 150,000,000 pixels: the upper limit is still accepted, with a
// warning.
const std::string AVERTISSEMENT_150 =
    "Image très grande (150 Mpx) : l'analyse sera plus lente et consommera beaucoup de mémoire.";
// 12247 × 12248 makes 150,001,256 pixels, just above the limit. Rounded to megapixels it also
// reads 150, so only the exact pixel count separates the refusal from the warning.
const std::string REFUS_150 =
    "L'image est trop grande (12247 × 12248 px, 150 Mpx) : la limite est de 150 Mpx. "
    "Réduisez-la ou découpez-la avant l'import.";

}  // namespace

TEST(VerifierDimensions, LimitesDeTaille) {
    struct Cas {
        std::int64_t largeur, hauteur;
        std::string refus;
        std::vector<std::string> avertissements;
    };
    // Each limit is tested on both sides: 15 and 16 for a side, 40,000,000 and 40,000,001 pixels
    // for the warning, 150,000,000 and 150,001,256 for the refusal. An empty refusal means the
    // size is accepted, except in the last row, handled apart in the loop.
    const std::vector<Cas> cas = {
        {16, 16, "", {}},
        {15, 16, "L'image est trop petite (15 × 16 px) : le minimum est 16 × 16 px.", {}},
        {16, 15, "L'image est trop petite (16 × 15 px) : le minimum est 16 × 16 px.", {}},
        {15000, 10000, "", {AVERTISSEMENT_150}},
        {12247, 12248, REFUS_150, {}},
        {8000, 5000, "", {}},  // exactement 40 Mpx
        {53, 754717, "", {"Image très grande (40 Mpx) : l'analyse sera plus lente et consommera beaucoup de "
                          "mémoire."}},  // 40 000 001 px
        {4294967295, 4294967295, "", {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur));
        // The product of these two sides is close to 2^64 and does not fit in a signed 64-bit
        // integer. A wrapped product could pass for a small image, so the case requires a refusal;
        // only part of the message is checked, not the megapixel figure.
        if (c.largeur == 4294967295) {
            EXPECT_NE(message_refus([&] { _verifier_dimensions(c.largeur, c.hauteur); }).find("trop grande"),
                      std::string::npos);
        } else if (!c.refus.empty()) {
            EXPECT_EQ(message_refus([&] { _verifier_dimensions(c.largeur, c.hauteur); }), c.refus);
        } else {
            EXPECT_EQ(_verifier_dimensions(c.largeur, c.hauteur), c.avertissements);
        }
    }
}

TEST(DimensionsPng, LitLEnTeteSansDecoder) {
    // The largest 32-bit value must come back unsigned and unchanged: reading the header reports
    // the size, and refusing it is left to the dimension check.
    const auto d = dimensions_png(png_factice(4294967295u, 20));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, 4294967295u);
    EXPECT_EQ(d->second, 20u);

    Octets tronque = png_factice(100, 100);
    // The height ends at byte 24 (8 + 4 + 4 + 4 + 4), so 23 bytes cut off its last byte. The
    // reader must give nothing instead of a partial height.
    tronque.resize(23);
    EXPECT_FALSE(dimensions_png(tronque));
    Octets autre_bloc = png_factice(100, 100);
    // Offset 12 is the first letter of the block type, after the 8 signature bytes and the 4
    // length bytes. Without IHDR in first place, the numbers that follow are not taken for a size.
    autre_bloc[12] = 'X';
    EXPECT_FALSE(dimensions_png(autre_bloc));
    EXPECT_FALSE(dimensions_png(encoder(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9)), ".bmp")));
}

TEST_F(Images, TailleLueDansLEnTeteAvantDecodage) {
    struct Cas {
        std::uint32_t largeur, hauteur;
        std::string refus;
        std::vector<std::string> avertissements;
    };
    const std::vector<Cas> cas = {
        {15000, 10000, "", {AVERTISSEMENT_150}},
        {12247, 12248, REFUS_150, {}},
        {20000, 20000, "L'image est trop grande (20000 × 20000 px, 400 Mpx) : la limite est de 150 Mpx. "
                       "Réduisez-la ou découpez-la avant l'import.", {}},
        {8000, 5000, "", {}},
        {53, 754717, "", {"Image très grande (40 Mpx) : l'analyse sera plus lente et consommera beaucoup de "
                          "mémoire."}},
        {15, 16, "L'image est trop petite (15 × 16 px) : le minimum est 16 × 16 px.", {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur));
        const fs::path chemin = ecrire("entete.png", png_factice(c.largeur, c.hauteur));
        DecodeurEspion espion;
        // The spy separates the two paths: an accepted size reaches the decoder exactly once, a
        // refused one never does, so no memory is reserved for the announced pixels.
        if (c.refus.empty()) {
            const ImageChargee r = charger_image(chemin, espion.decodeur());
            EXPECT_EQ(r.avertissements, c.avertissements);
            EXPECT_EQ(espion.appels, 1);
        } else {
            EXPECT_EQ(message_refus([&] { charger_image(chemin, espion.decodeur()); }), c.refus);
            EXPECT_EQ(espion.appels, 0) << "refus attendu avant tout décodage";
        }
    }
}

TEST_F(Images, TailleLueDansLEnTeteTiff) {
    const fs::path chemin = racine() / "grand.tif";
    // OpenCV takes rows first: this is 7000 wide by 6000 high, or 42 Mpx, between the warning
    // threshold and the limit. One 8-bit channel keeps the test image to 42 MB.
    ASSERT_TRUE(cv::imwrite(chemin.string(), cv::Mat::zeros(6000, 7000, CV_8UC1)));
    DecodeurEspion espion;  // rend 16 × 16 : l'avertissement ne peut venir que de l'en-tête
    const ImageChargee r = charger_image(chemin, espion.decodeur());
    ASSERT_EQ(r.avertissements.size(), 1u);
    // rfind with position 0 only finds the text at the very start, so this is a prefix test.
    EXPECT_EQ(r.avertissements[0].rfind("Image très grande (42 Mpx)", 0), 0u) << r.avertissements[0];
}

// BMP dont l'en-tête (BITMAPINFOHEADER de 40 octets, ou l'ancien de 12) annonce la taille voulue.
Octets bmp_factice(std::int32_t largeur, std::int32_t hauteur, std::uint32_t taille_entete = 40) {
    Octets o = {'B', 'M'};
    // BMP stores integers least significant byte first, the reverse of PNG. The width is a
    // parameter because the header mixes 2-byte and 4-byte fields.
    const auto ajouter_le = [&](std::uint32_t v, int octets) {
        for (int i = 0; i < octets; ++i) o.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // 14 bytes of file header, the information header, then 16 bytes of pixels: 70 in all for the
    // 40-byte header. The final fill brings the buffer to that same total, leaving the unset
    // header fields at zero.
    ajouter_le(14 + taille_entete + 16, 4);  // taille du fichier
    ajouter_le(0, 4);
    ajouter_le(14 + taille_entete, 4);  // début des pixels
    ajouter_le(taille_entete, 4);
    // The 12-byte header holds its dimensions in 16 bits, hence the largest case of 65535 × 65535
    // for it.
    const int octets_dimension = taille_entete == 12 ? 2 : 4;
    // The conversion keeps the two's complement bits, so -100000 is written as 0xFFFE7960 and a
    // signed reader finds the negative value again.
    ajouter_le(static_cast<std::uint32_t>(largeur), octets_dimension);
    ajouter_le(static_cast<std::uint32_t>(hauteur), octets_dimension);
    ajouter_le(1, 2);   // plans
    ajouter_le(24, 2);  // bits par pixel
    while (o.size() < 14 + taille_entete + 16) o.push_back(0);
    return o;
}

TEST_F(Images, TailleLueDansLEnTeteBmpMemeDemesuree) {
    struct Cas {
        std::int32_t largeur, hauteur;
        std::uint32_t taille_entete;
        std::string refus;
    };
    const std::string trop_grande = "L'image est trop grande (100000 × 100000 px, 10000 Mpx) : la limite est de "
                                    "150 Mpx. Réduisez-la ou découpez-la avant l'import.";
    const std::vector<Cas> cas = {
        {100000, 100000, 40, trop_grande},
        {100000, -100000, 40, trop_grande},  // rangée de haut en bas
        {-100000, 100000, 40, trop_grande},
        {65535, 65535, 12,
         "L'image est trop grande (65535 × 65535 px, 4295 Mpx) : la limite est de 150 Mpx. Réduisez-la ou "
         "découpez-la avant l'import."},
        {12, 20, 40, "L'image est trop petite (12 × 20 px) : le minimum est 16 × 16 px."},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.largeur) + "x" + std::to_string(c.hauteur));
        const fs::path chemin = ecrire("entete.bmp", bmp_factice(c.largeur, c.hauteur, c.taille_entete));
        DecodeurEspion espion;
        EXPECT_EQ(message_refus([&] { charger_image(chemin, espion.decodeur()); }), c.refus);
        EXPECT_EQ(espion.appels, 0) << "refus attendu avant tout décodage";
    }
    // The sign of a BMP height gives the row order, not a size: -7 must come out as 7. Kept
    // negative, it would make the pixel count negative and slip under the upper limit.
    EXPECT_EQ(dimensions_bmp(bmp_factice(100000, -7, 40)), std::make_pair(std::int64_t{100000}, std::int64_t{7}));
    EXPECT_FALSE(dimensions_bmp(png_factice(20, 20)).has_value());
    EXPECT_FALSE(dimensions_bmp(Octets{'B', 'M', 0}).has_value());
}

#ifndef _WIN32
TEST_F(Images, NomNonUtf8OuvertParSesOctetsEtTubeRefuse) {
    // The bytes FF and FE never occur in UTF-8, so this name cannot survive a conversion to
    // Unicode text and back; the file opens only if its bytes are passed on as they are.
    const fs::path brut = racine() / "bad\xFF\xFE.png";
    ASSERT_TRUE(cv::imwrite((racine() / "propre.png").string(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3))));
    fs::rename(racine() / "propre.png", brut);
    EXPECT_EQ(charger_image(brut).image.size(), cv::Size(30, 20));
    { std::ofstream(racine() / "c\xFF.png") << "pas une image"; }
    // In the message, the invalid byte becomes U+FFFD (EF BF BD in UTF-8), so the text shown to
    // the user stays valid UTF-8 even though the file was opened by its raw name.
    EXPECT_EQ(message_refus([&] { charger_image(racine() / "c\xFF.png"); }),
              "Le fichier « c\xEF\xBF\xBD.png » est corrompu ou n'est pas une image valide.");
    // Un tube nommé n'est pas ouvert : la lecture attendrait un écrivain.
    ASSERT_EQ(mkfifo((racine() / "tube.png").c_str(), 0600), 0);
    EXPECT_EQ(message_refus([&] { charger_image(racine() / "tube.png"); }),
              "Le fichier « tube.png » est introuvable.");
    // Qt ne sait pas effacer un nom qui n'est pas de l'UTF-8.
    fs::remove(brut);
    fs::remove(racine() / "c\xFF.png");
}
#endif

TEST_F(Images, FormatsProfondeursEtCanaux) {
    cv::Mat gris(20, 24, CV_8UC1);
    cv::randu(gris, 0, 255);
    cv::Mat seize_bits(20, 24, CV_16UC1, cv::Scalar(65535));
    // The alpha of 40 must be dropped, not blended: the pixel read back is still 10, 20, 30.
    cv::Mat alpha(20, 24, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    cv::Mat couleur(16, 16, CV_8UC3, cv::Scalar(10, 20, 30));

    const ImageChargee g = charger_image(ecrire("gris.png", encoder(gris, ".png")));
    ASSERT_EQ(g.image.type(), CV_8UC3);
    std::vector<cv::Mat> canaux;
    cv::split(g.image, canaux);
    // The grey plane must be copied unchanged into the colour channels. The infinity norm is the
    // largest difference, so 0 means that every pixel is equal.
    EXPECT_EQ(cv::norm(canaux[0], gris, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(canaux[2], gris, cv::NORM_INF), 0.0);

    const ImageChargee s = charger_image(ecrire("seize.png", encoder(seize_bits, ".png")));
    EXPECT_EQ(s.image.type(), CV_8UC3);
    EXPECT_EQ(s.image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));

    const ImageChargee a = charger_image(ecrire("alpha.png", encoder(alpha, ".png")));
    EXPECT_EQ(a.image.type(), CV_8UC3);
    EXPECT_EQ(a.image.at<cv::Vec3b>(3, 3), cv::Vec3b(10, 20, 30));

    // Extensions en majuscules acceptées ; nom accentué lu par ses octets.
    for (const std::string nom : {"photo.PNG", "scan.TIF", "série_été.bmp", "x.JPEG"}) {
        SCOPED_TRACE(nom);
        const std::string extension = nom.substr(nom.rfind('.'));
        std::string bas = extension;
        // The passage through unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        for (char& c : bas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const ImageChargee r = charger_image(ecrire(nom, encoder(couleur, bas)));
        EXPECT_EQ(r.image.size(), cv::Size(16, 16));
        EXPECT_TRUE(r.avertissements.empty());
    }
}

TEST_F(Images, RefusAvecMessagePourLUtilisateur) {
    // A valid image, so that the refusals by extension below can only come from the name, not from
    // the content.
    const Octets png = encoder(cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(0)), ".png");
    EXPECT_EQ(message_refus([&] { charger_image(racine() / "absent.png"); }),
              "Le fichier « absent.png » est introuvable.");
    fs::create_directory(racine() / "dossier.png");
    EXPECT_EQ(message_refus([&] { charger_image(racine() / "dossier.png"); }),
              "Le fichier « dossier.png » est introuvable.");
    for (const std::string nom : {"image.png.txt", "photo.jpe", "sans_extension"}) {
        EXPECT_EQ(message_refus([&] { charger_image(ecrire(nom, png)); }),
                  "Le format de « " + nom +
                      " » n'est pas pris en charge. Formats acceptés : PNG, JPEG, TIFF, BMP.");
    }
    DecodeurEspion espion;
    EXPECT_EQ(message_refus([&] { charger_image(ecrire("vide.png", {}), espion.decodeur()); }),
              "Le fichier « vide.png » est vide (0 octet).");
    EXPECT_EQ(espion.appels, 0);

    Octets hasard(4096);
    // The fixed seed gives the same noise on each run, so a failure can be reproduced.
    std::mt19937 alea(3);
    for (auto& o : hasard) o = static_cast<unsigned char>(alea());
    for (const std::string nom : {"hasard.png", "hasard.jpg", "hasard.tiff"}) {
        EXPECT_EQ(message_refus([&] { charger_image(ecrire(nom, hasard)); }),
                  "Le fichier « " + nom + " » est corrompu ou n'est pas une image valide.");
    }
    // En-tête valable mais pixels absents : le vrai décodeur échoue proprement.
    EXPECT_EQ(message_refus([&] { charger_image(ecrire("factice.png", png_factice(64, 64))); }),
              "Le fichier « factice.png » est corrompu ou n'est pas une image valide.");
    // Trop petite, taille connue seulement après décodage (BMP sans en-tête lisible par Qt ou non).
    EXPECT_NE(message_refus([&] {
                  charger_image(ecrire("petite.bmp", encoder(cv::Mat(16, 15, CV_8UC3, cv::Scalar::all(0)), ".bmp")));
              }).find("trop petite (15 × 16 px)"),
              std::string::npos);
}

TEST_F(Images, MemoireEpuiseeAuDecodage) {
    // 100 × 100 passes the size checks, so control does reach the decoder that throws.
    const fs::path chemin = ecrire("enorme.png", png_factice(100, 100));
    // Lack of memory arrives in two forms, the standard exception and OpenCV's own with StsNoMem.
    // Both must end as the same refusal, distinct from the one for a corrupt file.
    const std::vector<std::pair<std::string, Decodeur>> decodeurs = {
        {"bad_alloc", [](const cv::Mat&, int) -> cv::Mat { throw std::bad_alloc(); }},
        {"OpenCV", [](const cv::Mat&, int) -> cv::Mat {
             throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate", "essai", __FILE__, __LINE__);
         }},
    };
    for (const auto& [nom, decodeur] : decodeurs) {
        SCOPED_TRACE(nom);
        EXPECT_EQ(message_refus([&] { charger_image(chemin, decodeur); }),
                  "Mémoire insuffisante pour ouvrir « enorme.png » : image trop grande.");
        const Octets octets = png_factice(100, 100);
        // Bytes taken from an archive have no file name, so this message differs from the one of
        // charger_image.
        EXPECT_EQ(message_refus([&] { decoder_octets(octets, true, decodeur); }),
                  "Mémoire insuffisante pour décoder l'image.");
    }
}

TEST(DecoderOctets, ImageEtMasqueDArchive) {
    EXPECT_EQ(message_refus([] { decoder_octets({}); }), "L'image contenue dans le fichier est vide.");
    const Octets hasard(300, 0x5a);
    EXPECT_EQ(message_refus([&] { decoder_octets(hasard); }), "L'image contenue dans le fichier est corrompue.");
    EXPECT_EQ(message_refus([&] { decoder_octets(hasard, false); }),
              "L'image contenue dans le fichier est corrompue.");

    // Image : taille de l'en-tête vérifiée avant décodage.
    DecodeurEspion espion;
    EXPECT_NE(message_refus([&] { decoder_octets(png_factice(20000, 20000), true, espion.decodeur()); })
                  .find("trop grande (20000 × 20000 px, 400 Mpx)"),
              std::string::npos);
    EXPECT_EQ(espion.appels, 0);
    EXPECT_EQ(decoder_octets(png_factice(15000, 10000), true, espion.decodeur()).avertissements,
              std::vector<std::string>{AVERTISSEMENT_150});
    // Sans en-tête PNG, la taille décodée est vérifiée.
    const Octets jpeg = encoder(cv::Mat(16, 15, CV_8UC3, cv::Scalar::all(50)), ".jpg");
    EXPECT_NE(message_refus([&] { decoder_octets(jpeg); }).find("trop petite (15 × 16 px)"), std::string::npos);

    // Masque : ni minimum ni avertissement, seulement un plafond de pixels.
    const ImageChargee masque = decoder_octets(encoder(cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)), ".png"), false);
    EXPECT_EQ(masque.image.type(), CV_8UC1);
    EXPECT_EQ(masque.image.size(), cv::Size(10, 10));
    EXPECT_TRUE(masque.avertissements.empty());
    DecodeurEspion espion_masque;
    // One pixel above 150,000,000 is refused before decoding; the next call, at exactly that
    // number, passes without the warning an image would get. The final count of 1 covers both
    // calls.
    EXPECT_EQ(message_refus([&] { decoder_octets(png_factice(150000001, 1), false, espion_masque.decodeur()); }),
              "Le masque contenu dans le fichier est anormalement grand.");
    EXPECT_EQ(espion_masque.appels, 0);
    EXPECT_TRUE(decoder_octets(png_factice(15000, 10000), false, espion_masque.decodeur()).avertissements.empty());
    EXPECT_EQ(espion_masque.appels, 1);
}

TEST_F(Images, ListeDesImagesDUnDossier) {
    for (const char* nom : {"b.png", "B.png", "a.TIF", "notes.txt", "photo.jpe", "scan.jpeg", "sans_extension"}) {
        // A single byte is not an image: listing goes by name and kind of entry, without judging
        // the content. The directory named sous.png must be left out despite its extension.
        ecrire(nom, {1});
    }
    fs::create_directory(racine() / "sous.png");
    std::vector<std::string> noms;
    for (const fs::path& p : lister_images_dossier(racine())) {
        EXPECT_EQ(p.parent_path(), racine());
        noms.push_back(p.filename().string());
    }
    // The order is by byte value, capitals before lowercase (B, a, b, s), and extensions match
    // whatever their case.
    EXPECT_EQ(noms, (std::vector<std::string>{"B.png", "a.TIF", "b.png", "scan.jpeg"}));
    // A missing directory raises the file system error itself, so callers can tell it from a
    // directory without images.
    EXPECT_THROW(lister_images_dossier(racine() / "absent"), fs::filesystem_error);
}
