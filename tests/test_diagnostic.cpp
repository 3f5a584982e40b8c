/*
 * Checks the diagnostic archive built from a folder of logs, by opening the resulting zip with
 * libzip and reading its members back. Each test fills a temporary log folder, calls creer_archive
 * towards a second temporary folder, then compares the returned names with the real content of the
 * file. The checks cover member order, the removal of personal details, extra information merged
 * into the JSON member, and failures, which must leave neither a partial file nor a damaged
 * destination.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "base/version.h"
#include "support/audit.h"
#include "support/diagnostic.h"
#include "support/erreurs.h"
#include "support/temporaire.h"

using namespace dalvexor;

namespace {

// Truncation lets a test write the same file twice and keep the second content. A failed ASSERT
// leaves this helper but not the calling test, which goes on with the failure recorded.
void ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(octets);
}

struct Membre {
    std::string nom;
    std::string contenu;
    bool deflate = false;
};

// Returns the members in archive order, which the tests compare with the announced order. A file
// that can't be opened gives an empty list, so callers check the size before indexing.
std::vector<Membre> lire_zip(const QString& chemin) {
    std::vector<Membre> membres;
    int erreur = 0;
    zip_t* z = zip_open(chemin.toUtf8().constData(), ZIP_RDONLY, &erreur);
    if (!z) return membres;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string contenu(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, contenu.data(), st.size);
        zip_fclose(f);
        // st.name belongs to libzip and is valid while the archive is open. It's copied into a
        // std::string here, before zip_close.
        membres.push_back({st.name, contenu, st.comp_method == ZIP_CM_DEFLATE});
    }
    zip_close(z);
    return membres;
}

class Diagnostic : public ::testing::Test {
protected:
    // Separate folders keep the archive and its temporary file out of the logs being collected.
    QTemporaryDir logs;
    QTemporaryDir sortie;
    QString destination() const { return sortie.filePath("diagnostic.zip"); }
};

}  // namespace

TEST_F(Diagnostic, OrdreDesMembresEtNettoyage) {
    for (const char* nom : {"app.log", "app.log.1", "app.log.2", "audit.log", "audit.log.1", "autre.txt"})
        ecrire(QDir(logs.path()).filePath(nom), QByteArray("contenu de ") + nom + "\n");
    // Replaces the app.log written by the loop with text to be cleaned: an e-mail address, a
    // Windows line ending, a full path and a byte that isn't valid UTF-8.
    ecrire(QDir(logs.path()).filePath("app.log"),
           "ligne 1 écrite par jean.dupont+labo@chu-exemple.fr\r\nvu D:\\etudes\\patient.png\n\xff fin\n");
    const Valeur extra(Valeur::Objet{{"theme", Valeur("sombre")}, {"rapports_erreur", Valeur(false)}});
    const QStringList noms = creer_archive(destination(), logs.path(), extra);
    // For each log the oldest rotation comes first, so .2, .1 and then the current file read in
    // chronological order. "autre.txt" isn't a known log and is left out.
    const QStringList attendus = {"app.log.2", "app.log.1", "app.log",     "audit.log.1",
                                  "audit.log", "systeme.json", "LISEZMOI.txt"};
    EXPECT_EQ(noms, attendus);
    const auto membres = lire_zip(destination());
    ASSERT_EQ(membres.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(QString::fromStdString(membres[static_cast<std::size_t>(i)].nom), attendus[i]);
        EXPECT_TRUE(membres[static_cast<std::size_t>(i)].deflate);
    }
    // The address and the path become markers, \r\n becomes \n, and the invalid byte becomes
    // U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(membres[2].contenu, "ligne 1 écrite par <email>\nvu <chemin>\n\xEF\xBF\xBD fin\n");
    EXPECT_EQ(membres[0].contenu, "contenu de app.log.2\n");
    EXPECT_FALSE(QFile::exists(destination() + ".tmp"));
    EXPECT_FALSE(QFileInfo::exists(QDir(dossier_session()).filePath("diagnostic")));

    const Valeur systeme = lire_json(membres[5].contenu);
    std::vector<std::string> cles;
    for (const auto& m : systeme.objet()) cles.push_back(m.cle);
    const std::vector<std::string> cles_attendues = {"application", "qt",        "systeme", "architecture",     "cpu",
                                                     "session_audit", "genere_le", "theme",   "rapports_erreur"};
    EXPECT_EQ(cles, cles_attendues);
    EXPECT_EQ(systeme.trouver("session_audit")->texte(), ID_SESSION);
    // La version de la boîte « À propos », du rapport et du classeur, pas une autre.
    EXPECT_EQ(systeme.trouver("application")->texte(), std::string(VERSION_APP));
    // These 18 characters show that the JSON is indented by two spaces and starts with the
    // application version.
    EXPECT_EQ(membres[5].contenu.substr(0, 18), "{\n  \"application\":");
    EXPECT_EQ(membres[6].contenu.substr(0, 63), "Archive de diagnostic Dalvexor\n==============================\n\n");
    EXPECT_EQ(membres[6].contenu.back(), '\n');
}

TEST_F(Diagnostic, DossierVideEtRemplacementDeMembre) {
    // "cpu" is already among the standard keys, so its value is replaced in place, at index 4.
    // "theme" is new and goes to the end.
    const Valeur extra(Valeur::Objet{{"cpu", Valeur(99)}, {"theme", Valeur("clair")}});
    EXPECT_EQ(creer_archive(destination(), logs.path(), extra), QStringList({"systeme.json", "LISEZMOI.txt"}));
    const auto membres = lire_zip(destination());
    ASSERT_EQ(membres.size(), 2u);
    const Valeur systeme = lire_json(membres[0].contenu);
    EXPECT_EQ(systeme.objet()[4].cle, "cpu");
    EXPECT_EQ(systeme.objet()[4].valeur.entier(), 99);
    EXPECT_EQ(systeme.objet().back().cle, "theme");
}

TEST_F(Diagnostic, EchecSansResteEtDestinationIntacte) {
    ecrire(QDir(logs.path()).filePath("app.log"), "x\n");
    // Le dossier de la destination a disparu : rien n'est laissé derrière.
    const QString impossible = sortie.filePath("absent/diagnostic.zip");
    EXPECT_THROW(creer_archive(impossible, logs.path()), ErreurEntreeSortie);
    EXPECT_FALSE(QFile::exists(impossible + ".tmp"));
    // La destination ne peut pas être remplacée : elle reste telle quelle, sans « .tmp ».
    const QString bloquee = sortie.filePath("bloquee.zip");
    // The destination becomes a folder that isn't empty, which a file can't replace, so the
    // failure comes at the final step.
    QDir(sortie.path()).mkpath("bloquee.zip/contenu");
    EXPECT_THROW(creer_archive(bloquee, logs.path()), ErreurEntreeSortie);
    EXPECT_FALSE(QFile::exists(bloquee + ".tmp"));
    EXPECT_TRUE(QFileInfo(bloquee + "/contenu").isDir());
    // Une archive existante est remplacée.
    ecrire(destination(), "ancienne archive");
    creer_archive(destination(), logs.path());
    // One log plus the two generated members. The plain text that was there before wasn't a zip at
    // all.
    EXPECT_EQ(lire_zip(destination()).size(), 3u);
}

TEST_F(Diagnostic, DestinationAuNomNonLatin) {
    // The Japanese and accented characters must survive the conversion to the file name, for the
    // final file as for its temporary one.
    const QString cible = sortie.filePath(QStringLiteral("診断 é.zip"));
    EXPECT_EQ(creer_archive(cible, logs.path()), QStringList({"systeme.json", "LISEZMOI.txt"}));
    EXPECT_TRUE(QFileInfo(cible).isFile());
    EXPECT_EQ(lire_zip(cible).size(), 2u);
    EXPECT_FALSE(QFile::exists(cible + ".tmp"));
}
