// Préférences et fichiers récents sur un magasin de réglages temporaire.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "documents/preferences.h"
#include "documents/recents.h"

using namespace dalvexor;

namespace {

// Les réglages vont dans un dossier temporaire, jamais dans ceux de l'utilisateur.
class Reglages : public ::testing::Test {
protected:
    // One directory serves the whole suite. The paths are set before the first store is created,
    // since QSettings::setPath does not affect existing objects.
    static void SetUpTestSuite() {
        QStandardPaths::setTestModeEnabled(true);
        dossier_ = new QTemporaryDir();
        ASSERT_TRUE(dossier_->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dossier_->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dossier_->path());
    }
    static void TearDownTestSuite() {
        delete dossier_;
        dossier_ = nullptr;
    }
    void SetUp() override {
        // The stored file outlives each test, so it is emptied here to keep one test's values out
        // of the next.
        reglages_ = creer_reglages();
        reglages_->clear();
        reglages_->sync();
        // Checks that the redirection took effect, because setPath has no effect on the native
        // format on some platforms.
        ASSERT_TRUE(reglages_->fileName().startsWith(dossier_->path())) << reglages_->fileName().toStdString();
    }

    // Static because the suite-level functions run without a test object.
    static QTemporaryDir* dossier_;
    std::unique_ptr<QSettings> reglages_;
};

QTemporaryDir* Reglages::dossier_ = nullptr;

TEST_F(Reglages, UnNouvelUtilisateurALesValeursProtectrices) {
    // The store is empty, so these values come from the defaults alone: imports are pseudonymised
    // and remote reporting is off until the user agrees.
    const Preferences prefs(*reglages_);
    EXPECT_TRUE(prefs.pseudonymiser_imports());
    EXPECT_FALSE(prefs.sentry_consentement());
    EXPECT_FALSE(prefs.onboarding_termine());
    EXPECT_TRUE(prefs.opencl());
    EXPECT_TRUE(FichiersRecents(*reglages_).liste().isEmpty());
    EXPECT_EQ(reglages_->organizationName(), "Dalvexor");
    EXPECT_EQ(reglages_->applicationName(), "Dalvexor");
}

TEST_F(Reglages, TableDesClesAvecLesValeursParDefaut) {
    // Adding or removing a key means updating this count.
    ASSERT_EQ(CLES_REGLAGES.size(), 17u);
    auto defaut = [](std::string_view cle) {
        for (const CleReglage& c : CLES_REGLAGES)
            if (c.cle == cle) return std::string(c.defaut);
        // A missing key gives this marker, so the comparison fails with a readable value.
        return std::string("<absente>");
    };
    EXPECT_EQ(defaut("theme"), "sombre");
    EXPECT_EQ(defaut("maj_auto"), "true");
    EXPECT_EQ(defaut("pseudonymiser_imports"), "true");
    EXPECT_EQ(defaut("sentry_consentement"), "false");
    EXPECT_EQ(defaut("fenetre/geometrie"), "");
}

TEST_F(Reglages, UneEcritureEstVisibleAussitotParUnAutreMagasinEtSurDisque) {
    Preferences prefs(*reglages_);
    prefs.definir_sentry_consentement(true);
    prefs.definir_pseudonymiser_imports(false);
    prefs.definir_onboarding_termine(true);
    prefs.definir_opencl(false);

    // A second store object must see the values without help from the first Preferences object.
    const auto autre = creer_reglages();
    const Preferences relues(*autre);
    EXPECT_TRUE(relues.sentry_consentement());
    EXPECT_FALSE(relues.pseudonymiser_imports());
    EXPECT_TRUE(relues.onboarding_termine());
    EXPECT_FALSE(relues.opencl());

    // Le fichier lui-même est déjà à jour (sync immédiat).
    QFile fichier(reglages_->fileName());
    ASSERT_TRUE(fichier.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fichier.readAll().contains("sentry_consentement=true"));
}

TEST_F(Reglages, UneValeurDeMauvaisTypeSuitLaConversionDeQt) {
    // Written directly to the store, bypassing the typed setters, to put text where a boolean is
    // expected.
    reglages_->setValue("opencl", "false");
    reglages_->setValue("sentry_consentement", "oui");
    const Preferences prefs(*reglages_);
    EXPECT_FALSE(prefs.opencl());
    EXPECT_TRUE(prefs.sentry_consentement());  // texte non vide autre que « false » / « 0 »
}

TEST_F(Reglages, NeufCheminsGardentLesHuitPlusRecents) {
    FichiersRecents recents(*reglages_);
    QStringList attendus;
    for (int i = 1; i <= 9; ++i) {
        const QString chemin = QDir::cleanPath(QDir::tempPath() + QString("/projets/p%1.abx").arg(i));
        recents.ajouter(chemin);
        // Prepending builds the expected order, newest first: p9 down to p1. Dropping the last
        // entry then removes p1, the oldest.
        attendus.prepend(QDir::toNativeSeparators(chemin));
    }
    attendus.removeLast();
    EXPECT_EQ(recents.liste(), attendus);
    EXPECT_EQ(recents.liste().size(), 8);
    // The stored list is itself cut to 8, not just the list returned on reading.
    EXPECT_EQ(reglages_->value(CLE).toStringList().size(), 8);
}

TEST_F(Reglages, AjouterUnCheminDejaPresentLeRemonteSansDoublon) {
    FichiersRecents recents(*reglages_);
    const QString base = QDir::tempPath();
    recents.ajouter(base + "/a.abx");
    recents.ajouter(base + "/b.abx");
    // Même fichier écrit autrement : « . » et « .. » sont normalisés.
    recents.ajouter(base + "/x/../././a.abx");
    const QStringList attendus{QDir::toNativeSeparators(QDir::cleanPath(base + "/a.abx")),
                               QDir::toNativeSeparators(QDir::cleanPath(base + "/b.abx"))};
    EXPECT_EQ(recents.liste(), attendus);
}

TEST_F(Reglages, UnCheminRelatifDevientAbsolu) {
    FichiersRecents recents(*reglages_);
    recents.ajouter("relatif.abx");
    ASSERT_EQ(recents.liste().size(), 1);
    // A relative path is resolved against the current directory, so the stored entry is complete.
    EXPECT_EQ(recents.liste().front(), QDir::toNativeSeparators(QDir::current().absoluteFilePath("relatif.abx")));
}

TEST_F(Reglages, LectureTolerante) {
    FichiersRecents recents(*reglages_);
    // A bare string is read as a list of one, a form in which QSettings can return a list with a
    // single item.
    reglages_->setValue(CLE, "/un/seul.abx");
    EXPECT_EQ(recents.liste(), QStringList{"/un/seul.abx"});

    // Unusable items are skipped and the rest keep their order. 42 is dropped even though QVariant
    // could turn it into text, so the item's type matters, not whether it converts.
    reglages_->setValue(CLE, QVariantList{"", 42, "/a.abx", QVariant(), "/b.abx"});
    EXPECT_EQ(recents.liste(), (QStringList{"/a.abx", "/b.abx"}));

    // A value that is neither text nor a list gives an empty list, not an error.
    reglages_->setValue(CLE, 17);
    EXPECT_TRUE(recents.liste().isEmpty());

    // Les doublons déjà présents ne sont pas retirés par la lecture.
    reglages_->setValue(CLE, QStringList{"/a.abx", "/a.abx"});
    EXPECT_EQ(recents.liste().size(), 2);
}

TEST_F(Reglages, LaLectureSArreteAuMaximum) {
    QStringList dix;
    for (int i = 0; i < 10; ++i) dix << QString("/p%1.abx").arg(i);
    // Written past ajouter, which would have cut the list itself, so the limit applied on reading
    // is what gets tested.
    reglages_->setValue(CLE, dix);
    EXPECT_EQ(FichiersRecents(*reglages_).liste(), dix.mid(0, 8));
    // The optional second argument replaces the default limit of 8: three entries come back from
    // the ten stored.
    EXPECT_EQ(FichiersRecents(*reglages_, 3).liste(), dix.mid(0, 3));
}

TEST_F(Reglages, RetirerEtVider) {
    FichiersRecents recents(*reglages_);
    const QString base = QDir::tempPath();
    recents.ajouter(base + "/a.abx");
    recents.ajouter(base + "/b.abx");

    // Removing a path that is not in the list leaves it unchanged.
    recents.retirer(base + "/absent.abx");
    EXPECT_EQ(recents.liste().size(), 2);

    // The path is normalised as in ajouter, so another spelling of the same file still finds its
    // entry.
    recents.retirer(base + "/./a.abx");
    EXPECT_EQ(recents.liste(), QStringList{QDir::toNativeSeparators(QDir::cleanPath(base + "/b.abx"))});

    recents.vider();
    EXPECT_TRUE(recents.liste().isEmpty());
    // Asks a newly created store, so the clearing must have reached the setting and not just this
    // object's view of it.
    EXPECT_TRUE(creer_reglages()->value(CLE).toStringList().isEmpty());
}

}  // namespace
