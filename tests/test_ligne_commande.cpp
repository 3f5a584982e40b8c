// La commande sans fenêtre essayée dans le processus des essais : chaque erreur d'usage
// (code 2, rien sur la sortie standard, rien d'écrit, un message en français), les bornes
// des parts et la relecture des lignes JSON. Le programme lui-même est lancé par
// test_dalvexor_analyse et test_commande_entrees.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "commande/ligne_commande.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// Compared as part of the whole error text, so the newlines at both ends count.
const std::string AIDE = "\n(dalvexor-analyse --help pour l'aide)\n";

// Given as the input in most usage cases, so that a refusal comes from the option being tried and
// not from a lack of images.
fs::path echantillon() { return fs::path(DALVEXOR_SOURCES_TESTS) / "assets" / "exemples" / "echantillon.png"; }

struct Issue {
    int code = -1;
    std::string sortie;
    std::string erreurs;
};

// Runs the command in this process with a separate stream for each output, so a message sent to
// the wrong one is noticed. Nothing is kept between two calls here.
Issue lancer(const std::vector<std::string>& arguments) {
    std::ostringstream sortie;
    std::ostringstream erreurs;
    Issue issue;
    issue.code = lancer_commande(arguments, sortie, erreurs);
    issue.sortie = sortie.str();
    issue.erreurs = erreurs.str();
    return issue;
}

class LigneCommande : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no path is ever built
        // on a folder that could not be created.
        ASSERT_TRUE(dossier_.isValid());
        // Réglages et données de l'essai, jamais ceux de l'utilisateur.
        qputenv("HOME", dossier_.filePath("maison").toUtf8());
        // Where the XDG variables are set they win over HOME, so changing HOME alone could still
        // lead to the user's own settings. The values stay in the process after the test; the next
        // SetUp points them at its own folder.
        qputenv("XDG_CONFIG_HOME", dossier_.filePath("maison/.config").toUtf8());
        qputenv("XDG_DATA_HOME", dossier_.filePath("maison/.local/share").toUtf8());
    }
    fs::path racine() const { return fs::path(dossier_.path().toStdString()); }

    QTemporaryDir dossier_;
};

}  // namespace

