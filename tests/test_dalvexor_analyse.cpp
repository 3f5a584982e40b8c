// Essais de la commande dalvexor-analyse, lancée comme un processus.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include "moteur/analyse.h"
#include "moteur/images.h"
#include "documents/preferences.h"
#include "base/version.h"
#include "documents/projet.h"
#include "synthese.h"
#include "support/chemins.h"
#include "support/confidentialite.h"
#include "lecteur_classeur.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// Result of one run of the command. The code stays at -1 until the process has finished. The
// output is kept twice because the split drops blank lines: lignes suits tests that read one JSON
// object per line, texte those that compare output byte for byte or require it to be empty.
struct Sortie {
    int code = -1;
    std::vector<std::string> lignes;  // sortie standard, une entrée par ligne
    std::string erreurs;
    std::string texte;  // sortie standard telle quelle
};

fs::path echantillon() { return fs::path(DALVEXOR_SOURCES_TESTS) / "assets" / "exemples" / "echantillon.png"; }

// Converts a path into an argument for QProcess. The string is read as UTF-8, so names such as
// "réuni.xlsx" need the narrow path encoding to be UTF-8 as well.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// GoogleTest builds a new fixture for each test, so each has its own temporary folder, deleted at
// the end. Runs inside one test share the same "maison" home, so preferences and salt written
// before a run are there for the next one to find.
class Commande : public ::testing::Test {
protected:
    QTemporaryDir dossier_;
    fs::path racine() const { return fs::path(dossier_.path().toStdString()); }

    // Lance la commande avec un dossier personnel isolé (réglages et sel de l'essai).
    Sortie lancer(const QStringList& arguments) {
        QProcess processus;
        processus.setProcessEnvironment(environnement_isole(dossier_.path() + "/maison"));
        processus.start(DALVEXOR_ANALYSE, arguments);
        // The limit is in milliseconds, so 300000 allows five minutes. EXPECT is used because the
        // ASSERT macros return without a value and so can't compile in a function that returns a
        // Sortie.
        EXPECT_TRUE(processus.waitForFinished(300000));
        Sortie s;
        s.code = processus.exitCode();
        const QByteArray octets = processus.readAllStandardOutput();
        // The bytes are stored before any decoding or splitting, so comparing texte between two
        // runs also covers line endings and blank lines.
        s.texte = octets.toStdString();
        const QString texte = QString::fromUtf8(octets);
        for (const QString& l : texte.split('\n', Qt::SkipEmptyParts)) s.lignes.push_back(l.toStdString());
        s.erreurs = QString::fromUtf8(processus.readAllStandardError()).toStdString();
        return s;
    }

    // The name may contain a subfolder, as in "lot/tissu_1.png", but that folder must already
    // exist because imwrite doesn't create it. The extension chooses the file format.
    fs::path ecrire_image(const std::string& nom, const cv::Mat& image) {
        const fs::path chemin = racine() / nom;
        cv::imwrite(chemin.string(), image);
        return chemin;
    }

    // Six entrées dans cet ordre : une image seule, puis le dossier (une image
    // corrompue et quatre images de tissu, triées par nom).
    QStringList petit_lot() {
        // Created first, since the image and text writes below go into this folder.
        fs::create_directories(racine() / "lot");
        synthese::OptionsTissu options;
        options.largeur = 320;
        options.hauteur = 240;
        options.filaments = 12;
        for (int i = 1; i <= 4; ++i) {
            // A different seed for each image gives each line its own content, so lines that are
            // swapped or repeated between parts show up in comparisons.
            options.graine = static_cast<std::uint64_t>(i);
            ecrire_image("lot/tissu_" + std::to_string(i) + ".png", synthese::image_tissu(options));
        }
        ecrire_fichier(racine() / "lot" / "b_corrompue.png", "pas une image");
        options.graine = 9;
        // Two arguments stand for six entries. The lone image is given first although its name
        // sorts last, which shows that arguments keep their order and that sorting by name applies
        // inside the folder.
        return {q(ecrire_image("z_seule.png", synthese::image_tissu(options))), q(racine() / "lot")};
    }
};

}  // namespace

