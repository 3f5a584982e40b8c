// Rapport PDF : codes, nombres, lignes de mesures, images, et le PDF relu avec
// les outils de poppler (pdftotext, pdfinfo, pdffonts, pdfimages).
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDebug>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "documents/rapport.h"
#include "support/confidentialite.h"

using namespace dalvexor;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Sixteen bytes, 0 to 15. The salt is fixed because the codes written out in the tests below, such
// as ANON-4A25137A, hold for this key alone.
QByteArray sel_essai() {
    QByteArray sel;
    for (char i = 0; i < 16; ++i) sel.append(i);
    return sel;
}

// Runs a shell command and returns everything it prints. Standard error is merged in and the exit
// status is dropped, so a failing tool shows up as its error message in the text, which then lacks
// what the test looks for. The unique_ptr closes the pipe with pclose on every way out.
std::string commande(const std::string& ligne) {
    std::unique_ptr<FILE, int (*)(FILE*)> flux(popen((ligne + " 2>&1").c_str(), "r"), pclose);
    std::string sortie;
    std::array<char, 4096> tampon{};
    while (std::size_t n = std::fread(tampon.data(), 1, tampon.size(), flux.get())) sortie.append(tampon.data(), n);
    return sortie;
}

// Single quotes keep spaces and accents in a path, as in "rapport été.pdf", from being split or
// interpreted by the shell. The path itself must contain no single quote, which would end the
// quoting.
std::string guillemets(const fs::path& p) { return "'" + p.string() + "'"; }

// Texte d'une page (0 : tout le document), mise en page conservée.
std::string texte_pdf(const fs::path& pdf, int page = 0) {
    const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return commande("pdftotext -layout" + pages + " " + guillemets(pdf) + " -");
}

// Skips the six characters of "Pages:" and lets stoi pass over the padding before the number.
// Returns -1 when pdfinfo prints no such line, which is also what happens for a file that is not a
// PDF.
int nombre_pages(const fs::path& pdf) {
    const std::string info = commande("pdfinfo " + guillemets(pdf));
    const std::size_t pos = info.find("Pages:");
    return pos == std::string::npos ? -1 : std::stoi(info.substr(pos + 6));
}

// Moves forward one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int occurrences(const std::string& texte, const std::string& motif) {
    int n = 0;
    for (std::size_t pos = texte.find(motif); pos != std::string::npos; pos = texte.find(motif, pos + 1)) ++n;
    return n;
}

// The values are picked to exercise the formatting: 1234567 needs two thousands separators,
// 12.3456 has to be rounded, and 1480 shows that coordinates are printed without grouping. Tests
// that need a missing measure copy this object and leave members out.
Valeur mesures_completes() {
    Valeur m = Valeur::objet_vide();
    m.definir("Fichier", "lame_07.png");
    m.definir("Aire Forme (px)", 20000);
    m.definir("Aire Marquage (px)", 1234567);
    m.definir("% Marquage", 12.3456);
    m.definir("Intensité moy.", 87.125);
    m.definir("Centre X", 640);
    m.definir("Centre Y", 1480);
    m.definir("Pétales", 5);
    m.definir("Nb Extrémités", 42);
    m.definir("Longueur Moyenne", 152.3);
    return m;
}

// Draws in RGB order, unlike OpenCV's usual BGR. The pure green diagonal passes through the
// centre, where the image test later samples a pixel; its width grows with the image so that a
// reduction leaves it solid there.
cv::Mat image_rvb(int largeur, int hauteur) {
    // cv::Mat takes rows before columns, hence height first.
    cv::Mat img(hauteur, largeur, CV_8UC3, cv::Scalar(230, 230, 230));
    cv::circle(img, {largeur / 2, hauteur / 2}, std::min(largeur, hauteur) / 3, cv::Scalar(40, 40, 100), cv::FILLED);
    cv::line(img, {0, 0}, {largeur - 1, hauteur - 1}, cv::Scalar(0, 255, 0), std::max(1, largeur / 100));
    return img;
}

