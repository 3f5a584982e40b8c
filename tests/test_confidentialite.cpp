/*
 * These GoogleTest cases pin down how user data is kept out of output: a salt file is created or
 * reread, file names become salted pseudonyms, and paths, e-mail addresses and local names are
 * stripped from free text. The salt tests work in temporary folders on real files, while the
 * pseudonym tests share one fixed salt so that their results repeat from run to run. Path
 * reduction is tested alone first, then through the text scrubber, whose tables give the input and
 * the exact text expected. The scrubber receives its list of names explicitly, except where the
 * lookup of local names is itself under test.
 */
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/confidentialite.h"

using namespace dalvexor;

namespace {

// A failed open is recorded without stopping the test: readAll then gives empty bytes, and the
// caller's comparison goes on.
QByteArray lire(const QString& chemin) {
    QFile f(chemin);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// ASSERT_TRUE returns from the function on failure, which is why this helper must return void; it
// leaves only the helper, not the calling test. The QFile destructor closes the file, so the bytes
// are written out before the caller reads them.
void ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(octets);
}

// Sixteen bytes, the one length that charger_sel keeps as it is.
const QByteArray SEL("0123456789abcdef");

}  // namespace

TEST(Sel, CreeUneFoisPuisReutilise) {
    QTemporaryDir dossier;
    const QString chemin = dossier.filePath("sel_anonymisation.bin");
    const QByteArray premier = charger_sel(chemin);
    EXPECT_EQ(premier.size(), TAILLE_SEL);
    // The returned salt must be the one on disk; otherwise the second call would yield another
    // salt and every pseudonym would change between runs.
    EXPECT_EQ(lire(chemin), premier);
    EXPECT_EQ(charger_sel(chemin), premier);
}