// Runs the command on the sample image and calls the engine directly in the test process, then
// requires the same JSON text from both. A second run checks the default naming and the parameter
// overrides.
TEST_F(Commande, MemesMesuresQueLeMoteurSurLExemple) {
    const Sortie s = lancer({"--noms", q(echantillon())});
    ASSERT_EQ(s.code, 0) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 1u);

    const cv::Mat image = charger_image(echantillon()).image;
    Cache cache;
    // The mask is 255 everywhere, so the whole image is analysed, as for an image given without a
    // project. The nullopt arguments leave the optional inputs unset, matching a command line that
    // has no such options.
    const ResultatAnalyse r = executer_analyse(image, cv::Mat(image.size(), CV_8U, cv::Scalar(255)),
                                               construire_parametres_analyse(PARAMS_DEFAUT, 0), std::nullopt, cache,
                                               std::nullopt, "echantillon.png");
    FormatJson format;
    format.ascii_seulement = false;
    EXPECT_EQ(s.lignes[0], ecrire_json(r.mesures, format));
    // The parsed object is a temporary that lives until the end of this statement, so the pointer
    // from trouver must be used here. Tests that read several keys keep the object in a variable
    // first.
    EXPECT_EQ(lire_json(s.lignes[0]).trouver("Pétales")->entier(), 5);
    // Progress goes to the error output, which leaves standard output with nothing but JSON lines.
    EXPECT_NE(s.erreurs.find("[1/1] echantillon.png"), std::string::npos);

    // Sans --noms, la préférence par défaut pseudonymise ; --parametre s'applique.
    const Sortie p = lancer({"--parametre", "ext_active=true", "--parametre", "fils=60", q(echantillon())});
    ASSERT_EQ(p.code, 0) << p.erreurs;
    const Valeur v = lire_json(p.lignes[0]);
    // The pseudonym keeps the extension: "IMG-", eight uppercase hexadecimal digits, then ".png".
    EXPECT_TRUE(QRegularExpression("^IMG-[0-9A-F]{8}\\.png$").match(QString::fromStdString(v.trouver("Fichier")->texte())).hasMatch());
    EXPECT_NE(v.trouver("Nb Extrémités"), nullptr);
    // The sensitivity is 45 by default. Raising it to 60 must reduce the marked area, which proves
    // that the value reached the engine and was not merely accepted.
    EXPECT_LT(v.trouver("Aire Marquage (px)")->entier(), lire_json(s.lignes[0]).trouver("Aire Marquage (px)")->entier());
}

// One unusable image must not stop the others. The prefixes a_, b_ and c_ fix the order expected
// in the output, and "notes.txt" must produce no line at all, hence three lines for four files.
TEST_F(Commande, DossierAvecImagesRefusees) {
    const fs::path lot = racine() / "lot";
    fs::create_directory(lot);
    { std::ofstream(lot / "a_corrompue.png") << "pas une image"; }
    // 10 × 10 px is below the 16 × 16 minimum. The file decodes correctly, so it's refused for its
    // size and gets a different message from the corrupt one.
    cv::imwrite((lot / "b_petite.png").string(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)));
    fs::copy_file(echantillon(), lot / "c_bonne.png");
    { std::ofstream(lot / "notes.txt") << "ignoré"; }

    // With two threads, images may finish in another order, yet the lines must still follow the
    // file names.
    const Sortie s = lancer({"--noms", "--threads", "2", q(lot), "--xlsx", q(racine() / "lot.xlsx")});
    EXPECT_EQ(s.code, 1) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 3u);
    const Valeur a = lire_json(s.lignes[0]);
    const Valeur b = lire_json(s.lignes[1]);
    EXPECT_EQ(a.trouver("Fichier")->texte(), "a_corrompue.png");
    EXPECT_EQ(a.trouver("Erreur")->texte(), "Le fichier « a_corrompue.png » est corrompu ou n'est pas une image valide.");
    // A refused entry has exactly two keys, "Fichier" and "Erreur". It carries no empty or zero
    // measures that could be taken for results.
    EXPECT_EQ(a.objet().size(), 2u);
    EXPECT_EQ(b.trouver("Erreur")->texte(),
              "L'image est trop petite (10 × 10 px) : le minimum est 16 × 16 px.");
    EXPECT_EQ(lire_json(s.lignes[2]).trouver("Pétales")->entier(), 5);

    // Le classeur : colonnes « Fichier », « Erreur », puis les mesures.
    const std::string chaines = lire_membre_zip(racine() / "lot.xlsx", "xl/sharedStrings.xml");
    // The search includes the angle brackets so that it matches a whole text and not part of a
    // longer one. The positions then have to follow the column order.
    EXPECT_LT(chaines.find(">Fichier<"), chaines.find(">Erreur<"));
    EXPECT_LT(chaines.find(">Erreur<"), chaines.find(">Aire Forme (px)<"));
    EXPECT_NE(chaines.find("c_bonne.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(racine() / "lot.xlsx.tmp"));

    // Sous pseudonyme, les messages d'erreur ne citent pas le nom réel.
    const Sortie pseudo = lancer({"--pseudonymiser", q(lot)});
    ASSERT_EQ(pseudo.lignes.size(), 3u);
    const std::string pseudonyme = lire_json(pseudo.lignes[0]).trouver("Fichier")->texte();
    // The pseudonym of this run is read from the line itself and put into the expected message, so
    // the test doesn't depend on the salt.
    EXPECT_EQ(lire_json(pseudo.lignes[0]).trouver("Erreur")->texte(),
              "Le fichier « " + pseudonyme + " » est corrompu ou n'est pas une image valide.");
    // "_bonne" appears in the real name of the valid image, so this covers its line too, beyond
    // the error message checked above.
    for (const std::string& l : pseudo.lignes) EXPECT_EQ(l.find("_bonne"), std::string::npos) << l;
}

// Saves a project with its own mask, centre, scale and image name, then checks which of these the
// command keeps and which an option replaces. The plain sample image goes through the same runs as
// a point of comparison.
TEST_F(Commande, ProjetAvecMasqueCentreEtEchelle) {
    Projet projet;
    projet.image = charger_image(echantillon()).image;
    projet.masque = cv::Mat(projet.image.size(), CV_8U, cv::Scalar(255));
    // Zero excludes the left half, while the right half stays at 255. The shape area must
    // therefore be smaller than that of the same image analysed whole.
    projet.masque(cv::Rect(0, 0, projet.image.cols / 2, projet.image.rows)).setTo(0);
    projet.centre_manuel = cv::Point(100, 120);
    // Two pixels for one µm. The --echelle option takes its values in the same order, so "4,1,mm"
    // means four pixels per millimetre.
    projet.echelle = Echelle{2.0, 1.0, "µm"};
    // This name must appear in the results, and not "essai.abx", the name of the archive given on
    // the command line.
    projet.nom_image_origine = "coupe 3.png";
    const fs::path chemin = racine() / "essai.abx";
    sauvegarder_projet(chemin, projet);

    const Sortie s = lancer({"--noms", q(chemin), q(echantillon()), "--echelle", "4,1,mm"});
    ASSERT_EQ(s.code, 0) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 2u);
    const Valeur v = lire_json(s.lignes[0]);
    EXPECT_EQ(v.trouver("Fichier")->texte(), "coupe 3.png");
    EXPECT_EQ(v.trouver("Centre X")->entier(), 100);
    EXPECT_EQ(v.trouver("Centre Y")->entier(), 120);
    EXPECT_EQ(v.trouver("Unité de mesure")->texte(), "mm");  // --echelle remplace celle du projet
    const Valeur entiere = lire_json(s.lignes[1]);
    EXPECT_LT(v.trouver("Aire Forme (px)")->entier(), entiere.trouver("Aire Forme (px)")->entier());
    // Four pixels per mm make 16 pixels per mm², so 1600 px would give 100 mm². The division uses
    // the pixel area of the same line, and the result is rounded to two decimals as in the output.
    EXPECT_DOUBLE_EQ(v.trouver("Aire Forme (mm²)")->reel(),
                     arrondir(static_cast<double>(v.trouver("Aire Forme (px)")->entier()) / 16.0, 2));

    // Sans --echelle, le projet garde la sienne ; une image seule n'a pas de colonnes d'échelle.
    const Sortie propre = lancer({"--noms", q(chemin), q(echantillon())});
    ASSERT_EQ(propre.code, 0) << propre.erreurs;
    // Without the option the same archive gives µm again, so the earlier run replaced the scale
    // for its own results and didn't alter the project file.
    EXPECT_EQ(lire_json(propre.lignes[0]).trouver("Unité de mesure")->texte(), "µm");
    EXPECT_NE(lire_json(propre.lignes[0]).trouver("Aire Forme (µm²)"), nullptr);
    EXPECT_EQ(lire_json(propre.lignes[1]).trouver("Unité de mesure"), nullptr);
}