// A complete, valid report that the tests alter one field at a time. It is not anonymised, has a
// scale of 100 px for 1 mm, and has neither logo nor provenance, so a test on those must set them
// itself.
DonneesRapport donnees_essai() {
    DonneesRapport d;
    d.date_analyse = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3));
    d.nom_fichier = "lame_07.png";
    d.metadonnees = {"Échantillon 7", false, "Coloration standard."};
    d.image_avant = image_rvb(400, 300);
    d.image_apres = image_rvb(400, 300);
    d.mesures = mesures_completes();
    d.echelle = {100.0, 1.0, "mm"};
    d.version_app = "1.4.2";
    d.sel = sel_essai();
    return d;
}

// One directory per test, emptied before and after. The tests rely on it being empty at the start,
// since several check that no temporary file or folder is left behind.
class Rapport : public ::testing::Test {
protected:
    fs::path dossier = fs::temp_directory_path() /
                       ("dalvexor_rapport_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    void SetUp() override {
        fs::remove_all(dossier);
        fs::create_directories(dossier);
    }
    void TearDown() override { fs::remove_all(dossier); }
};

}  // namespace

// --- Codes et nombres --------------------------------------------------------

TEST(Pseudonymiser, CodeHmacDuTexteEbarbeEnMinuscules) {
    const QByteArray sel = sel_essai();
    // HMAC-SHA-256 (clé 00…0F) de « échantillon 7 » : 4a25137a…
    EXPECT_EQ(pseudonymiser("échantillon 7", sel), "ANON-4A25137A");
    // Surrounding blanks are removed and the text is lowered, accented letters included, before
    // hashing. The same sample typed in another way therefore gets the same code; the code itself
    // shows the first eight hexadecimal digits in capitals.
    EXPECT_EQ(pseudonymiser("  ÉCHANTILLON 7\t\n", sel), "ANON-4A25137A");
    // Another key of the same length gives another code, so codes can be matched only between
    // reports that share a salt.
    EXPECT_NE(pseudonymiser("échantillon 7", QByteArray(16, 'x')), "ANON-4A25137A");
    // Blank input is never hashed; otherwise a missing identifier would get a code that looks like
    // a real one.
    for (const char* blanc : {"", "   ", "\t\n"}) EXPECT_EQ(pseudonymiser(blanc, sel), "Non renseigné");
}

// Without anonymisation the text is trimmed but keeps its capitals, since lowering serves only the
// code. A blank entry gives the same wording whether or not anonymisation was asked for.
TEST(IdentifiantAffiche, SelonSaisieEtAnonymisation) {
    const QByteArray sel = sel_essai();
    EXPECT_EQ(identifiant_affiche({"  Échantillon 7 ", true, ""}, sel), "ANON-4A25137A");
    EXPECT_EQ(identifiant_affiche({"  Échantillon 7 ", false, ""}, sel), "Échantillon 7");
    EXPECT_EQ(identifiant_affiche({"  ", true, ""}, sel), "Non renseigné");
    EXPECT_EQ(identifiant_affiche({"", false, ""}, sel), "Non renseigné");
}

// Grouping comes after rounding: -999.5 becomes -1000 and only then needs a separator. Exact ties
// go to the even digit, so 0.125, which a double holds exactly, gives 0.12 and not 0.13.
TEST(Fmt, VirguleFixeEtMilliers) {
    const struct {
        double valeur;
        int decimales;
        const char* attendu;
    } cas[] = {
        {12345.678, 2, "12 345.68"}, {12345.678, 0, "12 346"}, {-1234567.5, 2, "-1 234 567.50"},
        {999, 0, "999"},             {1000, 0, "1 000"},       {-999.5, 0, "-1 000"},
        {0.125, 2, "0.12"},          {100, 1, "100.0"},        {-0.5, 2, "-0.50"},
        {123456, 3, "123 456.000"},
    };
    for (const auto& c : cas) EXPECT_EQ(_fmt(c.valeur, c.decimales), c.attendu) << c.valeur;
    EXPECT_EQ(_fmt(3.14159), "3.14");
}

// --- Lignes de mesures -------------------------------------------------------