// Toutes les erreurs d'usage, lues dans les options ou à la préparation de l'analyse :
// code 2, rien sur la sortie standard, aucun classeur écrit, le message attendu.
TEST_F(LigneCommande, ErreursDUsageSansRienEcrire) {
    const fs::path classeur = racine() / "r.xlsx";
    const std::string c = classeur.string();
    const std::string e = echantillon().string();
    const fs::path mauvais = racine() / "mauvais.json";
    // Well-formed JSON, but an array: it serves in the last case as a profile that must be
    // refused.
    ecrire_fichier(mauvais, "[1, 2]");
    // A folder named like a workbook passes the extension check, so its case reaches the refusal
    // of folders.
    const fs::path dossier_xlsx = racine() / "dossier.xlsx";
    fs::create_directory(dossier_xlsx);
    // This file is not created in the test: the --fusionner cases must be refused on their options
    // alone, before any line is read.
    const std::string jsonl = (racine() / "a.jsonl").string();
    // Shared by two cases, since a stray image is refused whether it comes before or after
    // --fusionner.
    const std::string fusion_de_trop = "--fusionner n'analyse rien : « " + e + " » est de trop (les fichiers de lignes "
                                       "suivent --fusionner).";
    struct Cas {
        std::vector<std::string> arguments;
        std::string message;  // début du message, après « dalvexor-analyse : »
        bool renvoi_aide;     // erreur des options : le renvoi à l'aide suit
    };
    // Some refusals rest on arithmetic. 1e999 is beyond the range of a double. 1e300 px to 1e-300
    // gives a ratio of 1e600, beyond it too; 1e-200 px to 1 gives 1e200, which fits, but whose
    // square does not. For --part, K/3 accepts only 0, 1 and 2, so -1/3 and 3/3 fall just outside
    // on either side. Cases that name the workbook also prove that it is not created before the
    // refusal.
    const std::vector<Cas> cas = {
        {{}, "Aucune image, aucun projet ni dossier à analyser.", true},
        {{"--inconnue", e}, "Option inconnue : « --inconnue ».", true},
        {{"--threads"}, "L'option --threads attend une valeur.", true},
        {{"--threads", "0", e}, "--threads attend un nombre entier d'au moins 1.", true},
        {{"--noms", "--pseudonymiser", e}, "Les options --noms et --pseudonymiser s'excluent.", true},
        {{"--parametre", "inconnu=3", e}, "Paramètre inconnu : « inconnu ».", true},
        {{"--parametre", "fils", e}, "--parametre attend CLE=VALEUR (par exemple fils=60).", true},
        {{"--parametre", "fils=abc", "--xlsx", c, e},
         "Valeur illisible pour le paramètre « fils » : « abc » (attendu : un nombre fini).", true},
        {{"--parametre", R"(fils={"a":[1]})", "--xlsx", c, e},
         "Valeur illisible pour le paramètre « fils » : « {\"a\":[1]} » (attendu : un nombre fini).", true},
        {{"--parametre", "fils=1e999", "--xlsx", c, e},
         "Valeur illisible pour le paramètre « fils » : « 1e999 » (attendu : un nombre fini).", true},
        {{"--parametre", "ext_active=1", "--xlsx", c, e},
         "Valeur illisible pour le paramètre « ext_active » : « 1 » (attendu : true ou false).", true},
        {{"--centre", "12", e}, "--centre attend X,Y (deux nombres entiers de pixels).", true},
        {{"--echelle", "1,2", e}, "--echelle attend PX,REEL,UNITE (par exemple 100,50,µm).", true},
        {{"--echelle", "0,2,mm", e}, "Valeur invalide pour --echelle : « 0 » n'est pas un nombre positif.", true},
        {{"--echelle", "1e300,1e-300,mm", "--xlsx", c, e},
         "Valeur invalide pour --echelle : le rapport de 1e300 px à 1e-300 n'est pas un nombre fini utilisable.", true},
        {{"--echelle", "1e-200,1,mm", "--xlsx", c, e},
         "Valeur invalide pour --echelle : le rapport de 1e-200 px à 1 n'est pas un nombre fini utilisable.", true},
        {{"--xlsx", (racine() / "absent" / "r.xlsx").string(), e},
         "Le dossier du classeur « " + (racine() / "absent").string() + " » n'existe pas.", true},
        {{"--xlsx", (racine() / "r.csv").string(), e}, "--xlsx attend un fichier d'extension .xlsx.", true},
        {{"--xlsx", dossier_xlsx.string(), e}, "--xlsx attend un fichier : « " + dossier_xlsx.string() + " » est un dossier.",
         true},
        {{"--pdf", (racine() / "r.xlsx").string(), e}, "--pdf attend un fichier d'extension .pdf.", true},
        {{"--pdf", (racine() / "absent" / "r.pdf").string(), e},
         "Le dossier du rapport « " + (racine() / "absent").string() + " » n'existe pas.", true},
        {{"--pdf", (racine() / "r.pdf").string(), "--pdf", (racine() / "r.pdf").string(), e},
         "L'option --pdf ne peut être donnée qu'une fois.", true},
        // --part K/N : deux entiers, 0 ≤ K < N, une seule fois.
        {{"--part", "1", "--xlsx", c, e}, "--part attend K/N (par exemple 0/4 : la première part sur quatre).", true},
        {{"--part", "a/3", e}, "Valeur invalide pour --part : « a » n'est pas un nombre entier.", true},
        {{"--part", "1/0", e}, "--part K/N : N doit valoir au moins 1 (« 1/0 »).", true},
        {{"--part", "-1/3", e}, "--part K/N : K va de 0 à N-1 (« -1/3 »).", true},
        {{"--part", "3/3", e}, "--part K/N : K va de 0 à N-1 (« 3/3 »).", true},
        {{"--part", "1/3x", e}, "Valeur invalide pour --part : « 3x » n'est pas un nombre entier.", true},
        {{"--part", "0/1", "--part", "0/1", e}, "L'option --part ne peut être donnée qu'une fois.", true},
        // --fusionner : des fichiers de lignes, un classeur, rien à analyser.
        {{"--fusionner", "--xlsx", c}, "--fusionner attend au moins un fichier de lignes JSON.", true},
        {{"--fusionner", jsonl}, "--fusionner demande ce qu'il faut écrire : --xlsx FICHIER.xlsx, --pdf FICHIER.pdf, ou les deux.",
         true},
        {{"--fusionner", jsonl, "--xlsx", c, "--noms", e}, fusion_de_trop, true},
        {{e, "--fusionner", jsonl, "--xlsx", c}, fusion_de_trop, true},
        {{"--fusionner", jsonl, "--xlsx", c, "--part", "0/2"},
         "L'option --part ne s'applique pas à --fusionner, qui n'analyse rien.", true},
        {{"--fusionner", jsonl, "--xlsx", c, "--echelle", "1,2,mm"},
         "L'option --echelle ne s'applique pas à --fusionner, qui n'analyse rien.", true},
        {{"--fusionner", jsonl, "--xlsx", (racine() / "r.csv").string()}, "--xlsx attend un fichier d'extension .xlsx.",
         true},
        // Refusé à la préparation de l'analyse, sans renvoi à l'aide.
        {{"--profil", mauvais.string(), "--xlsx", c, e}, "Profil refusé (mauvais.json) : ", false},
    };
    for (const Cas& k : cas) {
        // Adds the expected message to any failure below, which tells the cases apart inside the
        // loop.
        SCOPED_TRACE(k.message);
        const Issue s = lancer(k.arguments);
        EXPECT_EQ(s.code, SORTIE_USAGE);
        EXPECT_TRUE(s.sortie.empty()) << s.sortie;
        // rfind with position 0 only looks at the start of the text, so this is a prefix test. The
        // profile case needs it, as its table entry stops before the detailed reason.
        EXPECT_EQ(s.erreurs.rfind("dalvexor-analyse : " + k.message, 0), 0u) << s.erreurs;
        // For option errors the whole text must match, which rules out a second message. EXPECT_EQ
        // expands to an if/else enclosed in a switch, so the else below belongs to this if.
        if (k.renvoi_aide) EXPECT_EQ(s.erreurs, "dalvexor-analyse : " + k.message + AIDE);
        else EXPECT_EQ(s.erreurs.find("--help"), std::string::npos) << s.erreurs;
        // The workbook's path is common to the cases and never cleaned between them: once a case
        // writes it, the following ones fail as well, so look at the first failure.
        EXPECT_FALSE(fs::exists(classeur));
    }

    // Asking for help is a success and goes to the standard output, even without any image,
    // whereas the empty command line above is a usage error.
    const Issue aide = lancer({"--help"});
    EXPECT_EQ(aide.code, SORTIE_SUCCES);
    EXPECT_EQ(aide.sortie, texte_aide());
    EXPECT_TRUE(aide.erreurs.empty());
}

