#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temporaire.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

void ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(octets);
}

void vieillir(const QString& chemin, qint64 instant_s) {
    const std::chrono::sys_seconds instant{std::chrono::seconds(instant_s)};
    fs::last_write_time(chemin.toStdString(), fs::file_time_type::clock::from_sys(instant));
}

}  // namespace

TEST(Temporaire, DossierDeSession) {
    const QString dossier = dossier_session();
    EXPECT_TRUE(QFileInfo(dossier).isDir());
    EXPECT_TRUE(QFileInfo(dossier).fileName().contains(QRegularExpression("^dalvexor_sess_[a-z0-9_]{8}$")));
    EXPECT_EQ(QFileInfo(dossier).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(dossier_session(), dossier);
    ecrire(QDir(dossier).filePath("a.bin"), "abc");
    QDir(dossier).mkdir("diagnostic");
    ecrire(QDir(dossier).filePath("diagnostic/b.bin"), "def");
    EXPECT_EQ(purger_session(), 2);
    EXPECT_FALSE(QFileInfo::exists(dossier));
    EXPECT_EQ(purger_session(), 0);
    const QString autre = dossier_session();
    EXPECT_NE(autre, dossier);
    QDir(autre).removeRecursively();
    // Disparu entre-temps : recréé.
    EXPECT_TRUE(QFileInfo(dossier_session()).isDir());
    EXPECT_EQ(purger_session(), 0);
}

// Un lien dur vers le fichier montre ce qui a été écrit avant la suppression.
TEST(Temporaire, EffacementRecouvreDeZeros) {
    QTemporaryDir dossier;
    const QString chemin = dossier.filePath("grand.bin");
    const QString temoin = dossier.filePath("temoin.bin");
    ecrire(chemin, QByteArray(3 * 1048576 + 5, 'M'));
    fs::create_hard_link(chemin.toStdString(), temoin.toStdString());
    effacer_fichier(chemin);
    EXPECT_FALSE(QFile::exists(chemin));
    EXPECT_EQ(lire_fichier(temoin), QByteArray(3 * 1048576 + 5, '\0'));

    const QString vide = dossier.filePath("vide.bin");
    ecrire(vide, {});
    effacer_fichier(vide);
    EXPECT_FALSE(QFile::exists(vide));
    EXPECT_NO_THROW(effacer_fichier(vide));  // déjà absent
}

TEST(Temporaire, LienSymboliqueJamaisSuivi) {
    QTemporaryDir dossier;
    const QString cible = dossier.filePath("precieux.txt");
    ecrire(cible, "garder");
    QDir(dossier.path()).mkdir("sess");
    const QString lien = dossier.filePath("sess/lien");
    QFile::link(cible, lien);
    QFile::link(dossier.path(), dossier.filePath("sess/lien_dossier"));
    ecrire(dossier.filePath("sess/f.txt"), "x");
    EXPECT_EQ(effacer_dossier(dossier.filePath("sess")), 3);
    EXPECT_FALSE(QFileInfo::exists(dossier.filePath("sess")));
    EXPECT_EQ(lire_fichier(cible), "garder");
}

TEST(Temporaire, PurgeDesOrphelinsSelonLAge) {
    QTemporaryDir racine;
    const qint64 maintenant = 1700000000;
    const QDir r(racine.path());
    for (const char* nom : {"dalvexor_sess_vieux", "dalvexor_sess_jeune", "dalvexor_maj_vieux", "autre_vieux"}) {
        r.mkdir(nom);
        ecrire(r.filePath(QString(nom) + "/f.bin"), "123");
    }
    ecrire(r.filePath("dalvexor_sess_fichier"), "plat");
    vieillir(r.filePath("dalvexor_sess_vieux"), maintenant - 86400);
    vieillir(r.filePath("dalvexor_sess_jeune"), maintenant - 86399);
    vieillir(r.filePath("dalvexor_maj_vieux"), maintenant - 90000);
    vieillir(r.filePath("autre_vieux"), maintenant - 90000);
    vieillir(r.filePath("dalvexor_sess_fichier"), maintenant - 90000);

    EXPECT_EQ(purger_orphelins(racine.path(), static_cast<double>(maintenant)), 2);
    EXPECT_FALSE(r.exists("dalvexor_sess_vieux"));
    EXPECT_FALSE(r.exists("dalvexor_maj_vieux"));
    EXPECT_TRUE(r.exists("dalvexor_sess_jeune"));
    EXPECT_TRUE(r.exists("autre_vieux"));
    EXPECT_TRUE(QFileInfo(r.filePath("dalvexor_sess_fichier")).isFile());
    EXPECT_EQ(purger_orphelins(racine.path() + "/inexistant", static_cast<double>(maintenant)), 0);
}

TEST(Temporaire, SessionCouranteJamaisOrpheline) {
    // Dossier temporaire privé : les sessions d'autres processus ne sont pas touchées.
    QTemporaryDir racine;
    qputenv("TMPDIR", racine.path().toUtf8());
    const QString session = dossier_session();
    ASSERT_EQ(QFileInfo(session).absolutePath(), racine.path());
    ecrire(QDir(session).filePath("f.bin"), "x");
    vieillir(session, 1000);
    EXPECT_EQ(purger_orphelins(QFileInfo(session).absolutePath(), 1e10), 0);
    EXPECT_TRUE(QFileInfo(session).isDir());
    EXPECT_EQ(purger_session(), 1);
    qunsetenv("TMPDIR");
}