TEST(LignesMesures, AvecExtremitesEtEchelleEnMillimetres) {
    // The scale is 100 px for 1 mm, so lengths are divided by 100 and areas by 100² = 10,000:
    // 20,000 px² gives 2.00 mm², 1,234,567 px² gives 123.46 mm², and 152.3 px gives 1.52 mm. The
    // order matters too, because the vectors are compared whole.
    const std::vector<LigneMesure> attendu = {
        {"Taux de marquage", "12.35", "%"},
        {"Aire du tissu", "20 000", "px²"},
        {"Aire du tissu (échelle)", "2.00", "mm²"},
        {"Aire du marquage", "1 234 567", "px²"},
        {"Aire du marquage (échelle)", "123.46", "mm²"},
        {"Intensité moyenne du marquage", "87.12", "0-255"},
        {"Pétales détectés", "5", ""},
        {"Centre (x ; y)", "640 ; 1480", "px"},
        {"Extrémités détectées", "42", ""},
        {"Croissance moyenne", "152.3", "px"},
        {"Croissance moyenne (échelle)", "1.52", "mm"},
        {"Échelle", "100.0 px = 1.000 mm", ""},
    };
    EXPECT_EQ(construire_lignes_mesures(mesures_completes(), {100.0, 1.0, "mm"}), attendu);
}

TEST(LignesMesures, SansExtremitesNiEchelle) {
    const Valeur completes = mesures_completes();
    Valeur m = Valeur::objet_vide();
    for (const Membre& membre : completes.objet()) {
        // Leaves out just one of the two coordinates to show that the centre line needs both.
        if (membre.cle != "Nb Extrémités" && membre.cle != "Longueur Moyenne" && membre.cle != "Centre Y")
            m.definir(membre.cle, membre.valeur);
    }
    std::vector<std::string> noms;
    // The 100 to 50 scale would halve every length if it were applied; with the unit "px" it is
    // ignored, so no row gives a second, conflicting pixel value.
    for (const LigneMesure& l : construire_lignes_mesures(m, {100.0, 50.0, "px"})) noms.push_back(l.mesure);
    // Sans « Centre Y », pas de ligne du centre ; avec « px », ni ligne convertie ni échelle.
    EXPECT_EQ(noms, (std::vector<std::string>{"Taux de marquage", "Aire du tissu", "Aire du marquage",
                                              "Intensité moyenne du marquage", "Pétales détectés"}));
    EXPECT_TRUE(construire_lignes_mesures(Valeur::objet_vide(), {}).empty());
}

// With zero pixels there is no usable ratio, and the conversion falls back to a factor of 1
// instead of dividing by zero: 20,000 px² becomes 20 000.00 µm². The scale line still shows the
// values as entered, so the reader can see where the figure comes from.
TEST(LignesMesures, EchelleInvalideGardeLesPixels) {
    const auto lignes = construire_lignes_mesures(mesures_completes(), {0.0, 1.0, "µm"});
    EXPECT_EQ(lignes[2], (LigneMesure{"Aire du tissu (échelle)", "20 000.00", "µm²"}));
    EXPECT_EQ(lignes.back(), (LigneMesure{"Échelle", "0.0 px = 1.000 µm", ""}));
}

// --- Images ------------------------------------------------------------------

TEST(Png, ReductionAuPlusA1400PixelsEtVraiesCouleurs) {
    const struct {
        int largeur, hauteur, attendu_l, attendu_h;
    } cas[] = {{3000, 1500, 1400, 700}, {1400, 900, 1400, 900}, {100, 50, 100, 50}, {1500, 2999, 700, 1400},
               {5000, 2, 1400, 1}};
    // The longest side sets the factor. 3000 x 1500 is scaled by 1400 / 3000 and gives 1400 x 700;
    // 1500 x 2999 is limited by its height and gives 700 x 1400. Images already within 1400 are
    // not enlarged. For 5000 x 2 the height works out at 0.56 and must still come out as 1, as an
    // image cannot have zero rows.
    for (const auto& c : cas) {
        cv::Mat img(c.hauteur, c.largeur, CV_8UC3, cv::Scalar(255, 0, 0));  // rouge en RVB
        const ImagePng png = _png(img);
        EXPECT_EQ(png.largeur, c.attendu_l);
        EXPECT_EQ(png.hauteur, c.attendu_h);
        const cv::Mat relue = cv::imdecode(png.octets, cv::IMREAD_UNCHANGED);
        // Fatal on failure, because reading a pixel from an image that failed to decode would be
        // out of bounds.
        ASSERT_EQ(relue.size(), cv::Size(c.attendu_l, c.attendu_h));
        EXPECT_EQ(relue.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));  // rouge relu en BVR
    }
    // A grey image must stay single-channel. IMREAD_UNCHANGED is what makes this visible, as
    // OpenCV's default mode would turn it into three channels on reading.
    const ImagePng gris = _png(cv::Mat(10, 20, CV_8UC1, cv::Scalar(77)));
    const cv::Mat relue = cv::imdecode(gris.octets, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(relue.channels(), 1);
    EXPECT_EQ(relue.at<unsigned char>(5, 5), 77);
}

