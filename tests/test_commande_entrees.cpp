// Entrées hostiles ou maladroites données à dalvexor-analyse, lancée comme un
// processus : centres lointains, fichiers spéciaux, noms de projet qui visent un
// autre dossier, noms qui se rejoignent, nombres non finis, caractères que XML
// refuse, noms qui ne sont pas de l'UTF-8, vues impossibles à écrire, valeurs de
// paramètre douteuses, dossiers sans image, avertissements du chargement.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zip.h>

#include "base/valeur.h"
#include "documents/projet.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

struct Sortie {
    int code = -1;
    bool finie = false;
    std::vector<Valeur> lignes;  // sortie standard, une valeur JSON par ligne
    std::string sortie;          // octets bruts
    std::string erreurs;         // octets bruts
};

bool utf8_valide(const std::string& octets) {
    QStringDecoder decodeur(QStringDecoder::Utf8);
    const QString texte = decodeur(QByteArray::fromStdString(octets));
    return !decodeur.hasError();
}

fs::path echantillon() { return fs::path(DALVEXOR_SOURCES_TESTS) / "assets" / "exemples" / "echantillon.png"; }

// Petite image analysable : un disque sur fond sombre.
cv::Mat petite_image() {
    cv::Mat image(40, 48, CV_8UC3, cv::Scalar(20, 30, 40));
    cv::circle(image, {24, 20}, 12, cv::Scalar(60, 200, 60), cv::FILLED);
    return image;
}

