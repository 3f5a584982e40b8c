// Écriture atomique : un lien posé sous le nom du temporaire n'est jamais suivi,
// pour chaque sorte de fichier écrite ainsi ; un échec en cours d'écriture laisse
// la destination intacte et aucun temporaire ; l'erreur garde son code système.
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "base/chemin_utf8.h"
#include "documents/classeur.h"
#include "documents/projet.h"
#include "documents/rapport.h"
#include "support/diagnostic.h"
#include "support/ecriture_atomique.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// Plain, non-atomic write used to set up the scene. The temporary stream closes at the end of the
// statement, so the bytes can be read back on the next line; binary mode prevents newline
// translation.
void ecrire(const fs::path& chemin, const std::string& octets) { std::ofstream(chemin, std::ios::binary) << octets; }

// += glues the suffix onto the last name without a separator, where /= would start a new
// component: "f.bin" and ".part" give "f.bin.part", in the same folder. The path is taken by
// value, so the caller's stays unchanged.
fs::path avec_suffixe(fs::path chemin, std::string_view suffixe) {
    chemin += std::string(suffixe);
    return chemin;
}

// GoogleTest builds a new fixture for each test, so each starts in its own empty folder, which is
// deleted with racine_.
class EcritureAtomique : public ::testing::Test {
protected:
    QTemporaryDir racine_;
    fs::path dossier() const { return chemin_depuis_qstring(racine_.path()); }
};

// Une sorte de fichier : comment l'écrire, et le début attendu de son contenu.
struct Sorte {
    const char* nom;
    const char* fichier;
    std::function<void(const fs::path&)> ecrire;
    // Only this many leading bytes are compared, because the rest of a PDF or an archive is not
    // fixed here.
    std::string debut;
};

// The mask has the image's size and a single channel, with 255 everywhere.
Projet projet_essai() {
    Projet projet;
    projet.image = cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    projet.masque = cv::Mat(8, 8, CV_8UC1, cv::Scalar(255));
    return projet;
}

// A fixed date keeps the input independent of the clock. clone() gives image_apres its own pixels;
// a plain cv::Mat assignment would share them with image_avant.
DonneesRapport rapport_essai() {
    DonneesRapport d;
    d.date_analyse = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3));
    d.nom_fichier = "lame.png";
    d.image_avant = cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    d.image_apres = d.image_avant.clone();
    d.mesures = Valeur::objet_vide();
    d.version_app = "1.0.0";
    d.sel = QByteArray(16, 's');
    return d;
}

// Each entry goes through a different public writer, so one loop covers them all. "PK" opens a ZIP
// container, which .xlsx also is, and "%PDF" opens a PDF. The diagnostic lambda copies
// dossier_logs, so it does not depend on the parameter's lifetime when called later.
std::vector<Sorte> sortes(const fs::path& dossier_logs) {
    return {
        {"octets", "brut.bin", [](const fs::path& p) { ecrire_octets_atomiquement(p, "nouveau"); }, "nouveau"},
        {"projet", "projet.abx", [](const fs::path& p) { sauvegarder_projet(p, projet_essai()); }, "PK"},
        {"profil", "profil.json", [](const fs::path& p) { sauvegarder_profil(p, ParamsUI{}); }, "{"},
        {"classeur", "mesures.xlsx",
         [](const fs::path& p) { ecrire_classeur(p, {Valeur(Valeur::Objet{{"Fichier", Valeur("a.png")}})}); }, "PK"},
        {"rapport", "rapport.pdf", [](const fs::path& p) { generer_rapport_pdf(p, rapport_essai()); }, "%PDF"},
        {"diagnostic", "diagnostic.zip",
         [dossier_logs](const fs::path& p) { creer_archive(chemin_vers_qstring(p), chemin_vers_qstring(dossier_logs)); },
         "PK"},
    };
}

}  // namespace

TEST_F(EcritureAtomique, UnLienPoseSousLeNomDuTemporaireNEstJamaisSuivi) {
    const fs::path logs = dossier() / "logs";
    fs::create_directory(logs);
    // Gives the diagnostic archive a log to work from.
    ecrire(logs / "app.log", "ligne\n");
    for (const Sorte& sorte : sortes(logs)) {
        SCOPED_TRACE(sorte.nom);
        const fs::path destination = dossier() / sorte.fichier;
        const fs::path victime = dossier() / (std::string("victime_") + sorte.nom);
        ecrire(destination, "ancien");
        ecrire(victime, "à protéger");
        // The link sits on the exact name the writer is expected to use for its temporary. If the
        // writer opened it as is, the bytes would land in victime.
        fs::create_symlink(victime, avec_suffixe(destination, SUFFIXE_TEMPORAIRE));

        sorte.ecrire(destination);

        EXPECT_EQ(lire_fichier(victime), "à protéger");
        // symlink_status looks at the entry itself; status would follow a link and report its
        // target as a regular file.
        EXPECT_EQ(fs::symlink_status(destination).type(), fs::file_type::regular);
        EXPECT_EQ(lire_fichier(destination).substr(0, sorte.debut.size()), sorte.debut);
        // Going through symlink_status also catches a dangling link, which fs::exists on the path
        // alone would report as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(avec_suffixe(destination, SUFFIXE_TEMPORAIRE))));
    }
}