// An empty image, a floating-point one and a two-channel one must all end in the same exception
// and message, so the caller handles a single kind of error.
TEST(Png, ImageNonEncodableDonneUneErreurDeValeur) {
    for (const cv::Mat& img : {cv::Mat(), cv::Mat(4, 4, CV_32FC3), cv::Mat(4, 4, CV_8UC2)}) {
        try {
            _png(img);
            // Reached only when nothing was thrown; without it, a silent success would pass the
            // test.
            ADD_FAILURE() << "erreur attendue";
        } catch (const ErreurRapport& e) {
            EXPECT_STREQ(e.what(), "Encodage PNG impossible pour le rapport.");
        }
    }
}

TEST(DonneesRapport, LeSelEstMasqueDansLaRepresentation) {
    DonneesRapport d = donnees_essai();
    d.sel = QByteArray("SEL-SECRET-1234!");
    QString texte;
    // The QDebug temporary is destroyed at the end of this statement, so the text is complete when
    // the next line reads it.
    QDebug(&texte) << d;
    EXPECT_THAT(texte.toStdString(), HasSubstr("lame_07.png"));
    EXPECT_THAT(texte.toStdString(), HasSubstr("16 octets"));
    EXPECT_THAT(texte.toStdString(), Not(HasSubstr("SEL-SECRET")));
    // Looks for the hexadecimal form as well, since byte arrays are often printed that way and the
    // salt would then leak without its readable text appearing. Only its length may show.
    EXPECT_THAT(texte.toStdString(), Not(HasSubstr(d.sel.toHex().toStdString())));
}

// --- Le PDF relu -------------------------------------------------------------