// Archive ZIP faite de membres donnés (pour des réglages de projet écrits à la main).
void ecrire_zip(const fs::path& chemin, const std::vector<std::pair<std::string, std::string>>& membres) {
    int erreur = 0;
    zip_t* zip = zip_open(chemin.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erreur);
    ASSERT_NE(zip, nullptr);
    for (const auto& [nom, octets] : membres) {
        zip_source_t* source = zip_source_buffer(zip, octets.data(), octets.size(), 0);
        ASSERT_GE(zip_file_add(zip, nom.c_str(), source, 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// Textes des éléments `element` d'un XML lu strictement ; `bien_forme` faux à la moindre faute.
std::vector<std::string> textes_xml(const std::string& xml, const QString& element, bool& bien_forme) {
    std::vector<std::string> textes;
    QXmlStreamReader lecteur(QByteArray::fromStdString(xml));
    while (!lecteur.atEnd()) {
        if (lecteur.readNext() == QXmlStreamReader::StartElement && lecteur.name() == element) {
            textes.push_back(lecteur.readElementText().toStdString());
        }
    }
    bien_forme = !xml.empty() && !lecteur.hasError();
    return textes;
}

class CommandeEntrees : public ::testing::Test {
protected:
    QTemporaryDir dossier_;
    fs::path racine() const { return fs::path(dossier_.path().toStdString()); }
    // Qt ne sait pas effacer un nom qui n'est pas de l'UTF-8 : le contenu part ici.
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(racine(), ec)) fs::remove_all(e.path(), ec);
    }

    // Lance le programme donné (la commande, ou un interpréteur qui la lance) avec
    // un dossier personnel isolé ; au plus 120 s, pour qu'une attente sans fin échoue.
    Sortie lancer_programme(const QString& programme, const QStringList& arguments) {
        QProcess processus;
        processus.setProcessEnvironment(environnement_isole(dossier_.path() + "/maison"));
        processus.start(programme, arguments);
        Sortie s;
        s.finie = processus.waitForFinished(120000);
        if (!s.finie) processus.kill();
        processus.waitForFinished();
        s.code = processus.exitCode();
        s.sortie = processus.readAllStandardOutput().toStdString();
        s.erreurs = processus.readAllStandardError().toStdString();
        std::size_t debut = 0;
        for (std::size_t fin; (fin = s.sortie.find('\n', debut)) != std::string::npos; debut = fin + 1) {
            try {
                s.lignes.push_back(lire_json(s.sortie.substr(debut, fin - debut)));
            } catch (const ErreurJson&) {
                s.lignes.push_back(Valeur("<ligne illisible>"));
            }
        }
        return s;
    }
    Sortie lancer(const QStringList& arguments) { return lancer_programme(DALVEXOR_ANALYSE, arguments); }

    fs::path image(const fs::path& chemin, const cv::Mat& contenu = petite_image()) {
        std::vector<unsigned char> octets;
        cv::imencode(chemin.extension().string(), contenu, octets);
        std::ofstream(chemin, std::ios::binary).write(reinterpret_cast<const char*>(octets.data()),
                                                       static_cast<std::streamsize>(octets.size()));
        return chemin;
    }

    fs::path projet(const std::string& fichier, const std::string& nom_image, Echelle echelle = {}) {
        Projet p;
        p.image = petite_image();
        p.masque = cv::Mat(p.image.size(), CV_8U, cv::Scalar(255));
        p.nom_image_origine = nom_image;
        p.echelle = echelle;
        const fs::path chemin = racine() / fichier;
        sauvegarder_projet(chemin, p);
        return chemin;
    }
};

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Toutes les sorties restent de l'UTF-8 valide, et aucun mot technique anglais n'atteint l'utilisateur.
void verifier_sorties(const Sortie& s) {
    EXPECT_TRUE(s.finie);
    EXPECT_TRUE(utf8_valide(s.sortie)) << s.sortie;
    EXPECT_TRUE(utf8_valide(s.erreurs)) << s.erreurs;
    for (const char* technique : {"filesystem error", "Infinity", "NaN", "No such file", "Is a directory",
                                  "already exists", "password", "not supported", "ErreurFichier"}) {
        EXPECT_EQ(s.sortie.find(technique), std::string::npos) << technique << "\n" << s.sortie;
        EXPECT_EQ(s.erreurs.find(technique), std::string::npos) << technique << "\n" << s.erreurs;
    }
}

std::set<std::string> contenu(const fs::path& dossier) {
    std::set<std::string> noms;
    for (const auto& e : fs::directory_iterator(dossier)) noms.insert(e.path().filename().string());
    return noms;
}

}  // namespace

// Un centre manuel hors de l'image est ramené dans chaque image, comme un clic de la fenêtre.
TEST_F(CommandeEntrees, CentreLointainRameneDansChaqueImage) {
    const fs::path petite = image(racine() / "petite.png");
    struct Cas {
        std::string centre;
        cv::Point attendu_grande, attendu_petite;
        bool ramene;
    };
    const std::vector<Cas> cas = {
        {"2147483647,-2147483648", {1199, 0}, {47, 0}, true},
        {"-2147483648,2147483647", {0, 899}, {0, 39}, true},
        {"30,20", {30, 20}, {30, 20}, false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.centre);
        const Sortie s = lancer({"--noms", "--parametre", "ext_active=true", "--centre", QString::fromStdString(c.centre),
                                 q(echantillon()), q(petite)});
        verifier_sorties(s);
        ASSERT_EQ(s.code, 0) << s.erreurs;
        ASSERT_EQ(s.lignes.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const cv::Point attendu = i == 0 ? c.attendu_grande : c.attendu_petite;
            EXPECT_EQ(s.lignes[i].trouver("Centre X")->entier(), attendu.x);
            EXPECT_EQ(s.lignes[i].trouver("Centre Y")->entier(), attendu.y);
        }
        // La longueur moyenne reste une distance dans l'image (au plus sa diagonale).
        const double longueur = s.lignes[0].trouver("Longueur Moyenne")->reel();
        EXPECT_TRUE(std::isfinite(longueur));
        EXPECT_GE(longueur, 0.0);
        EXPECT_LE(longueur, std::hypot(1200.0, 900.0));
        const std::string message = "« echantillon.png » : le centre (" + c.centre.substr(0, c.centre.find(',')) + ", " +
                                    c.centre.substr(c.centre.find(',') + 1) + ") est hors de l'image (1200 × 900 px) ; "
                                    "il est ramené en (" + std::to_string(c.attendu_grande.x) + ", " +
                                    std::to_string(c.attendu_grande.y) + ").";
        EXPECT_EQ(s.erreurs.find(message) != std::string::npos, c.ramene) << s.erreurs;
        EXPECT_EQ(s.erreurs.find("hors de l'image (48 × 40 px)") != std::string::npos, c.ramene) << s.erreurs;
    }
}

#ifndef _WIN32
// Tubes nommés, archive aux membres en double, BMP démesuré, projet absent : chaque entrée
// est refusée aussitôt par un message en français, les autres sont analysées.
TEST_F(CommandeEntrees, FichiersSpeciauxEtArchivesDouteusesRefusesAussitot) {
    ASSERT_EQ(mkfifo((racine() / "tube.abx").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((racine() / "tube.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((racine() / "tube.json").c_str(), 0600), 0);
    // Deux membres « image.png » : un nom d'une lettre de plus est ramené sur l'autre.
    const fs::path double_membre = racine() / "double.abx";
    std::vector<unsigned char> png;
    cv::imencode(".png", petite_image(), png);
    ecrire_zip(double_membre, {{"projet.json", "{}"}, {"image.png", std::string(png.begin(), png.end())}, {"imagf.png", "x"}});
    {
        std::fstream f(double_membre, std::ios::in | std::ios::out | std::ios::binary);
        std::string octets((std::istreambuf_iterator<char>(f)), {});
        for (std::size_t p = octets.find("imagf.png"); p != std::string::npos; p = octets.find("imagf.png", p)) {
            octets[p + 4] = 'e';
        }
        f.seekp(0);
        f.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    }
    // En-tête BMP annonçant 100000 × 100000 px.
    {
        std::string bmp = std::string("BM") + std::string(12, '\0');
        bmp[10] = 54;
        const auto le32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>(v >> (8 * i)));
        };
        le32(40);
        le32(100000);
        le32(100000);
        bmp += std::string("\x01\x00\x18\x00", 4) + std::string(40, '\0');
        std::ofstream(racine() / "geant.bmp", std::ios::binary) << bmp;
    }

    const Sortie s = lancer({"--noms", q(racine() / "tube.abx"), q(racine() / "tube.png"), q(double_membre), q(racine() / "geant.bmp"), q(racine() / "absent.abx"), q(echantillon())});
    verifier_sorties(s);
    EXPECT_EQ(s.code, 1);
    ASSERT_EQ(s.lignes.size(), 6u) << s.sortie;
    const std::vector<std::string> attendus = {
        "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor.",
        "Le fichier « tube.png » est introuvable.",
        "Archive de projet invalide : deux membres de l'archive portent le même nom.",
        "L'image est trop grande (100000 × 100000 px, 10000 Mpx) : la limite est de 150 Mpx. Réduisez-la ou "
        "découpez-la avant l'import.",
        "Le fichier « absent.abx » est introuvable.",
    };
    for (std::size_t i = 0; i < attendus.size(); ++i) {
        ASSERT_NE(s.lignes[i].trouver("Erreur"), nullptr) << i;
        EXPECT_EQ(s.lignes[i].trouver("Erreur")->texte(), attendus[i]);
    }
    EXPECT_EQ(s.lignes[5].trouver("Pétales")->entier(), 5);

    // Un tube donné comme profil : erreur d'usage immédiate, rien d'écrit.
    const Sortie profil = lancer({"--profil", q(racine() / "tube.json"), "--xlsx", q(racine() / "r.xlsx"), q(echantillon())});
    verifier_sorties(profil);
    EXPECT_EQ(profil.code, 2);
    EXPECT_TRUE(profil.sortie.empty());
    EXPECT_NE(profil.erreurs.find("Profil refusé (tube.json) : Fichier profil illisible : ce n'est pas un fichier "
                                  "ordinaire."),
              std::string::npos)
        << profil.erreurs;
    EXPECT_FALSE(fs::exists(racine() / "r.xlsx"));
}
#endif

// Un nom d'image lu dans un projet, ou deux images de même nom, ne font jamais
// écrire les vues hors de leur propre dossier sous --vues, ni les unes sur les autres.
TEST_F(CommandeEntrees, ChaqueEntreeASonPropreDossierDeVues) {
    const fs::path vues = racine() / "sorties" / "vues";
    fs::create_directories(vues);
    // Fichiers de l'utilisateur, là où des vues mal placées tomberaient.
    for (const fs::path& p : {vues / "Rendu_Final_Complet.png", vues.parent_path() / "Rendu_Final_Complet.png"}) {
        std::ofstream(p) << "à garder";
    }
    const fs::path lot = racine() / "lot";
    fs::create_directory(lot);
    image(lot / "a.png");
    image(lot / "a.tif");
    const std::vector<std::pair<std::string, std::string>> projets = {
        {"p1.abx", ".."}, {"p2.abx", "C:.."}, {"p3.abx", "."}, {"p4.abx", "coupe.png"}, {"p5.abx", "COUPE.png"},
        {"p6.abx", "..\\..\\x.png"}, {"p7.abx", "NUL.png"},
    };
    QStringList arguments = {"--noms", "--threads", "2", "--vues", q(vues), q(lot)};
    for (const auto& [fichier, nom] : projets) arguments << q(projet(fichier, nom));

    const Sortie s = lancer(arguments);
    verifier_sorties(s);
    ASSERT_EQ(s.code, 0) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 9u);

    // Dans l'ordre des entrées : a.png, a.tif, puis les projets.
    const std::set<std::string> attendus = {"a", "a_2", "_", "__2", "__3", "coupe", "COUPE_2", "x", "_NUL",
                                            "Rendu_Final_Complet.png"};
    EXPECT_EQ(contenu(vues), attendus);
    for (const std::string& d : attendus) {
        if (d == "Rendu_Final_Complet.png") continue;
        EXPECT_EQ(contenu(vues / d).size(), 12u) << d;
        EXPECT_TRUE(fs::exists(vues / d / "Rendu_Final_Complet.png")) << d;
    }
    EXPECT_EQ(contenu(vues.parent_path()), (std::set<std::string>{"vues", "Rendu_Final_Complet.png"}));
    for (const fs::path& p : {vues / "Rendu_Final_Complet.png", vues.parent_path() / "Rendu_Final_Complet.png"}) {
        std::ifstream relu(p);
        std::string texte;
        std::getline(relu, texte);
        EXPECT_EQ(texte, "à garder") << p;
    }
}

// Une échelle dont le rapport n'est pas fini : refusée sur la ligne de commande,
// ignorée (et dite) dans un projet ; rien de non fini n'est écrit comme nombre.
TEST_F(CommandeEntrees, AucunNombreNonFiniNiCaractereQueXmlRefuse) {
    const fs::path lot = racine() / "lot";
    fs::create_directory(lot);
    image(lot / "x\xEF\xBF\xBE.png");  // U+FFFE
    image(lot / "y\xEF\xBF\xBF.png");  // U+FFFF
    image(lot / "z\x01.png");
#ifndef _WIN32
    image(lot / "bad\xFF\xFE.png");
#endif
    const fs::path extreme = projet("extreme.abx", std::string("n\0ul.png", 8), Echelle{1e300, 1e-300, "mm"});
    // Réglages écrits à la main : version plus récente.
    std::vector<unsigned char> png;
    cv::imencode(".png", petite_image(), png);
    const fs::path recent = racine() / "recent.abx";
    ecrire_zip(recent, {{"projet.json", R"({"version_app": "9.0", "nom_image_origine": "recent.png"})"},
                        {"image.png", std::string(png.begin(), png.end())}});
    const fs::path classeur = racine() / "r.xlsx";

    const Sortie s = lancer({"--noms", q(lot), q(extreme), q(recent), "--xlsx", q(classeur)});
    verifier_sorties(s);
    ASSERT_EQ(s.code, 0) << s.erreurs;
    std::vector<std::string> noms;
    for (const Valeur& l : s.lignes) noms.push_back(l.trouver("Fichier")->texte());
    std::vector<std::string> attendus = {"x\xEF\xBF\xBE.png", "y\xEF\xBF\xBF.png", "z" + FFFD + ".png"};
#ifndef _WIN32
    attendus.insert(attendus.begin(), "bad" + FFFD + FFFD + ".png");
#endif
    attendus.push_back("n" + FFFD + "ul.png");
    attendus.push_back("recent.png");
    EXPECT_EQ(noms, attendus);
    // L'échelle du projet est ignorée et le dit ; l'avertissement de version passe aussi.
    EXPECT_EQ(s.lignes[s.lignes.size() - 2].trouver("Unité de mesure"), nullptr);
    EXPECT_NE(s.erreurs.find("l'échelle du projet donne un rapport qui n'est pas un nombre fini ; elle est ignorée."),
              std::string::npos)
        << s.erreurs;
    EXPECT_NE(s.erreurs.find("« recent.png » : Ce projet a été créé avec une version plus récente de Dalvexor (9.0)"),
              std::string::npos)
        << s.erreurs;

    // Le classeur se relit strictement ; les caractères interdits y sont devenus U+FFFD.
    bool bien_forme = false;
    const std::vector<std::string> chaines = textes_xml(lire_membre_zip(classeur, "xl/sharedStrings.xml"), "t", bien_forme);
    EXPECT_TRUE(bien_forme);
    for (const std::string& attendu : {"x" + FFFD + ".png", "y" + FFFD + ".png", "z" + FFFD + ".png",
                                       "n" + FFFD + "ul.png"}) {
        EXPECT_NE(std::find(chaines.begin(), chaines.end(), attendu), chaines.end()) << attendu;
    }
    const std::string feuille = lire_membre_zip(classeur, "xl/worksheets/sheet1.xml");
    textes_xml(feuille, "v", bien_forme);
    EXPECT_TRUE(bien_forme);
    EXPECT_EQ(feuille.find("INF"), std::string::npos);
    EXPECT_EQ(feuille.find("NAN"), std::string::npos);
}

#ifndef _WIN32
// Un nom de fichier Linux qui n'est pas de l'UTF-8, donné tel quel : ouvert par ses octets.
TEST_F(CommandeEntrees, NomNonUtf8DonneEnArgument) {
    image(racine() / "bad\xFF\xFE.png");
    const Sortie s = lancer_programme("/bin/sh", {"-c", "exec \"$0\" --noms --vues \"$1/vues\" \"$1/bad$(printf '\\377\\376').png\"",
                                                  DALVEXOR_ANALYSE, dossier_.path()});
    verifier_sorties(s);
    ASSERT_EQ(s.code, 0) << s.erreurs;
    ASSERT_EQ(s.lignes.size(), 1u);
    EXPECT_EQ(s.lignes[0].trouver("Fichier")->texte(), "bad" + FFFD + FFFD + ".png");
    EXPECT_NE(s.lignes[0].trouver("Pétales"), nullptr);
    EXPECT_EQ(contenu(racine() / "vues"), (std::set<std::string>{"bad" + FFFD + FFFD}));
}
#endif

// Un dossier de vues impossible à créer : les mesures sont écrites quand même,
// l'échec est dit en français et le code de sortie le signale.
TEST_F(CommandeEntrees, VuesImpossiblesMesuresGardees) {
    const fs::path fichier = racine() / "fichier";
    std::ofstream(fichier) << "un fichier, pas un dossier";
    const Sortie s = lancer({"--noms", "--vues", q(fichier / "vues"), q(echantillon()), "--xlsx", q(racine() / "r.xlsx")});
    verifier_sorties(s);
    EXPECT_EQ(s.code, 1);
    ASSERT_EQ(s.lignes.size(), 1u);
    EXPECT_EQ(s.lignes[0].trouver("Erreur"), nullptr);
    EXPECT_EQ(s.lignes[0].trouver("Pétales")->entier(), 5);
    EXPECT_NE(s.erreurs.find("dalvexor-analyse : vues de « echantillon.png » non écrites : Le dossier de destination "
                             "de « echantillon » est introuvable. Choisissez un autre emplacement."),
              std::string::npos)
        << s.erreurs;
    EXPECT_TRUE(fs::is_regular_file(fichier));
    EXPECT_TRUE(fs::exists(racine() / "r.xlsx"));  // le classeur garde les mesures
}

// Un dossier sans image : dit, et code 2 quand rien d'autre n'est à analyser (rien n'est
// écrit) ; avec une image à côté, seulement dit. Les autres refus d'usage sont essayés dans
// le processus (test_ligne_commande).
TEST_F(CommandeEntrees, DossierSansImage) {
    const fs::path classeur = racine() / "r.xlsx";
    const fs::path vide = racine() / "vide";
    fs::create_directories(vide);
    std::ofstream(vide / "notes.txt") << "pas une image";
    // Rien du tout à analyser : dit, et code 2 ; avec une image à côté, seulement dit.
    const Sortie rien = lancer({q(vide), "--xlsx", q(classeur)});
    verifier_sorties(rien);
    EXPECT_EQ(rien.code, 2);
    EXPECT_TRUE(rien.sortie.empty());
    EXPECT_NE(rien.erreurs.find("le dossier « " + vide.string() + " » ne contient aucune image."), std::string::npos)
        << rien.erreurs;
    EXPECT_NE(rien.erreurs.find("Aucune image à analyser dans les dossiers donnés."), std::string::npos);
    EXPECT_FALSE(fs::exists(classeur));
    const Sortie avec = lancer({"--noms", q(vide), q(image(racine() / "seule.png"))});
    verifier_sorties(avec);
    EXPECT_EQ(avec.code, 0) << avec.erreurs;
    EXPECT_EQ(avec.lignes.size(), 1u);
    EXPECT_NE(avec.erreurs.find("ne contient aucune image."), std::string::npos);
}