// Parts contiguës dans l'ordre, de tailles qui diffèrent d'une au plus, les premières plus grandes.
TEST(Parts, BornesContiguesEtEquilibrees) {
    struct Cas {
        std::size_t total;
        int nombre;
        // Start and end of each part, the end being excluded: {2, 4} means entries 2 and 3.
        std::vector<std::pair<std::size_t, std::size_t>> bornes;
    };
    // 6 entries in 4 parts give 1 each with 2 left over, and the first two parts take one more: 2,
    // 2, 1, 1. With 2 entries in 4 parts the last two are empty but still start at 2, so each part
    // begins where the previous one ends.
    const std::vector<Cas> cas = {
        {6, 1, {{0, 6}}},
        {6, 2, {{0, 3}, {3, 6}}},
        {6, 4, {{0, 2}, {2, 4}, {4, 5}, {5, 6}}},
        {2, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
        {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Cas& c : cas) {
        for (int k = 0; k < c.nombre; ++k) {
            EXPECT_EQ(bornes_part(c.total, PartEntrees{k, c.nombre}), c.bornes[static_cast<std::size_t>(k)])
                << c.total << " en " << c.nombre << ", part " << k;
        }
    }
}

// Les lignes JSON relues dans l'ordre des fichiers, lignes vides sautées ; la première ligne
// refusée est nommée par son fichier et son numéro.
TEST_F(LigneCommande, LignesJsonRelues) {
    const fs::path a = racine() / "a.jsonl";
    const fs::path b = racine() / "b.jsonl";
    // Four lines for two records: one line is empty, one holds only spaces and a carriage return,
    // and the last has no newline yet must still be read.
    ecrire_fichier(a, "{\"Fichier\": \"x.png\", \"Pétales\": 5}\n\n  \r\n{\"Fichier\": \"y.png\"}");
    // Ends with a carriage return and a newline, which must not spoil the record before them.
    ecrire_fichier(b, "{\"Fichier\": \"z.png\", \"Erreur\": \"illisible\"}\r\n");
    const std::vector<Valeur> lignes = lire_lignes_json({a, b});
    // Two records from a, then one from b. The count is fatal because the next lines index into
    // the vector.
    ASSERT_EQ(lignes.size(), 3u);
    EXPECT_EQ(lignes[0].trouver("Pétales")->entier(), 5);
    EXPECT_EQ(lignes[1].trouver("Fichier")->texte(), "y.png");
    EXPECT_EQ(lignes[2].trouver("Erreur")->texte(), "illisible");

    struct Cas {
        std::string contenu;
        std::string message;
    };
    const std::string nom = b.string();
    // The good first line "{}" shows that numbering starts at 1 and begins again with each file:
    // the four lines of a are not added. The last case is 1048577 spaces, one byte over the limit;
    // being blank it would be skipped if the length were not checked first.
    const std::vector<Cas> refus = {
        {"{}\n[1, 2]\n", nom + ":2 : ligne refusée, ce n'est pas un enregistrement (un objet JSON sur une ligne)."},
        {"{}\n{\"a\": \n", nom + ":2 : ligne refusée, ce n'est pas un enregistrement (un objet JSON sur une ligne)."},
        {std::string((1u << 20) + 1, ' '), nom + ":1 : ligne refusée, elle dépasse 1048576 octets."},
    };
    for (const Cas& c : refus) {
        ecrire_fichier(b, c.contenu);
        try {
            // a comes first and is valid, so the refusal must come from the second file and name
            // it.
            lire_lignes_json({a, b});
            // Reached only when nothing is thrown; an exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << c.message;
        } catch (const ErreurFusion& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    try {
        // A file that cannot be opened has no line to blame, so its message carries the path
        // without a number.
        lire_lignes_json({racine() / "absent.jsonl"});
        ADD_FAILURE() << "fichier absent accepté";
    } catch (const ErreurFusion& e) {
        EXPECT_EQ(e.message(), "« " + (racine() / "absent.jsonl").string() + " » ne peut pas être lu.");
    }
}