TEST_F(Rapport, ProprietesPolicesEtContenu) {
    const fs::path pdf = dossier / "rapport été.pdf";
    DonneesRapport d = donnees_essai();
    // The tags and the entity must be printed exactly as typed, not interpreted as markup. The
    // notes mix \n, \r\n and repeated spaces: line ends are kept, while runs of spaces inside a
    // line shrink to one.
    d.metadonnees = {"  Lot <b>A&B</b> &amp; co ", false, "Première ligne\n  deuxième    ligne  \r\ntroisième"};
    generer_rapport_pdf(pdf, d);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(dossier / "rapport été.pdf.tmp"));

    const std::string info = commande("pdfinfo " + guillemets(pdf));
    EXPECT_THAT(info, HasSubstr("Title:           Rapport d'analyse Dalvexor"));
    EXPECT_THAT(info, HasSubstr("Author:          Dalvexor"));
    EXPECT_THAT(info, HasSubstr("Pages:           1"));
    EXPECT_THAT(info, HasSubstr("595.276 x 841.89 pts (A4)"));

    const std::string polices = commande("pdffonts " + guillemets(pdf));
    // The "no" column means the font is not embedded: the report relies on the standard Type 1
    // fonts, so its text is limited to what WinAnsi can encode.
    EXPECT_THAT(polices, ::testing::ContainsRegex(R"(Helvetica +Type 1 +WinAnsi +no)"));
    EXPECT_THAT(polices, ::testing::ContainsRegex(R"(Helvetica-Bold +Type 1 +WinAnsi +no)"));
    EXPECT_EQ(occurrences(polices, "Type 1"), 2);

    const std::string texte = texte_pdf(pdf);
    for (const char* attendu :
         {"Rapport d'analyse", "Dalvexor — analyse du marquage", "Informations", "Date de l'analyse",
          "07/03/2024 à 09:05:03", "Lot <b>A&B</b> &amp; co", "lame_07.png", "Dalvexor 1.4.2",
          "Première ligne", "deuxième ligne", "troisième", "Aperçu avant / après traitement",
          "Image originale", "Résultat de l'analyse", "Mesures calculées", "Page 1",
          "Rapport généré par Dalvexor — document d'aide à l'analyse"}) {
        EXPECT_THAT(texte, HasSubstr(attendu));
    }
    // Both markers belong to anonymised reports, so neither may appear when the identifier and
    // name are shown in clear.
    EXPECT_THAT(texte, Not(HasSubstr("(identifiant anonymisé)")));
    EXPECT_THAT(texte, Not(HasSubstr("(nom masqué)")));
    // Chaque ligne de mesure sur une ligne du texte : mesure, valeur, unité.
    EXPECT_THAT(texte, ::testing::ContainsRegex("Aire du tissu +20 000 +px²"));
    EXPECT_THAT(texte, ::testing::ContainsRegex("Aire du tissu \\(échelle\\) +2.00 +mm²"));
    EXPECT_THAT(texte, ::testing::ContainsRegex("Extrémités détectées +42"));
    EXPECT_THAT(texte, ::testing::ContainsRegex("Croissance moyenne +152.3 +px"));
    EXPECT_THAT(texte, ::testing::ContainsRegex("Échelle +100.0 px = 1.000 mm"));
    // Les remarques commencent une nouvelle ligne à chaque fin de ligne saisie.
    EXPECT_THAT(texte, ::testing::ContainsRegex("Première ligne *\n[^\n]*deuxième ligne *\n[^\n]*troisième"));
}

TEST_F(Rapport, SansExtremitesNiEchelle) {
    const fs::path pdf = dossier / "r.pdf";
    DonneesRapport d = donnees_essai();
    d.echelle = {};
    const Valeur completes = mesures_completes();
    Valeur m = Valeur::objet_vide();
    for (const Membre& membre : completes.objet())
        if (membre.cle != "Nb Extrémités" && membre.cle != "Longueur Moyenne") m.definir(membre.cle, membre.valeur);
    d.mesures = m;
    // Notes made only of blanks count as absent, so the "Remarques" heading must disappear along
    // with its text.
    d.metadonnees.notes = "  \n\t ";
    generer_rapport_pdf(pdf, d);
    const std::string texte = texte_pdf(pdf);
    EXPECT_THAT(texte, ::testing::ContainsRegex("Centre \\(x ; y\\) +640 ; 1480 +px"));
    for (const char* absent : {"Extrémités", "Croissance", "(échelle)", "Échelle", "Remarques"})
        EXPECT_THAT(texte, Not(HasSubstr(absent)));
}

TEST_F(Rapport, AnonymisationDeLIdentifiantEtDuNomDImage) {
    const fs::path pdf = dossier / "anonyme.pdf";
    DonneesRapport d = donnees_essai();
    d.nom_fichier = "Imagé.PNG";
    // Typed in capitals with spaces around it, this must give the code already checked for
    // "échantillon 7", which shows that the report uses the same normalisation.
    d.metadonnees = {" ÉCHANTILLON 7 ", true, ""};
    generer_rapport_pdf(pdf, d);
    std::string texte = texte_pdf(pdf);
    EXPECT_THAT(texte, HasSubstr("ANON-4A25137A (identifiant anonymisé)"));
    // Le nom masqué est le pseudonyme que toutes les sorties donnent à l'image.
    const std::string pseudonyme = pseudonymiser_nom(QString::fromUtf8("Imagé.PNG"), d.sel).toStdString();
    // The pseudonym also puts the extension in lower case: ".PNG" becomes ".png".
    EXPECT_THAT(pseudonyme, ::testing::MatchesRegex("IMG-[0-9A-F]{8}\\.png"));
    EXPECT_THAT(texte, HasSubstr(pseudonyme + " (nom masqué)"));
    // Leaves out the initial accented letter, so a leak would be caught even if that letter were
    // extracted in another form.
    EXPECT_THAT(texte, Not(HasSubstr("CHANTILLON")));
    EXPECT_THAT(texte, Not(HasSubstr("Imagé")));

    // Un nom qui est déjà un pseudonyme paraît tel quel, sans second codage.
    d.nom_fichier = "IMG-3FBA3846.png";
    generer_rapport_pdf(pdf, d);
    EXPECT_THAT(texte_pdf(pdf), HasSubstr("IMG-3FBA3846.png (nom masqué)"));

    d.metadonnees.identifiant = "   ";
    d.nom_fichier.clear();
    generer_rapport_pdf(pdf, d);
    texte = texte_pdf(pdf);
    // The line end right after the wording proves that no anonymisation marker follows it. An
    // empty identifier gets none, whereas an empty file name below still carries "(nom masqué)".
    EXPECT_THAT(texte, ::testing::ContainsRegex("Échantillon / patient +Non renseigné\n"));
    EXPECT_THAT(texte, HasSubstr("Non renseigné (nom masqué)"));
    EXPECT_THAT(texte, Not(HasSubstr("identifiant anonymisé")));
}