// The steps share one destination and build on each other: "un" becomes "deux", which must survive
// the failed write of "trois". The suffix is passed explicitly here.
TEST_F(EcritureAtomique, RestesSousLeNomDuTemporaire) {
    const fs::path destination = dossier() / "f.bin";
    const fs::path temporaire = avec_suffixe(destination, ".part");
    const fs::path victime = dossier() / "victime";
    ecrire(victime, "intact");

    // Lien pendant (cible absente) : la cible n'est pas créée.
    fs::create_symlink(dossier() / "absente", temporaire);
    ecrire_octets_atomiquement(destination, "un", ".part");
    EXPECT_FALSE(fs::exists(dossier() / "absente"));
    EXPECT_EQ(lire_fichier(destination), "un");

    // Fichier ordinaire laissé par une écriture interrompue : remplacé, pas complété.
    ecrire(temporaire, "reste d'une écriture précédente, plus long");
    // The leftover is longer than "deux", so writing over it without truncating would leave its
    // tail visible.
    ecrire_octets_atomiquement(destination, "deux", ".part");
    EXPECT_EQ(lire_fichier(destination), "deux");
    EXPECT_FALSE(fs::exists(temporaire));

    // Un dossier n'est pas un reste : il est laissé et l'écriture échoue sans rien toucher.
    fs::create_directory(temporaire);
    EXPECT_THROW(ecrire_octets_atomiquement(destination, "trois", ".part"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(temporaire));
    EXPECT_EQ(lire_fichier(destination), "deux");
    // Frees the temporary name again for the last step; fs::remove can do this because the
    // directory is empty.
    fs::remove(temporaire);

    // La destination elle-même est un lien : le lien est remplacé, sa cible reste intacte.
    fs::remove(destination);
    fs::create_symlink(victime, destination);
    ecrire_octets_atomiquement(destination, "quatre", ".part");
    EXPECT_EQ(lire_fichier(victime), "intact");
    EXPECT_EQ(fs::symlink_status(destination).type(), fs::file_type::regular);
    EXPECT_EQ(lire_fichier(destination), "quatre");
}

TEST_F(EcritureAtomique, UneExceptionDuRappelLaisseLaDestinationALOctetPres) {
    const fs::path destination = dossier() / "garde.bin";
    std::string ancien(100000, '\0');
    // Since 7 is odd, the pattern runs through 256 distinct byte values before repeating: i = 36
    // gives 252, i = 37 gives 259, kept as 3. A lost or shifted block would therefore show.
    for (std::size_t i = 0; i < ancien.size(); ++i) ancien[i] = static_cast<char>(i * 7);
    ecrire(destination, ancien);
    // Fails before the first byte, after a few bytes, and after 1,048,576 bytes, which is more
    // than the 100,000 of the old content. The old file is written once, so each round also relies
    // on the previous one having left it intact.
    for (const std::size_t ecrits : {std::size_t{0}, std::size_t{10}, std::size_t{1} << 20}) {
        EXPECT_THROW(ecrire_atomiquement(destination,
                                         [ecrits](std::ostream& flux) {
                                             flux << std::string(ecrits, 'x');
                                             throw std::runtime_error("coupure");
                                         }),
                     std::runtime_error);
        EXPECT_EQ(lire_fichier(destination), ancien) << ecrits;
        EXPECT_FALSE(fs::exists(avec_suffixe(destination, SUFFIXE_TEMPORAIRE))) << ecrits;
    }
}

TEST_F(EcritureAtomique, EchecsDuSystemeAvecLeurCode) {
    // A try block rather than EXPECT_THROW, because the code and path inside the exception are
    // checked too; FAIL() covers the case where nothing is thrown.
    try {
        ecrire_octets_atomiquement(dossier() / "absent" / "f.bin", "x");
        FAIL();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        // The error names the requested destination, not the temporary file.
        EXPECT_EQ(e.path1(), dossier() / "absent" / "f.bin");
    }
    // The missing parent folder must not have been created along the way.
    EXPECT_TRUE(fs::is_empty(dossier()));

    // Renommage impossible (la destination est un dossier non vide) : pas de temporaire laissé.
    const fs::path bloquee = dossier() / "bloquee";
    // The temporary name lies beside bloquee, in a writable folder, so it is the final rename that
    // fails, not the creation of the temporary.
    fs::create_directories(bloquee / "dedans");
    EXPECT_THROW(ecrire_octets_atomiquement(bloquee, "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(bloquee / "dedans"));
    EXPECT_FALSE(fs::exists(avec_suffixe(bloquee, SUFFIXE_TEMPORAIRE)));
}

#ifndef _WIN32
TEST_F(EcritureAtomique, UneEcritureRefuseeParLeSystemeGardeSonCode) {
    // Plafond de taille de fichier du processus : l'écriture échoue avec EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit avant{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &avant), 0);
    rlimit plafond = avant;
    // Only the soft limit drops, so the process can raise it again without privileges. The
    // 1,048,576 bytes written below exceed 4,096, while the 6 bytes of "ancien" fit. SIGXFSZ is
    // ignored because its default action would end the process instead of letting the write return
    // an error.
    plafond.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &plafond), 0);
    const fs::path destination = dossier() / "gros.bin";
    ecrire(destination, "ancien");
    std::error_code code;
    try {
        ecrire_octets_atomiquement(destination, std::string(1 << 20, 'x'));
    } catch (const fs::filesystem_error& e) {
        code = e.code();
    }
    // The limit applies to the whole process, so it is restored before the checks, whose own
    // output could otherwise hit it.
    setrlimit(RLIMIT_FSIZE, &avant);
    // If nothing was thrown, code is still zero and this comparison fails.
    EXPECT_EQ(code, std::errc::file_too_large);
    EXPECT_EQ(lire_fichier(destination), "ancien");
    EXPECT_FALSE(fs::exists(avec_suffixe(destination, SUFFIXE_TEMPORAIRE)));
}
#endif