// La feuille « Paramètres » : réglages communs une fois, réglages propres au projet
// dans sa ligne, empreinte des octets de chaque entrée, rien pour une entrée illisible.
TEST_F(Commande, ClasseurDitCommentChaqueResultatAEteObtenu) {
    Projet projet;
    projet.image = charger_image(echantillon()).image;
    projet.masque = cv::Mat(projet.image.size(), CV_8U, cv::Scalar(255));
    projet.centre_manuel = cv::Point(100, 120);
    projet.echelle = Echelle{2.0, 1.0, "µm"};
    // The project asks for 70 while the plain image uses the default 45. This difference is what
    // moves the setting out of the common part of the sheet and into the rows.
    projet.parametres.fils = 70;
    projet.nom_image_origine = "coupe.png";
    const fs::path chemin_projet = racine() / "essai.abx";
    sauvegarder_projet(chemin_projet, projet);
    const fs::path corrompue = racine() / "corrompue.png";
    ecrire_fichier(corrompue, "pas une image");
    const fs::path classeur = racine() / "r.xlsx";

    // The tophat value on the command line applies to the project as well as to the images, so
    // it's the same for the readable entries and appears once, among the common settings.
    const Sortie s = lancer({"--noms", "--parametre", "tophat=7", q(echantillon()), q(chemin_projet), q(corrompue),
                             "--xlsx", q(classeur)});
    ASSERT_EQ(s.code, 1) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 3u);
    // Fingerprints belong to the "Paramètres" sheet. The JSON lines must stay free of them.
    for (const std::string& l : s.lignes) EXPECT_EQ(l.find("SHA-256"), std::string::npos) << l;

    const ClasseurLu lu = lire_classeur(classeur);
    ASSERT_EQ(lu.feuilles.size(), 2u);
    EXPECT_EQ(lu.feuilles[0].nom, "Sheet1");
    const FeuilleLue& p = lu.feuilles[1];
    EXPECT_EQ(p.nom, "Paramètres");
    EXPECT_EQ(p.textes(0), (std::vector<std::string>{"Réglage", "Valeur"}));
    // Finds a common setting by its label and returns the cell beside it. An unknown label gives
    // an invalid QVariant, which lets the test also check that a setting isn't among the common
    // ones.
    const auto valeur = [&](const std::string& reglage) -> QVariant {
        const std::optional<std::size_t> ligne = p.trouver_ligne(reglage);
        return ligne ? p.cellule(*ligne, 1) : QVariant();
    };
    EXPECT_EQ(valeur("Version de Dalvexor").toString().toStdString(), VERSION_APP);
    EXPECT_TRUE(QDateTime::fromString(valeur("Date de l'analyse").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
    EXPECT_EQ(valeur("Gros amas (tophat)").toDouble(), 7.0);  // commun : --parametre s'applique partout
    EXPECT_FALSE(valeur("Sensibilité marquage (fils)").isValid());  // diffère : dans les lignes

    // The row titled "Fichier" starts the second table of the sheet, with one row per entry. It's
    // located by its text because its position depends on how many common settings come before it.
    const std::optional<std::size_t> titres = p.trouver_ligne("Fichier");
    ASSERT_TRUE(titres);
    const std::vector<std::string> colonnes = p.textes(*titres);
    ASSERT_GE(colonnes.size(), 2u);
    EXPECT_EQ(colonnes[1], "SHA-256");
    const auto sha256 = [](const fs::path& f) {
        return QCryptographicHash::hash(QByteArray::fromStdString(lire_fichier(f)), QCryptographicHash::Sha256).toHex().toStdString();
    };
    // Turns a column title into its index, so the test doesn't depend on how many columns there
    // are. A title that isn't found gives colonnes.size(), one past the last title.
    const auto colonne = [&](const std::string& nom) {
        return static_cast<std::size_t>(std::find(colonnes.begin(), colonnes.end(), nom) - colonnes.begin());
    };
    // The rows follow the order of the arguments directly under the titles: sample image, project,
    // corrupt file.
    const std::size_t image = *titres + 1, du_projet = *titres + 2, illisible = *titres + 3;
    EXPECT_EQ(p.textes(image)[0], "echantillon.png");
    EXPECT_EQ(p.textes(du_projet)[0], "coupe.png");
    EXPECT_EQ(p.textes(illisible)[0], "corrompue.png");
    EXPECT_EQ(p.cellule(image, 1).toString().toStdString(), sha256(echantillon()));
    EXPECT_EQ(p.cellule(du_projet, 1).toString().toStdString(), sha256(chemin_projet));
    // A fingerprint needs the bytes of a file and not a decoded image, so the corrupt entry has
    // one too.
    EXPECT_EQ(p.cellule(illisible, 1).toString().toStdString(), sha256(corrompue));
    // L'empreinte de la ligne du projet est celle de l'archive, et chaque ligne le dit.
    ASSERT_GE(colonnes.size(), 3u);
    EXPECT_EQ(colonnes[2], "Empreinte de");
    EXPECT_EQ(p.cellule(image, 2).toString(), QString("l'image"));
    EXPECT_EQ(p.cellule(du_projet, 2).toString(), QString("l'archive du projet (.abx)"));
    EXPECT_EQ(p.cellule(illisible, 2).toString(), QString("l'image"));
    EXPECT_EQ(p.cellule(image, colonne("Sensibilité marquage (fils)")).toDouble(), 45.0);
    EXPECT_EQ(p.cellule(du_projet, colonne("Sensibilité marquage (fils)")).toDouble(), 70.0);
    EXPECT_EQ(p.cellule(du_projet, colonne("Échelle : unité")).toString(), QString("µm"));
    EXPECT_EQ(p.cellule(du_projet, colonne("Centre manuel X")).toDouble(), 100.0);
    // A cell with nothing to report stays empty instead of holding zero, which could be read as a
    // real coordinate. The same goes for the settings of the unreadable entry, since no analysis
    // used them.
    EXPECT_FALSE(p.cellule(image, colonne("Centre manuel X")).isValid());
    EXPECT_FALSE(p.cellule(illisible, colonne("Sensibilité marquage (fils)")).isValid());
}

// Each entry gets a subfolder named after it without its extension, here "echantillon". The test
// counts the views, looks for some exact file names, then compares one view with its source pixel
// by pixel.
TEST_F(Commande, VuesEcritesSousDesNomsPropres) {
    const fs::path vues = racine() / "vues";
    const Sortie s = lancer({"--noms", "--parametre", "ext_active=true", "--vues", q(vues), q(echantillon())});
    ASSERT_EQ(s.code, 0) << s.erreurs;
    std::vector<std::string> noms;
    // directory_iterator gives no guaranteed order, so the names are counted here and then looked
    // up one by one.
    for (const auto& e : fs::directory_iterator(vues / "echantillon")) noms.push_back(e.path().filename().string());
    EXPECT_EQ(noms.size(), 15u);
    for (const char* attendu : {"Rendu_Final_Complet.png", "1a._Originale_(Couleur).png",
                                "2._Pré-Dalvexor_(Lumi_Contraste).png", "13._JUSTE_les_Points_Extrémités.png"}) {
        EXPECT_TRUE(fs::exists(vues / "echantillon" / attendu)) << attendu;
    }
    // Couleurs telles qu'affichées : la vue couleur relue est l'image d'origine.
    const cv::Mat relue = cv::imread((vues / "echantillon" / "1a._Originale_(Couleur).png").string());
    const cv::Mat originale = cv::imread(echantillon().string());
    // PNG is lossless and NORM_INF is the largest difference over all pixels and channels. Zero
    // therefore means identical images; a swap of red and blue would show up here.
    EXPECT_EQ(cv::norm(relue, originale, cv::NORM_INF), 0.0);
}

// Chaque erreur d'usage est essayée dans le processus (test_ligne_commande) ; ici, le
// programme lui-même : code 2, rien sur la sortie standard, le message et le renvoi à l'aide
// sur la sortie d'erreur, rien d'écrit ; puis l'aide.
TEST_F(Commande, ErreursDUsageSansRienEcrire) {
    const fs::path classeur = racine() / "r.xlsx";
    // The second case names a workbook and a valid image next to the unknown option, so there
    // would be something to write if the analysis started. The first case has no argument at all.
    const std::vector<std::pair<QStringList, std::string>> cas = {
        {{}, "Aucune image, aucun projet ni dossier à analyser."},
        {{"--inconnue", "--xlsx", q(classeur), q(echantillon())}, "Option inconnue : « --inconnue »."},
    };
    for (const auto& [arguments, message] : cas) {
        const Sortie s = lancer(arguments);
        EXPECT_EQ(s.code, 2) << message;
        EXPECT_TRUE(s.texte.empty()) << message;
        // Strict equality also excludes any progress line or extra warning around the message.
        EXPECT_EQ(s.erreurs, "dalvexor-analyse : " + message + "\n(dalvexor-analyse --help pour l'aide)\n");
    }
    EXPECT_FALSE(fs::exists(classeur));
    const Sortie aide = lancer({"--help"});
    EXPECT_EQ(aide.code, 0);
    EXPECT_EQ(aide.lignes.front(), "Usage : dalvexor-analyse [OPTIONS] CHEMIN...");
}

// Runs the same six entries once in full and then split into N parts. Joining the outputs from
// part 0 to part N-1 must give back the full text byte for byte, so the parts are contiguous,
// without gaps or repeats.
TEST_F(Commande, PartsMisesBoutABoutEgalesAUneSeuleExecution) {
    const QStringList entrees = petit_lot();
    const Sortie tout = lancer(QStringList{"--noms"} + entrees);
    ASSERT_EQ(tout.code, 1) << tout.erreurs;  // l'image corrompue
    ASSERT_EQ(tout.lignes.size(), 6u);
    EXPECT_EQ(lire_json(tout.lignes[0]).trouver("Fichier")->texte(), "z_seule.png");
    EXPECT_EQ(lire_json(tout.lignes[1]).trouver("Fichier")->texte(), "b_corrompue.png");

    for (const int n : {2, 4, 7}) {  // parts égales, inégales, et des parts vides
        std::string concatenation;
        std::vector<std::size_t> tailles;
        for (int k = 0; k < n; ++k) {
            const QString part = QString("%1/%2").arg(k).arg(n);
            const Sortie s = lancer(QStringList{"--noms", "--part", part} + entrees);
            // Whether a part contains the corrupt image depends on N and k, so the expected code
            // is deduced from its output: 1 with an "Erreur" key, 0 without. An empty part
            // succeeds and prints nothing.
            const bool erreur = s.texte.find("\"Erreur\"") != std::string::npos;
            EXPECT_EQ(s.code, erreur ? 1 : 0) << part.toStdString() << s.erreurs;
            EXPECT_NE(s.erreurs.find("part " + part.toStdString()), std::string::npos) << s.erreurs;
            concatenation += s.texte;
            tailles.push_back(s.lignes.size());
        }
        EXPECT_EQ(concatenation, tout.texte) << "N = " << n;
        const auto [plus_petite, plus_grande] = std::minmax_element(tailles.begin(), tailles.end());
        // The sizes may differ by one at most. Six entries give 3 and 3 for N = 2, two parts of 2
        // and two of 1 for N = 4, and for N = 7 six parts of 1 and one empty.
        EXPECT_LE(*plus_grande - *plus_petite, 1u) << "N = " << n;
    }
}

// Each part's output is saved to a file and the files are merged into one workbook, which is
// compared with that of a full run. Merging follows the order of the arguments and not the part
// numbers.
TEST_F(Commande, FusionDesPartsDansLOrdreDonne) {
    const QStringList entrees = petit_lot();
    const Sortie tout = lancer(QStringList{"--noms", "--xlsx", q(racine() / "tout.xlsx")} + entrees);
    ASSERT_EQ(tout.lignes.size(), 6u) << tout.erreurs;
    const fs::path a = racine() / "a.jsonl";
    const fs::path b = racine() / "b.jsonl";
    ecrire_fichier(a, lancer(QStringList{"--noms", "--part", "0/2"} + entrees).texte);
    // Blank lines, including one ending in a carriage return, must be skipped: the count expected
    // below is still six.
    ecrire_fichier(b, lancer(QStringList{"--noms", "--part", "1/2"} + entrees).texte + "\n\r\n");  // lignes vides

    // Le classeur réuni est celui d'une seule exécution ; rien n'est analysé, rien
    // ne sort sur la sortie standard, et le code rend compte de la ligne « Erreur ».
    const fs::path reuni = racine() / "réuni.xlsx";
    const Sortie f = lancer({"--fusionner", q(a), q(b), "--xlsx", q(reuni)});
    EXPECT_EQ(f.code, 1) << f.erreurs;
    EXPECT_TRUE(f.texte.empty());
    EXPECT_NE(f.erreurs.find("6 ligne(s)"), std::string::npos) << f.erreurs;
    // Cells that use shared strings hold an index and not the text, so equal sheet XML doesn't by
    // itself prove equal texts. That's why the sheets are also compared once read back.
    EXPECT_EQ(lire_membre_zip(reuni, "xl/worksheets/sheet1.xml"),
              lire_membre_zip(racine() / "tout.xlsx", "xl/worksheets/sheet1.xml"));
    // Les textes de la feuille des mesures, relus, sont les mêmes ; le classeur d'une
    // exécution y ajoute sa feuille « Paramètres », que les lignes JSON ne portent pas.
    EXPECT_EQ(lire_classeur(reuni).feuille("Sheet1").lignes, lire_classeur(racine() / "tout.xlsx").feuille("Sheet1").lignes);

    // Dans l'autre ordre, la seconde part vient en tête.
    const fs::path inverse = racine() / "inverse.xlsx";
    ASSERT_EQ(lancer({"--fusionner", q(b), q(a), "--xlsx", q(inverse)}).code, 1);
    const std::string chaines = lire_membre_zip(inverse, "xl/sharedStrings.xml");
    // With three entries in each part, the second starts at tissu_2 after z_seule, b_corrompue and
    // tissu_1. Given first, it puts tissu_2 ahead of z_seule.
    EXPECT_LT(chaines.find(">tissu_2.png<"), chaines.find(">z_seule.png<"));

    // Des lignes sans erreur donnent 0.
    ecrire_fichier(a, tout.lignes[0] + "\n");
    EXPECT_EQ(lancer({"--fusionner", q(a), "--xlsx", q(inverse)}).code, 0);
}

// Mots de la partie « Mesures par image » du rapport d'un lot (N°, code et cellules de chaque
// ligne), une ligne de texte par ligne, sans les blancs de la mise en page.
std::string mesures_du_rapport(const fs::path& pdf) {
    const std::string texte = texte_pdf_mis_en_page(pdf);
    const std::size_t debut = texte.find("Mesures par image");
    const std::size_t fin = texte.find("Images en erreur");
    if (debut == std::string::npos || fin == std::string::npos) return {};
    std::istringstream lignes(texte.substr(debut, fin - debut));
    std::string mots;
    for (std::string ligne; std::getline(lignes, ligne);) {
        std::istringstream flux(ligne);
        for (std::string mot; flux >> mot;) mots += mot + " ";
        // Each word is followed by a space, and the last one of a line becomes a newline: "  1
        // a.png  12" gives "1 a.png 12\n". A blank line adds nothing, since the text then ends
        // with a newline or is still empty.
        if (!mots.empty() && mots.back() == ' ') mots.back() = '\n';
    }
    return mots;
}

// --pdf : le rapport d'une exécution et celui des parts réunies montrent les mêmes lignes ;
// le premier donne l'empreinte de chaque fichier, le second renvoie aux classeurs des parts.
TEST_F(Commande, RapportDuLotEcritParLAnalyseEtParLaFusion) {
    const QStringList entrees = petit_lot();
    const fs::path pdf_tout = racine() / "tout.pdf";
    const Sortie tout = lancer(QStringList{"--noms", "--pdf", q(pdf_tout)} + entrees);
    ASSERT_EQ(tout.lignes.size(), 6u) << tout.erreurs;
    const fs::path a = racine() / "a.jsonl";
    const fs::path b = racine() / "b.jsonl";
    ecrire_fichier(a, lancer(QStringList{"--noms", "--part", "0/2"} + entrees).texte);
    ecrire_fichier(b, lancer(QStringList{"--noms", "--part", "1/2"} + entrees).texte);
    const fs::path pdf_reuni = racine() / "réuni.pdf";
    const Sortie f = lancer({"--fusionner", q(a), q(b), "--pdf", q(pdf_reuni)});
    EXPECT_EQ(f.code, 1) << f.erreurs;
    EXPECT_NE(f.erreurs.find("6 ligne(s) réunie(s) dans « réuni.pdf »"), std::string::npos) << f.erreurs;

    const std::string mesures = mesures_du_rapport(pdf_tout);
    // Also guards the comparison that follows: two empty extracts would be equal, and finding this
    // name proves that the section was really read.
    EXPECT_NE(mesures.find("tissu_2.png"), std::string::npos) << mesures;
    EXPECT_EQ(mesures_du_rapport(pdf_reuni), mesures);
    const std::string texte_tout = texte_pdf_mis_en_page(pdf_tout);
    std::vector<fs::path> fichiers = {racine() / "z_seule.png"};
    for (const auto& f : fs::directory_iterator(racine() / "lot")) fichiers.push_back(f.path());
    // The lone image plus the five files of the folder. The corrupt one is included, so its
    // fingerprint must be in the report as well.
    ASSERT_EQ(fichiers.size(), 6u);
    for (const fs::path& fichier : fichiers) {
        const std::string empreinte =
            QCryptographicHash::hash(QByteArray::fromStdString(lire_fichier(fichier)), QCryptographicHash::Sha256).toHex().toStdString();
        EXPECT_NE(texte_tout.find(empreinte), std::string::npos) << fichier;
    }
    EXPECT_NE(texte_pdf_mis_en_page(pdf_reuni).find("du classeur de chaque part"), std::string::npos);
}

// Merging is all or nothing. Good lines before and after the bad one, and a good file ahead of it,
// must not lead to a partial workbook, and the existing one must keep its content.
TEST_F(Commande, FusionRefuseUneLigneSansRienEcrire) {
    const fs::path bonnes = racine() / "bonnes.jsonl";
    const fs::path mauvaises = racine() / "mauvaises.jsonl";
    const std::string ligne = "{\"Fichier\": \"a.png\", \"Aire Forme (px)\": 12}\n";
    ecrire_fichier(bonnes, ligne + ligne);
    const fs::path classeur = racine() / "lot.xlsx";
    ecrire_fichier(classeur, "ancien");

    // The cases are text that isn't JSON, an object cut short, then valid JSON that isn't an
    // object: array, number and string. The last is 2 << 20, or 2,097,152 spaces: a line that long
    // is refused and not skipped as blank.
    for (const std::string& fautive : {std::string("pas du json"), std::string("{\"Fichier\": \"b.png\", \"Aire"),
                                       std::string("[1, 2]"), std::string("42"), std::string("\"texte\""),
                                       std::string(2u << 20, ' ')}) {
        ecrire_fichier(mauvaises, ligne + "\n" + fautive + "\n" + ligne);
        const Sortie s = lancer({"--fusionner", q(bonnes), q(mauvaises), "--xlsx", q(classeur)});
        EXPECT_EQ(s.code, 1) << fautive.substr(0, 40);
        EXPECT_NE(s.erreurs.find(mauvaises.string() + ":3 : ligne refusée"), std::string::npos) << s.erreurs;
        EXPECT_NE(s.erreurs.find("Classeur non écrit."), std::string::npos) << s.erreurs;
        EXPECT_EQ(lire_fichier(classeur), "ancien");
        EXPECT_FALSE(fs::exists(racine() / "lot.xlsx.tmp"));
    }

    // Un fichier absent ou un dossier : refusés de même.
    for (const fs::path& illisible : {racine() / "absent.jsonl", racine()}) {
        const Sortie s = lancer({"--fusionner", q(bonnes), q(illisible), "--xlsx", q(classeur)});
        EXPECT_EQ(s.code, 1);
        EXPECT_NE(s.erreurs.find("« " + illisible.string() + " » ne peut pas être lu."), std::string::npos) << s.erreurs;
        EXPECT_EQ(lire_fichier(classeur), "ancien");
    }
}

namespace {

// Variable d'environnement du processus d'essai, rendue à sa valeur à la fin de la portée.
class VariableTemporaire {
public:
    VariableTemporaire(const char* nom, const QString& valeur)
        : nom_(nom), definie_(qEnvironmentVariableIsSet(nom)), ancienne_(qgetenv(nom)) {
        qputenv(nom_, valeur.toUtf8());
    }
    ~VariableTemporaire() {
        if (definie_) {
            qputenv(nom_, ancienne_);
        } else {
            qunsetenv(nom_);
        }
    }
    // A copy would restore the variable a second time, possibly after another value had been set.
    VariableTemporaire(const VariableTemporaire&) = delete;
    VariableTemporaire& operator=(const VariableTemporaire&) = delete;

private:
    const char* nom_;
    bool definie_;
    QByteArray ancienne_;
};

}  // namespace

// La commande a l'identité de la fenêtre : elle lit la préférence écrite dans le
// magasin « Dalvexor » et nomme une image par le pseudonyme du sel partagé.
TEST_F(Commande, MemeIdentiteQueLaFenetre) {
    // The same home folder that lancer gives to the command. The test process and its child must
    // agree on it for preferences and salt to be shared.
    const QString maison = dossier_.path() + "/maison";
    const VariableTemporaire donnees("XDG_DATA_HOME", maison + "/.local/share");
    // setPath affects only the QSettings objects created afterwards, so it has to come before
    // creer_reglages.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, maison + "/.config");
    definir_identite_application();
    const QByteArray sel = charger_sel(fichier_sel());
    // Nothing has run yet in this new folder, so the first load must itself supply a 16-byte salt.
    // The command then has to find that one and not create its own.
    ASSERT_EQ(sel.size(), 16);
    // Confirms that the salt is under the temporary home and not in the personal folder of whoever
    // runs the tests.
    ASSERT_TRUE(QFileInfo(fichier_sel()).absoluteFilePath().startsWith(maison + "/.local/share/"));
    const std::string pseudonyme = pseudonymiser_nom(q(echantillon()), sel).toStdString();

    {
        // The block matters: QSettings writes its pending changes when destroyed, so the
        // preference is on disk before the command starts and reads it.
        const std::unique_ptr<QSettings> reglages = creer_reglages();
        Preferences(*reglages).definir_pseudonymiser_imports(false);
    }
    const Sortie noms = lancer({q(echantillon())});
    ASSERT_EQ(noms.code, 0) << noms.erreurs;
    ASSERT_EQ(noms.lignes.size(), 1u);
    EXPECT_EQ(lire_json(noms.lignes[0]).trouver("Fichier")->texte(), "echantillon.png");

    {
        const std::unique_ptr<QSettings> reglages = creer_reglages();
        Preferences(*reglages).definir_pseudonymiser_imports(true);
    }
    const Sortie pseudo = lancer({q(echantillon())});
    ASSERT_EQ(pseudo.code, 0) << pseudo.erreurs;
    ASSERT_EQ(pseudo.lignes.size(), 1u);
    EXPECT_EQ(lire_json(pseudo.lignes[0]).trouver("Fichier")->texte(), pseudonyme);
    // The option and the preference must lead to the same pseudonym, the one computed in the test
    // process.
    EXPECT_EQ(lire_json(lancer({"--pseudonymiser", q(echantillon())}).lignes[0]).trouver("Fichier")->texte(),
              pseudonyme);
}

// Un dossier d'images de microscope : chaque ligne porte l'échelle que son fichier donne
// (ou aucune), --echelle l'emporte sur toutes ; profondeur et canaux dits sur la sortie
// d'erreur ; cinq canaux refusés ; la feuille « Paramètres » dit d'où vient chaque échelle.
TEST_F(Commande, DossierMixteDImagesDeMicroscope) {
    const fs::path fabrique = racine() / "fabrique";
    const std::string echec = ecrire_images_microscope(fabrique);
    ASSERT_TRUE(echec.empty()) << echec;
    const fs::path lot = racine() / "microscope";
    fs::create_directory(lot);
    // Four files are picked from the generated set so that the number of lines is known. Sorted by
    // name they come out as jfif, ome, pages and phys, which gives the indexes used below.
    for (const char* nom : {"ome_12bits_2canaux.ome.tif", "phys_metre.png", "jfif_pouce.jpg", "pages_5canaux.tif"})
        fs::copy_file(fabrique / nom, lot / nom);

    const Sortie s = lancer({"--noms", "--threads", "2", q(lot), "--xlsx", q(racine() / "microscope.xlsx")});
    EXPECT_EQ(s.code, 1) << s.erreurs;  // une entrée refusée
    ASSERT_EQ(s.lignes.size(), 4u) << s.erreurs;
    const Valeur jpeg = lire_json(s.lignes[0]);
    const Valeur ome = lire_json(s.lignes[1]);
    const Valeur cinq = lire_json(s.lignes[2]);
    const Valeur png = lire_json(s.lignes[3]);
    EXPECT_EQ(jpeg.trouver("Fichier")->texte(), "jfif_pouce.jpg");
    EXPECT_EQ(jpeg.trouver("Unité de mesure"), nullptr);  // 300 ppp : pas une échelle
    for (const Valeur* v : {&ome, &png}) {
        ASSERT_NE(v->trouver("Unité de mesure"), nullptr) << ecrire_json(*v);
        EXPECT_EQ(v->trouver("Unité de mesure")->texte(), "µm");
        EXPECT_DOUBLE_EQ(v->trouver("Ratio (px par unité)")->reel(), 2.0);
        // Two pixels per µm make four pixels per µm², so 1001 px would give 250.25 µm².
        EXPECT_DOUBLE_EQ(v->trouver("Aire Forme (µm²)")->reel(),
                         std::round(v->trouver("Aire Forme (px)")->reel() / 4.0 * 100) / 100);
    }
    EXPECT_NE(cinq.trouver("Erreur")->texte().find("compte 5 canaux"), std::string::npos);
    EXPECT_NE(s.erreurs.find("« ome_12bits_2canaux.ome.tif » : Image 12 bits ramenée sur 8 bits"), std::string::npos)
        << s.erreurs;
    EXPECT_NE(s.erreurs.find("2 canaux composés : canal 1 → bleu, canal 2 → vert"), std::string::npos);
    const std::string chaines = lire_membre_zip(racine() / "microscope.xlsx", "xl/sharedStrings.xml");
    EXPECT_NE(chaines.find("lue dans le fichier (OME-XML)"), std::string::npos);
    EXPECT_NE(chaines.find("lue dans le fichier (PNG (pHYs))"), std::string::npos);

    // --echelle l'emporte ; --canaux choisit la composition.
    const Sortie imposee = lancer({"--noms", "--echelle", "10,1,mm", "--canaux", "2,1", q(lot)});
    ASSERT_EQ(imposee.lignes.size(), 4u) << imposee.erreurs;
    // Index 2 is the image with five channels, still refused, so it has no scale to check. The
    // JPEG at index 0 had no unit in the first run and now takes the imposed one.
    for (std::size_t i : {0u, 1u, 3u}) {
        const Valeur v = lire_json(imposee.lignes[i]);
        EXPECT_EQ(v.trouver("Unité de mesure")->texte(), "mm");
        EXPECT_DOUBLE_EQ(v.trouver("Ratio (px par unité)")->reel(), 10.0);
    }
    // The first number is the channel shown in blue and the second the one in green. "2,1"
    // therefore reverses the default composition checked in the first run.
    EXPECT_NE(imposee.erreurs.find("canal 2 → bleu, canal 1 → vert"), std::string::npos) << imposee.erreurs;
    // In turn: a channel number that is too high, a single value, zeros although channels count
    // from 1, letters, and four values where at most three are accepted. These are usage errors,
    // hence code 2.
    for (const char* mauvais : {"5,1", "1", "0,0", "a,b", "1,2,3,4"}) {
        const Sortie refus = lancer({"--canaux", mauvais, q(lot)});
        EXPECT_EQ(refus.code, 2) << mauvais;
        EXPECT_NE(refus.erreurs.find("--canaux attend B,V[,R]"), std::string::npos) << refus.erreurs;
    }
}