TEST_F(Rapport, CaracteresHorsDuCodageRemplaces) {
    const fs::path pdf = dossier / "unicode.pdf";
    DonneesRapport d = donnees_essai();
    d.metadonnees = {"测试 ✓ Ω œuf 5€ “ok”", false,
                     "été \xff invalide"};
    generer_rapport_pdf(pdf, d);
    const std::string texte = texte_pdf(pdf);
    EXPECT_THAT(texte, HasSubstr("?? ? ? œuf 5€ “ok”"));
    EXPECT_THAT(texte, HasSubstr("été ? invalide"));  // « e » + accent combinant composés
}

TEST_F(Rapport, ImagesReduitesEtLogo) {
    const fs::path pdf = dossier / "images.pdf";
    const fs::path logo = dossier / "logo.png";
    cv::Mat logo_bvra(60, 120, CV_8UC4, cv::Scalar(200, 80, 10, 255));
    // The report must flatten this transparency. A separate alpha mask would be listed by
    // pdfimages as one more entry and make the count of three below wrong.
    logo_bvra(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(0, 0, 0, 0));  // moitié transparente
    ASSERT_TRUE(cv::imwrite(logo.string(), logo_bvra));
    DonneesRapport d = donnees_essai();
    d.image_avant = image_rvb(3000, 1500);
    // Already at the size limit and grey, so it must be embedded at 1400 x 900 with a single
    // component.
    d.image_apres = cv::Mat(900, 1400, CV_8UC1, cv::Scalar(128));
    d.chemin_logo = logo;
    generer_rapport_pdf(pdf, d);
    const std::string liste = commande("pdfimages -list " + guillemets(pdf));
    EXPECT_THAT(liste, ::testing::ContainsRegex(R"(image +120 +60 +rgb +3 +8)"));
    EXPECT_THAT(liste, ::testing::ContainsRegex(R"(image +1400 +700 +rgb +3 +8)"));
    EXPECT_THAT(liste, ::testing::ContainsRegex(R"(image +1400 +900 +gray +1 +8)"));
    // Each entry of the list starts with its page number, so counting line starts gives the images
    // on that page: the logo and the two views.
    EXPECT_EQ(occurrences(liste, "\n   1 "), 3);  // tout sur la page 1

    // Couleurs vraies dans l'image intégrée : le vert du trait reste vert.
    commande("pdfimages -f 1 -l 1 -png " + guillemets(pdf) + " " + guillemets(dossier / "img"));
    // pdfimages numbers files from 000 in the order of the list, where the logo comes first, so
    // 001 is the original image. Drawing something before it would shift this number.
    const cv::Mat extraite = cv::imread((dossier / "img-001.png").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(extraite.size(), cv::Size(1400, 700));
    // Row 350, column 700 is the middle of the 1400 x 700 image, on the diagonal. The exact
    // comparison also requires lossless storage, since JPEG compression could alter the value.
    EXPECT_EQ(extraite.at<cv::Vec3b>(350, 700), cv::Vec3b(0, 255, 0));  // BVR relu : vert

    // Logo absent : l'en-tête reste sans image.
    d.chemin_logo = dossier / "absent.png";
    generer_rapport_pdf(pdf, d);
    EXPECT_EQ(occurrences(commande("pdfimages -list " + guillemets(pdf)), "\n   1 "), 2);
}

// Searches for the split instead of fixing a length, so a small change of layout moves the page
// break without breaking the test.
TEST_F(Rapport, LongueRemarqueEtEnteteRepeteSurLaPageDeux) {
    const fs::path pdf = dossier / "long.pdf";
    DonneesRapport d = donnees_essai();
    // Plus la remarque est longue, plus le tableau des mesures descend : une des
    // longueurs le coupe entre les pages 1 et 2.
    bool coupe_trouvee = false;
    for (int lignes = 10; lignes <= 60 && !coupe_trouvee; lignes += 1) {
        std::string notes;
        for (int i = 1; i <= lignes; ++i) notes += "Remarque " + std::to_string(i) + " sur le protocole.\n";
        d.metadonnees.notes = notes;
        generer_rapport_pdf(pdf, d);
        const std::string p1 = texte_pdf(pdf, 1);
        const std::string p2 = texte_pdf(pdf, 2);
        EXPECT_THAT(p1, HasSubstr("Page 1"));
        // The split is the wanted one only if the first row is on page 1 and the scale row on page
        // 2. When the report has a single page, the text asked for page 2 cannot hold that row,
        // and the loop tries one more line.
        if (p1.find("Taux de marquage") == std::string::npos || p2.find("Échelle") == std::string::npos) continue;
        coupe_trouvee = true;
        EXPECT_EQ(nombre_pages(pdf), 2);
        EXPECT_THAT(p1, ::testing::ContainsRegex("Mesure +Valeur +Unité"));
        EXPECT_THAT(p2, ::testing::ContainsRegex("Mesure +Valeur +Unité"));
        EXPECT_THAT(p2, HasSubstr("Page 2"));
        EXPECT_THAT(p2, HasSubstr("Rapport généré par Dalvexor"));
        EXPECT_THAT(p2, Not(HasSubstr("Taux de marquage")));  // aucune ligne répétée
        // Adding the two pages together shows that the break neither drops this row nor prints it
        // twice.
        EXPECT_EQ(occurrences(p1 + p2, "Croissance moyenne (échelle)"), 1);
    }
    // Without this, a loop that never met a split would pass without having run the checks above.
    EXPECT_TRUE(coupe_trouvee);
}

TEST_F(Rapport, RemarqueDePlusieursPagesCoupeeEntreLesPages) {
    const fs::path pdf = dossier / "tres_long.pdf";
    DonneesRapport d = donnees_essai();
    std::string notes;
    for (int i = 1; i <= 150; ++i) notes += "Ligne " + std::to_string(i) + "\n";
    d.metadonnees.notes = notes + std::string(400, 'x');  // un mot plus large que la colonne
    generer_rapport_pdf(pdf, d);
    const std::string texte = texte_pdf(pdf);
    EXPECT_GE(nombre_pages(pdf), 3);
    for (const char* attendu : {"Ligne 1\n", "Ligne 75", "Ligne 150", "Page 3", "Taux de marquage"})
        EXPECT_THAT(texte, HasSubstr(attendu));
    // Le mot trop large est coupé sur plusieurs lignes, sans perte de caractère.
    d.metadonnees.notes = notes;
    generer_rapport_pdf(pdf, d);
    // Other words contain an "x" too, such as the unit px, so the same report is produced without
    // the long word and the two counts are subtracted. The difference must be exactly the 400
    // letters added.
    EXPECT_EQ(occurrences(texte, "x") - occurrences(texte_pdf(pdf), "x"), 400);
}

TEST_F(Rapport, EchecDEcritureSansTemporaireNiDestinationAbimee) {
    DonneesRapport d = donnees_essai();
    // Le renommage échoue : la destination est un dossier non vide.
    const fs::path dossier_cible = dossier / "cible.pdf";
    fs::create_directories(dossier_cible / "dedans");
    EXPECT_THROW(generer_rapport_pdf(dossier_cible, d), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dossier / "cible.pdf.tmp"));
    EXPECT_TRUE(fs::is_directory(dossier_cible / "dedans"));

    // Dossier absent : rien n'est créé.
    EXPECT_THROW(generer_rapport_pdf(dossier / "absent" / "r.pdf", d), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dossier / "absent"));

    // Image non encodable : la destination existante garde son contenu.
    const fs::path existant = dossier / "existant.pdf";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the report is attempted.
    std::ofstream(existant) << "ancien contenu";
    d.image_apres = cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5));
    EXPECT_THROW(generer_rapport_pdf(existant, d), ErreurRapport);
    std::stringstream lu;
    lu << std::ifstream(existant).rdbuf();
    EXPECT_EQ(lu.str(), "ancien contenu");
    EXPECT_FALSE(fs::exists(dossier / "existant.pdf.tmp"));

    // Réussite : l'ancien fichier est remplacé.
    d.image_apres = image_rvb(10, 10);
    generer_rapport_pdf(existant, d, false);
    // The old text file would give -1 here, so a count of 1 proves that a readable PDF has taken
    // its place.
    EXPECT_EQ(nombre_pages(existant), 1);
    EXPECT_FALSE(fs::exists(dossier / "existant.pdf.tmp"));
}