TEST(Sel, TailleIncorrecteRemplacee) {
    QTemporaryDir dossier;
    const QString chemin = dossier.filePath("sel.bin");
    // Empty, one byte short and one byte over, so both sides of the 16-byte limit are covered.
    for (int taille : {0, 15, 17}) {
        // The filler makes a repaired salt recognisable: cutting the 17-byte file down to 16 would
        // give sixteen x, which the inequality below rejects. A whole new salt is required.
        const QByteArray abime(taille, 'x');
        ecrire(chemin, abime);
        const QByteArray sel = charger_sel(chemin);
        EXPECT_EQ(sel.size(), TAILLE_SEL) << taille;
        EXPECT_NE(sel, QByteArray(TAILLE_SEL, 'x')) << taille;
        EXPECT_EQ(lire(chemin), sel) << taille;
    }
    // Un fichier de 16 octets est gardé tel quel, jamais réécrit.
    ecrire(chemin, SEL);
    // Back-dating the file makes a rewrite visible. Writing the same 16 bytes again would pass the
    // content checks but move the modification time to the present.
    const QDateTime ancien = QDateTime::currentDateTime().addDays(-3);
    {
        // setFileTime needs an open file, and the inner scope closes it before charger_sel reads
        // it.
        QFile f(chemin);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(ancien, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(charger_sel(chemin), SEL);
    EXPECT_EQ(lire(chemin), SEL);
    // Compared in whole seconds, since a file system may store times more coarsely than QDateTime
    // does.
    EXPECT_EQ(QFileInfo(chemin).lastModified().toSecsSinceEpoch(), ancien.toSecsSinceEpoch());
}

TEST(Sel, CreationsSimultaneesDonnentUnSeulSel) {
    // Plusieurs créateurs à la fois, comme les tâches d'un lot réparti : tous
    // rendent le sel resté dans le fichier, et aucun fichier provisoire ne reste.
    for (int essai = 0; essai < 50; ++essai) {
        // A new folder for each round, so that the threads start without a salt file every time.
        QTemporaryDir dossier;
        const QString chemin = dossier.filePath("sel.bin");
        // Sized before the threads start: each thread writes its own element, so no lock is needed
        // and no reallocation can move an element under a thread.
        std::vector<QByteArray> sels(16);
        // Holds the threads back until count_down, so that their calls overlap instead of running
        // one after another as each thread is launched.
        std::latch depart(1);
        {
            // The jthread destructors join at the end of this scope, so all 16 results are
            // complete before they are read below. The latch must be released inside the scope, or
            // those joins would wait forever.
            std::vector<std::jthread> createurs;
            for (QByteArray& sel : sels) {
                // The capture of sel refers to the vector element itself, not to a loop copy, so
                // it stays valid after the iteration ends.
                createurs.emplace_back([&] {
                    depart.wait();
                    sel = charger_sel(chemin);
                });
            }
            depart.count_down();
        }
        const QByteArray reste = lire(chemin);
        for (const QByteArray& sel : sels) EXPECT_EQ(sel, reste) << essai;
        // Hidden files are counted too, so a leftover temporary file with a leading dot would also
        // raise the count above 1.
        EXPECT_EQ(QDir(dossier.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << essai;
    }
}

TEST(Sel, EcritureImpossibleLeveUneErreur) {
    // The parent folder does not exist. The call must throw rather than return a salt that was
    // never saved and could not be found again.
    EXPECT_ANY_THROW(charger_sel("/dossier/inexistant/sel.bin"));
}

TEST(Pseudonyme, FormeEtStabilite) {
    // Outer spaces, folder and letter case must not count: this input, like the two compared
    // below, comes down to "dupont jean" plus ".png".
    const QString p = pseudonymiser_nom("  C:\\Images\\Dupont Jean.PNG ", SEL);
    EXPECT_TRUE(est_pseudonyme(p)) << p.toStdString();
    EXPECT_TRUE(p.startsWith("IMG-"));
    EXPECT_TRUE(p.endsWith(".png"));
    EXPECT_EQ(p, pseudonymiser_nom("dupont jean.png", SEL));
    EXPECT_EQ(p, pseudonymiser_nom("/home/x/Dupont Jean.png", SEL));
    // The same name under another salt gives another pseudonym, so results can be matched only
    // between outputs that share a salt.
    EXPECT_NE(p, pseudonymiser_nom("dupont jean.png", QByteArray("fedcba9876543210")));
    // HMAC-SHA-256(clé = sel, « dupont jean ») : les 4 premiers octets.
    EXPECT_EQ(p.mid(4, 8), QString::fromLatin1(QMessageAuthenticationCode::hash("dupont jean", SEL,
                                                                                 QCryptographicHash::Sha256)
                                                  .left(4)
                                                  .toHex()
                                                  .toUpper()));
}

TEST(Pseudonyme, Extensions) {
    const QString coupe_tif = pseudonymiser_nom("Coupe_3.TIF", SEL);
    const QString coupe_png = pseudonymiser_nom("coupe_3.png", SEL);
    EXPECT_TRUE(coupe_tif.endsWith(".tif"));
    // The first 12 characters are "IMG-" plus 8 digits. They match because the extension stays
    // outside the hash, so the same image in two formats remains linkable.
    EXPECT_EQ(coupe_tif.left(12), coupe_png.left(12));
    EXPECT_TRUE(pseudonymiser_nom("photo.jpeg", SEL).endsWith(".jpeg"));
    // The extension is cut to five characters: "tiff2x" becomes "tiff2", the longest form that
    // est_pseudonyme accepts.
    EXPECT_TRUE(pseudonymiser_nom("scan.tiff2x", SEL).endsWith(".tiff2"));
    // Only the last dot separates the extension, so both names hash "archive.tar".
    EXPECT_EQ(pseudonymiser_nom("archive.tar.gz", SEL).mid(4, 8), pseudonymiser_nom("ARCHIVE.TAR.zip", SEL).mid(4, 8));
    // A leading dot does not start an extension; the result is the bare 4 + 8 characters.
    EXPECT_EQ(pseudonymiser_nom(".profile", SEL).size(), 12);  // pas d'extension
    EXPECT_EQ(pseudonymiser_nom("sansextension", SEL).size(), 12);
    EXPECT_TRUE(pseudonymiser_nom("D:\\projets\\etude.abx", SEL).endsWith(".abx"));
}

TEST(Pseudonyme, DejaPseudonymeOuVide) {
    // A name that is already a pseudonym is returned unhashed, so passing a name through several
    // layers does not change it again. The folder is removed before this check, as the next two
    // cases show.
    EXPECT_EQ(pseudonymiser_nom("IMG-1A2B3C4D.png", SEL), "IMG-1A2B3C4D.png");
    EXPECT_EQ(pseudonymiser_nom("C:\\dossier\\IMG-1A2B3C4D.png", SEL), "IMG-1A2B3C4D.png");
    EXPECT_EQ(pseudonymiser_nom("/tmp/IMG-1A2B3C4D", SEL), "IMG-1A2B3C4D");
    // Lowercase digits do not count as a pseudonym, so this name is hashed like an ordinary one.
    const QString minuscules = pseudonymiser_nom("img-1a2b3c4d.png", SEL);
    EXPECT_NE(minuscules, "img-1a2b3c4d.png");
    EXPECT_TRUE(est_pseudonyme(minuscules));
    // An empty or blank name stays empty instead of turning into a pseudonym that would suggest a
    // real file.
    EXPECT_EQ(pseudonymiser_nom("", SEL), "");
    EXPECT_EQ(pseudonymiser_nom(" \t ", SEL), "");
    // Idempotent.
    EXPECT_EQ(pseudonymiser_nom(minuscules, SEL), minuscules);
}

TEST(Pseudonyme, Reconnaissance) {
    struct Cas {
        const char* nom;
        bool attendu;
    };
    // The form is "IMG-", exactly eight uppercase hexadecimal digits, then optionally a dot with
    // one to five letters or digits. So "tiff2" passes and "tiff22" fails, a lone dot fails, and
    // an accented letter counts as a letter. The whole string must match: the case ending in a
    // newline guards against an end anchor that tolerates one.
    const Cas cas[] = {
        {"IMG-1A2B3C4D", true},         {"IMG-1A2B3C4D.png", true},    {"IMG-1A2B3C4D.tiff2", true},
        {"IMG-1A2B3C4D.tiff22", false}, {"IMG-1a2b3c4d.png", false},   {"img-1A2B3C4D.png", false},
        {"IMG-1A2B3C4.png", false},     {"IMG-1A2B3C4D.", false},      {"IMG-1A2B3C4D.png\n", false},
        {"IMG-1A2B3C4D.ép", true},      {"IMG-1A2B3C4D.p-g", false},   {"xIMG-1A2B3C4D", false},
    };
    for (const Cas& c : cas) EXPECT_EQ(est_pseudonyme(QString::fromUtf8(c.nom)), c.attendu) << c.nom;
}

TEST(Pseudonyme, NomMontre) {
    const QString p = pseudonymiser_nom("Dupont Jean.png", SEL);
    // With true the pseudonym is shown; with false, the bare file name with its case kept. The
    // folder goes in both cases, since it can name a person too.
    EXPECT_EQ(nom_montre("/home/m/Patients/Dupont Jean.png", SEL, true), p);
    EXPECT_EQ(nom_montre("D:\\Patients\\Dupont Jean.png", SEL, false), "Dupont Jean.png");
    // Un nom déjà montré reste le même, quelle que soit la sortie qui le reçoit.
    EXPECT_EQ(nom_montre(p, SEL, true), p);
    EXPECT_EQ(nom_montre(p, SEL, false), p);
}

TEST(Pseudonyme, MasquerLeNomDansUnMessage) {
    struct Cas {
        const char* message;
        const char* reel;
        const char* attendu;
    };
    // The full path has to be replaced before the bare name: the other order would turn the second
    // case into "[/p/Dupont/IMG-1.png]" and leave the folder visible. In the third case the
    // slashes differ between the message and the real path, and both the path and the bare name
    // are masked.
    const Cas cas[] = {
        {"Le fichier « DUPONT Jean.png » est corrompu", "/p/Dupont/DUPONT Jean.png",
         "Le fichier « IMG-1.png » est corrompu"},
        {"cannot open [/p/Dupont/DUPONT Jean.png]", "/p/Dupont/DUPONT Jean.png", "cannot open [IMG-1.png]"},
        {"refusé : C:\\P\\Jean.png et Jean.png", "C:/P/Jean.png", "refusé : IMG-1.png et IMG-1.png"},
        {"rien à masquer", "/p/Jean.png", "rien à masquer"},
    };
    for (const Cas& c : cas) EXPECT_EQ(masquer_nom(c.message, c.reel, "IMG-1.png"), c.attendu) << c.message;
}

TEST(Chemin, Reduction) {
    // The cut is made at the last folder bearing the program's name, in any letter case:
    // "Programs\Dalvexor\app\dalvexor\analyse.py" keeps only the part from the second one.
    EXPECT_EQ(_reduire_chemin("C:\\Users\\jd\\AppData\\Local\\Programs\\Dalvexor\\app\\dalvexor\\analyse.py"),
              "dalvexor\\analyse.py");
    // A drive path comes out with backslashes even when it was given with forward slashes, and the
    // folder keeps its own case.
    EXPECT_EQ(_reduire_chemin("C:/Programmes/DALVEXOR/bin/x.dll"), "DALVEXOR\\bin\\x.dll");
    EXPECT_EQ(_reduire_chemin("D:\\data\\jean\\img.png"), "<chemin>");
    // System libraries keep their whole path, without the leading slash.
    EXPECT_EQ(_reduire_chemin("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"), "usr/lib/x86_64-linux-gnu/libQt6Core.so.6");
    EXPECT_EQ(_reduire_chemin("/opt/dalvexor/lib/dalvexor/src/analyse.cpp"), "dalvexor/src/analyse.cpp");
    EXPECT_EQ(_reduire_chemin("/home/jean/photo.png"), "<chemin>");
    // The last component is the executable, not a folder, so the cut falls on the folder under
    // /opt.
    EXPECT_EQ(_reduire_chemin("/opt/dalvexor/bin/dalvexor"), "dalvexor/bin/dalvexor");
    EXPECT_EQ(_reduire_chemin("C:\\Program Files\\Dalvexor\\dalvexor-analyse.exe"), "Dalvexor\\dalvexor-analyse.exe");
    // Sous un dossier nommé comme le programme, seul le code garde sa fin relative.
    EXPECT_EQ(_reduire_chemin("/home/m/.local/share/Dalvexor/Dupont Jean.abx"), "<chemin>");
    EXPECT_EQ(_reduire_chemin("C:\\Users\\m\\Documents\\Dalvexor\\dupont.abx"), "<chemin>");
    EXPECT_EQ(_reduire_chemin("C:\\Users\\m\\AppData\\Roaming\\Dalvexor\\logs\\app.log"), "<chemin>");
    // Starting with the program's name is not enough to be kept: this file has no code extension
    // and could carry a person's name.
    EXPECT_EQ(_reduire_chemin("/srv/dalvexor/dalvexor_dupont"), "<chemin>");
}

// Toutes les règles des chemins, Windows, réseau et POSIX : un chemin part entier,
// espaces compris, jusqu'à son extension, un guillemet, un fermant ou la fin de la
// ligne ; seuls le code du programme et les bibliothèques gardent une fin relative.
TEST(Nettoyage, Regles) {
    // An explicit empty list keeps the account and machine running the tests from altering the
    // expected texts.
    const QStringList aucun;
    struct Cas {
        const char* avant;
        const char* apres;
    };
    // Without an extension to stop at, a path takes the following words too: "Documents
    // introuvable" is swallowed whole, since losing a word is better than leaving half a name. A
    // colon between spaces does end it. An apostrophe inside a word does not, so "l'étude 2" stays
    // within its quotes. Where a letter precedes the drive, or in a file URL, the path is kept and
    // only the user folder is masked.
    const Cas cas[] = {
        // Lecteurs Windows.
        {"Ouvert C:\\Users\\Jean Dupont\\Mes images\\coupe 1.png ok", "Ouvert <chemin> ok"},
        {"Lu D:\\Patients\\Jean Dupont\\coupe 1.png", "Lu <chemin>"},
        {"Lu D:\\Patients\\Jean Dupont\\coupe 1.png, puis rien", "Lu <chemin>, puis rien"},
        {"D:\\data\\jean\\img.png", "<chemin>"},
        {"(d:/images/a.tif)", "(<chemin>)"},
        {"sous C:\\Program Files\\x", "sous <chemin>"},
        {"Dossier D:\\Patients\\Jean Dupont", "Dossier <chemin>"},
        {"Dossier C:\\Users\\Jean Dupont\\Documents introuvable", "Dossier <chemin>"},
        {"Dossier c:/users/Jean Dupont", "Dossier <chemin>"},
        {"Dossier C:\\Users\\bob\\Bureau, fin", "Dossier <chemin>"},
        {"Impossible d'ouvrir D:\\Patients\\Jean Dupont : accès refusé",
         "Impossible d'ouvrir <chemin> : accès refusé"},
        {"ouvrir \"D:\\Patients\\Jean Dupont\" refusé", "ouvrir \"<chemin>\" refusé"},
        {"Le fichier « D:\\Patients\\DUPONT Jean 1962.png » est corrompu",
         "Le fichier « <chemin> » est corrompu"},
        {"(D:\\Patients\\Jean Dupont) vu", "(<chemin>) vu"},
        {"Lu D:\\x\\Jean Dupont.png.", "Lu <chemin>."},
        {"copie de C:\\a\\b c.png vers D:\\d\\e f.png", "copie de <chemin> vers <chemin>"},
        {"xC:\\Users\\bob\\file", "xC:\\Users\\<utilisateur>\\file"},
        // Le dossier nommé comme le programme ne garde rien d'un fichier de l'utilisateur.
        {"[C:\\Users\\marie\\Documents\\Dalvexor\\Dupont Jean.abx]", "[<chemin>]"},
        {"Journal : C:\\Users\\m\\AppData\\Roaming\\Dalvexor\\logs\\app.log", "Journal : <chemin>"},
        // Code du programme et bibliothèques : fin relative.
        {"File \"C:\\Users\\jd\\AppData\\Local\\Programs\\Dalvexor\\app\\dalvexor\\worker.py\", line 3",
         "File \"dalvexor\\worker.py\", line 3"},
        {"chargé depuis C:\\Program Files\\Dalvexor\\Qt6Core.dll", "chargé depuis Dalvexor\\Qt6Core.dll"},
        // Partages réseau : jamais de forme relative.
        {"copie vers \\\\serveur\\partage\\dossier\\f.png, fin", "copie vers <chemin>, fin"},
        {"copie \\\\serveur\\Patients\\Jean Dupont\\coupe 1.png fin", "copie <chemin> fin"},
        {"partage \\\\srv\\Dossiers patients\\Jean Dupont", "partage <chemin>"},
        {"[\\\\srv\\prog\\dalvexor\\analyse.cpp]", "[<chemin>]"},
        // POSIX.
        {"Ouvert /home/Jean Dupont/Mes images/coupe 1.png ok", "Ouvert <chemin> ok"},
        {"Ouvert /Users/jean/Desktop/étude.tif, fin", "Ouvert <chemin>, fin"},
        {"lu depuis /mnt/data/jean/img.png", "lu depuis <chemin>"},
        {"lu depuis /mnt/Patients Dupont/lame 3.tif", "lu depuis <chemin>"},
        {"Dossier /mnt/Patients Dupont", "Dossier <chemin>"},
        {"Dossier /home/marie lefebvre", "Dossier <chemin>"},
        {"Dossier /home/Jean Dupont/Documents introuvable", "Dossier <chemin>"},
        {"Dossier /Users/Jean Dupont", "Dossier <chemin>"},
        {"config ~/notes/patient.txt", "config <chemin>"},
        {"chemin=/srv/a.png", "chemin=<chemin>"},
        {"filesystem error: cannot open: No such file or directory "
         "[/home/marie lefebvre/Documents/Dalvexor/Dupont Jean.abx]",
         "filesystem error: cannot open: No such file or directory [<chemin>]"},
        {"'/srv/Patients Dupont/l'étude 2' introuvable", "'<chemin>' introuvable"},
        {"Lu /srv/Jean Dupont\nligne suivante /srv/x.png\n", "Lu <chemin>\nligne suivante <chemin>\n"},
        {"#3 f dans /opt/dalvexor/bin/dalvexor(+0x12) [0x55d]", "#3 f dans dalvexor/bin/dalvexor(+0x12) [0x55d]"},
        {"#4 g dans /usr/lib/x86_64-linux-gnu/libQt6Core.so.6", "#4 g dans usr/lib/x86_64-linux-gnu/libQt6Core.so.6"},
        {"url file:///home/jean/x", "url file:///home/<utilisateur>/x"},
        // Ce qui n'est pas un chemin reste.
        {"https://exemple.org/manifeste.json", "https://exemple.org/manifeste.json"},
        {"+/- 3 et 1/2 et a / b", "+/- 3 et 1/2 et a / b"},
        {"rien à retirer : 3/4, px/µm", "rien à retirer : 3/4, px/µm"},
        {"écrit à prenom.nom+tag@labo.univ-paris.fr hier", "écrit à <email> hier"},
        {"", ""},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(scrubber_texte(QString::fromUtf8(c.avant), aucun), QString::fromUtf8(c.apres)) << c.avant;
}

TEST(Nettoyage, NomsLocaux) {
    EXPECT_EQ(scrubber_texte(QString("analyse de JEAN par jean"), QStringList{"jean"}),
              "analyse de <utilisateur> par <utilisateur>");
    // Names are masked even inside a longer word, whatever the letters around them.
    EXPECT_EQ(scrubber_texte(QString("Abélard"), QStringList{"bél"}), "A<utilisateur>ard");
    // Le nom le plus long d'abord, et jamais à l'intérieur d'une marque déjà posée.
    EXPECT_EQ(scrubber_texte(QString("PC-JEAN-01 de jean, mail a@b.fr, min"), QStringList{"pc-jean-01", "jean", "mai", "min"}),
              "<utilisateur> de <utilisateur>, <utilisateur>l <email>, <utilisateur>");
    // Both names are fragments of the marks themselves: a second pass over the result would find
    // "che" in "<chemin>" and break it.
    EXPECT_EQ(scrubber_texte(QString("/home/x/doc.txt vu"), QStringList{"che", "uti"}), "<chemin> vu");
}

TEST(Nettoyage, NomsLocauxDuSysteme) {
    qputenv("USERNAME", "ZorglubTest");
    // Two letters are too short to mask: "ab" would be replaced inside many ordinary words.
    qputenv("COMPUTERNAME", "ab");
    const QStringList noms = _noms_locaux();
    EXPECT_TRUE(noms.contains("ZorglubTest"));
    EXPECT_FALSE(noms.contains("ab"));
    // Longest first, because masking a short name before a longer one that contains it would leave
    // the rest of the longer one readable.
    for (qsizetype i = 1; i < noms.size(); ++i) EXPECT_GE(noms[i - 1].size(), noms[i].size());
    EXPECT_EQ(noms.count("ZorglubTest"), 1);
    // Without a list, the scrubber looks up the local names itself, and it matches them in any
    // case.
    EXPECT_EQ(scrubber_texte(QString("par zorglubtest")), "par <utilisateur>");
    // The environment belongs to the whole process, so these values would otherwise reach the
    // tests that run afterwards.
    qunsetenv("USERNAME");
    qunsetenv("COMPUTERNAME");
}

TEST(Nettoyage, VarianteUtf8) {
    // The std::string overload reads and returns UTF-8, so the two-byte "é" must come through
    // intact.
    EXPECT_EQ(scrubber_texte(std::string("é D:\\x\\y.png"), QStringList{}), "é <chemin>");
    EXPECT_EQ(scrubber_texte(std::string()), "");
}
