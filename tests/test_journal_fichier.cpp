/*
 * Checks the rotating log file, the journal configured on top of it, and the functions that
 * resolve the application's data folders. The two rotation tests drive FichierJournalRotatif
 * directly with a size limit and a number of copies; the others on the journal go through
 * configurer_journal, write with Journal objects and read the file back as text. The configured
 * output is shared by the Journal objects of the whole process, so the fixture resets it after
 * each test. The folder tests use no fixture and instead restore Qt's test mode or HOME
 * themselves.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/chemins.h"
#include "support/journal_fichier.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;

namespace {

class JournalFichier : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the journal is detached while its file's folder
    // still exists, and no later test inherits it.
    void TearDown() override { installer_sortie_journal(nullptr); }
    QTemporaryDir dossier;
};

}  // namespace

TEST_F(JournalFichier, RotationAuSeuilExact) {
    const QString chemin = dossier.filePath("app.log");
    {
        // The inner block closes the file, which flushes it, so its full size is on disk before
        // FichierJournalRotatif is built on the same path.
        QFile f(chemin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(TAILLE_MAX_OCTETS - 10, 'a'));
    }
    FichierJournalRotatif fichier(chemin, TAILLE_MAX_OCTETS, NB_SAUVEGARDES);
    // 8 caractères + fin de ligne = 9 octets : 10 octets sous la limite, pas de rotation.
    fichier.ecrire("12345678");
    EXPECT_FALSE(QFile::exists(chemin + ".1"));
    EXPECT_EQ(QFileInfo(chemin).size(), TAILLE_MAX_OCTETS - 1);
    // 20 caractères : la limite serait atteinte, les fichiers tournent d'abord.
    fichier.ecrire("abcdefghijklmnopqrst");
    EXPECT_EQ(QFileInfo(chemin + ".1").size(), TAILLE_MAX_OCTETS - 1);
    // The entry that triggers the rotation goes whole into the new file; the copy keeps the size
    // it had before.
    EXPECT_EQ(QString::fromUtf8(lire_fichier(chemin)), "abcdefghijklmnopqrst\n");
}

TEST_F(JournalFichier, TroisCopiesAuPlus) {
    const QString chemin = dossier.filePath("app.log");
    FichierJournalRotatif fichier(chemin, 10, NB_SAUVEGARDES);
    // "entree 0" takes 9 bytes with its newline: one fits under the limit of 10, a second would
    // make 18. Each write after the first therefore rotates, five times in all.
    for (int i = 0; i < 6; ++i) fichier.ecrire("entree " + std::to_string(i));  // chaque entrée dépasse la limite
    EXPECT_EQ(QString::fromUtf8(lire_fichier(chemin)), "entree 5\n");
    EXPECT_EQ(QString::fromUtf8(lire_fichier(chemin + ".1")), "entree 4\n");
    EXPECT_EQ(QString::fromUtf8(lire_fichier(chemin + ".3")), "entree 2\n");
    // The log and copies .1 to .3 hold entries 5, 4, 3 and 2; entries 0 and 1 are dropped, not
    // pushed on to .4.
    EXPECT_FALSE(QFile::exists(chemin + ".4"));
    // Un fichier vide ne tourne jamais : une entrée plus longue que la limite est écrite entière.
    QFile::remove(chemin);
    FichierJournalRotatif neuf(chemin, 10, NB_SAUVEGARDES);
    neuf.ecrire(std::string(50, 'z'));
    // A rotation of the empty file would have moved it over .1, so entry 4 still being there
    // proves that none took place.
    EXPECT_EQ(QString::fromUtf8(lire_fichier(chemin + ".1")), "entree 4\n");
}

TEST_F(JournalFichier, FormatNettoyageEtTrace) {
    const QString chemin = dossier.filePath("app.log");
    configurer_journal(chemin);
    nommer_thread_courant("MainThread");
    // The path contains spaces and a format argument; the mask must cover it up to the extension
    // and leave the final "ok".
    Journal("dalvexor.ui.main_window").info("Ouvert C:\\Users\\Jean Dupont\\Mes images\\coupe %d.png ok", 1);
    Journal("dalvexor.worker").ecrire(NiveauJournal::Erreur, "Échec", "  lu /home/jeanne/etude.tif\nErreur: boum");
    Journal("dalvexor").debug("invisible au niveau INFO");
    const QStringList lignes = QString::fromUtf8(lire_fichier(chemin)).split('\n');
    // One line for the info entry, three for the error with its two-line trace, and the empty
    // string that split() leaves after the last newline. A debug entry getting through would make
    // six.
    ASSERT_EQ(lignes.size(), 5) << QString::fromUtf8(lire_fichier(chemin)).toStdString();
    const QRegularExpression forme(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] MainThread dalvexor\.ui\.main_window: Ouvert <chemin> ok$)");
    EXPECT_TRUE(forme.match(lignes[0]).hasMatch()) << lignes[0].toStdString();
    EXPECT_TRUE(lignes[1].endsWith("[ERROR] MainThread dalvexor.worker: Échec")) << lignes[1].toStdString();
    // Trace lines carry no date or level of their own, but paths in them are masked too.
    EXPECT_EQ(lignes[2], "  lu <chemin>");
    EXPECT_EQ(lignes[3], "Erreur: boum");
    EXPECT_EQ(lignes[4], "");
}

TEST_F(JournalFichier, SecondeConfigurationRemplaceLaPremiere) {
    const QString premier = dossier.filePath("premier.log");
    const QString second = dossier.filePath("second.log");
    configurer_journal(premier);
    Journal("dalvexor.a").info("un");
    configurer_journal(second);
    Journal("dalvexor.a").info("deux");
    EXPECT_EQ(QString::fromUtf8(lire_fichier(premier)).count("dalvexor.a:"), 1);
    EXPECT_EQ(QString::fromUtf8(lire_fichier(second)).count("dalvexor.a: deux"), 1);
    EXPECT_FALSE(QString::fromUtf8(lire_fichier(second)).contains(": un"));
}

TEST_F(JournalFichier, SeulsLesJournauxDeLApplication) {
    const QString chemin = dossier.filePath("app.log");
    configurer_journal(chemin);
    // Names are compared by dotted segments, not by leading characters: dalvexor.audit and its
    // child stay out while dalvexor.auditeur gets in, and dalvexorbis is no child of dalvexor.
    Journal("dalvexor.audit").info("{\"action\":\"lancement\"}");
    Journal("dalvexor.audit.x").info("audit encore");
    Journal("autre").info("étranger");
    Journal("dalvexorbis").info("voisin");
    Journal("dalvexor").info("racine");
    Journal("dalvexor.auditeur").info("enfant");
    const QString texte = QString::fromUtf8(lire_fichier(chemin));
    EXPECT_FALSE(texte.contains("lancement"));
    EXPECT_FALSE(texte.contains("audit encore"));
    EXPECT_FALSE(texte.contains("étranger"));
    EXPECT_FALSE(texte.contains("voisin"));
    EXPECT_TRUE(texte.contains("dalvexor: racine"));
    EXPECT_TRUE(texte.contains("dalvexor.auditeur: enfant"));
}

TEST_F(JournalFichier, ThreadsSansEntrelacement) {
    const QString chemin = dossier.filePath("app.log");
    configurer_journal(chemin);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The number is in both the thread name and the message, so each line read back can be
            // matched to its writer.
            nommer_thread_courant("lot_" + std::to_string(t));
            for (int i = 0; i < 200; ++i) Journal("dalvexor.lot").info("tâche %d-%d %s", t, i, std::string(300, 'x').c_str());
        });
    for (auto& th : threads) th.join();
    // 4 threads of 200 entries make 800 lines, provided the file does not rotate meanwhile. The
    // pattern wants exactly 300 x at the end, so a line cut by another thread fails.
    const QStringList lignes = QString::fromUtf8(lire_fichier(chemin)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lignes.size(), 800);
    const QRegularExpression forme(R"(\[INFO\] lot_(\d) dalvexor\.lot: tâche (\d)-\d+ x{300}$)");
    for (const QString& l : lignes) {
        const auto m = forme.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        EXPECT_EQ(m.captured(1), m.captured(2));
    }
}

TEST_F(JournalFichier, FichierImpossibleAOuvrir) {
    EXPECT_ANY_THROW(configurer_journal("/dossier/inexistant/app.log"));
}

TEST(Chemins, DossiersCreesSousLeDossierDeDonnees) {
    // Test mode sends Qt's standard locations to separate folders, so the recursive removal below
    // does not touch the user's own logs.
    QStandardPaths::setTestModeEnabled(true);
    const QString donnees = dossier_donnees();
    EXPECT_TRUE(QFileInfo(donnees).isDir());
    EXPECT_EQ(QFileInfo(fichier_log()).absolutePath(), QDir(donnees).filePath("logs"));
    EXPECT_EQ(QFileInfo(fichier_log()).fileName(), "app.log");
    EXPECT_EQ(QFileInfo(fichier_audit()).fileName(), "audit.log");
    EXPECT_EQ(QFileInfo(fichier_sel()).absolutePath(), donnees);
    EXPECT_EQ(QFileInfo(fichier_sel()).fileName(), "sel_anonymisation.bin");
    QDir(dossier_logs()).removeRecursively();
    EXPECT_TRUE(QFileInfo(dossier_logs()).isDir());  // recréé à chaque appel
    QStandardPaths::setTestModeEnabled(false);
}

TEST(Chemins, SansEmplacementQtLeDossierPersonnel) {
    QTemporaryDir maison;
    const QByteArray ancien = qgetenv("HOME");
    qputenv("HOME", maison.path().toUtf8());
    // An empty location triggers the fallback to the home folder, which is read during this call;
    // HOME is put back straight after it, before the checks.
    const QString donnees = _resoudre_dossier_donnees(QString());
    qputenv("HOME", ancien);
    EXPECT_EQ(donnees, QDir(maison.path()).filePath("Dalvexor"));
    EXPECT_TRUE(QFileInfo(donnees).isDir());
    EXPECT_EQ(_resoudre_dossier_donnees(maison.path() + "/a/../b/./c"), QDir(maison.path()).filePath("b/c"));
}