// Les réglages de l'analyse forment le dernier tableau ; sans provenance, il n'y est pas.
TEST_F(Rapport, ReglagesDeLAnalyseEnDernierTableau) {
    const fs::path pdf = dossier / "provenance.pdf";
    DonneesRapport d = donnees_essai();
    ReglagesAnalyse reglages{};
    reglages.parametres.fils = 61;
    reglages.parametres.ext_active = true;
    reglages.echelle = {100.0, 1.0, "mm"};
    reglages.centre_manuel = cv::Point(640, 1480);
    const std::string empreinte(64, 'a');
    d.provenance = Provenance{"1.4.2", d.date_analyse, {{"lame_07.png", empreinte, reglages}}};
    generer_rapport_pdf(pdf, d);
    const std::string texte = texte_pdf(pdf);
    const std::size_t section = texte.find("Paramètres de l'analyse");
    ASSERT_NE(section, std::string::npos) << texte;
    EXPECT_GT(section, texte.find("Mesures calculées"));
    // Keeps only the text from the section onward, so the checks below cannot be satisfied by
    // similar words in the measures table, which also has an "Échelle" row.
    const std::string fin = texte.substr(section);
    EXPECT_THAT(fin, ::testing::ContainsRegex("Version de Dalvexor +1.4.2"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Date de l'analyse +2024-03-07 09:05:03"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Sensibilité marquage \\(fils\\) +61"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Analyse des extrémités \\(ext_active\\) +oui"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Échelle : unité +mm"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Centre manuel Y +1480"));
    EXPECT_THAT(fin, ::testing::ContainsRegex("Empreinte SHA-256 de l'image +" + empreinte));
    // Neither parameter was changed above, yet both must be listed: the table gives the full
    // settings, not just those that differ from the defaults.
    EXPECT_EQ(occurrences(fin, "(luminosite)") + occurrences(fin, "(ext_connexion)"), 2);

    // Ouvert depuis un projet : l'empreinte est dite celle de l'archive, pas de l'image.
    d.provenance->sources.front().fichier = FichierSource::Projet;
    generer_rapport_pdf(pdf, d);
    const std::string projet = texte_pdf(pdf);
    EXPECT_THAT(projet, ::testing::ContainsRegex("Empreinte SHA-256 du projet \\(\\.abx\\) +" + empreinte));
    EXPECT_THAT(projet, Not(HasSubstr("SHA-256 de l'image")));
    // The workbook uses an "Empreinte de" column to say what was hashed; in the report the row's
    // label already says so, and the extra row must not appear.
    EXPECT_THAT(projet, Not(HasSubstr("Empreinte de")));

    // Without provenance no digest of any kind may remain in the document, which the search over
    // the whole text confirms.
    d.provenance.reset();
    generer_rapport_pdf(pdf, d);
    EXPECT_THAT(texte_pdf(pdf), Not(HasSubstr("SHA-256")));
}
