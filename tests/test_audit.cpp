/*
 * Exercises the audit log through the files it leaves on disk: records go in through `enregistrer`
 * and come back as text through `lignes`. The destination set by `configurer_audit` outlives a
 * single test, so the tests that inspect a file first point it at their own temporary directory.
 * They cover the exact shape of a record, the refusal of an unknown action, and the move to
 * numbered copies once a file is full.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/audit.h"
#include "support/journal_fichier.h"

using namespace dalvexor;

namespace {

// Gives an empty list for an unreadable or missing file as well as for an empty one. Skipping
// empty parts drops the piece after the last newline, so the size equals the number of records.
QStringList lignes(const QString& chemin) {
    QFile f(chemin);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// L'ordre compte : avant toute configuration, rien n'est écrit.
TEST(Audit, SansConfigurationRienNestEcrit) { EXPECT_NO_THROW(enregistrer("lancement")); }

TEST(Audit, FormeDesLignes) {
    QTemporaryDir dossier;
    const QString chemin = dossier.filePath("audit.log");
    const QString app = dossier.filePath("app.log");
    configurer_journal(app);
    configurer_audit(chemin);
    enregistrer("lancement");
    enregistrer("import_image", {{"image", Valeur("IMG-1A2B3C4D.png")},
                                 {"largeur", Valeur(640)},
                                 {"hauteur", Valeur(480)},
                                 {"pseudonymisee", Valeur(true)}});
    enregistrer("consentement", {{"nom", Valeur("Échantillon")}, {"rien", Valeur()}, {"ratio", Valeur(0.5)}});
    // The path must be replaced before the text is cut: `<chemin> ` takes 9 characters and 71 `y`
    // remain, 80 in all. Cutting first would leave fewer `y`.
    const std::string longue = "C:\\Users\\Jean Dupont\\Mes images\\coupe 1.png " + std::string(200, 'y');
    enregistrer("export_pdf", {{"source", Valeur(longue)}, {"liste", Valeur(Valeur::Liste{Valeur(1), Valeur("/home/a/b.png")})}});

    const QStringList l = lignes(chemin);
    ASSERT_EQ(l.size(), 4);
    const QString session = QString::fromStdString(ID_SESSION);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(session).hasMatch());
    // The session can be joined to the pattern unescaped because it was just checked to be eight
    // hexadecimal digits.
    const QRegularExpression debut(R"(^\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00","session":")" + session +
                                   R"(","action":")");
    for (const QString& ligne : l) EXPECT_TRUE(debut.match(ligne).hasMatch()) << ligne.toStdString();
    EXPECT_TRUE(l[0].endsWith(R"("action":"lancement"})"));
    EXPECT_TRUE(l[1].endsWith(R"("image":"IMG-1A2B3C4D.png","largeur":640,"hauteur":480,"pseudonymisee":true})"));
    EXPECT_TRUE(l[2].endsWith(R"("nom":"Échantillon","rien":null,"ratio":0.5})")) << l[2].toStdString();
    EXPECT_TRUE(l[3].contains(R"("source":"<chemin> )" + QString(71, 'y') + R"(","liste":"[1,\"<chemin>\"]"})"))
        << l[3].toStdString();

    // Rien de l'audit dans app.log.
    QFile f(app);
    // Opening must succeed, otherwise the absence checked next would prove nothing.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("lancement"));
    installer_sortie_journal(nullptr);
}

TEST(Audit, ActionInconnueRefusee) {
    QTemporaryDir dossier;
    configurer_audit(dossier.filePath("audit.log"));
    try {
        enregistrer("suppression");
        FAIL();
    } catch (const ErreurAudit& e) {
        EXPECT_STREQ(e.what(), "Action d'audit inconnue : 'suppression'");
    }
    EXPECT_TRUE(lignes(dossier.filePath("audit.log")).isEmpty());
    // Pins the number of accepted actions; adding or removing one means updating this count.
    EXPECT_EQ(ACTIONS.size(), 15u);
}

TEST(Audit, SecondeConfigurationEtRotation) {
    QTemporaryDir dossier;
    configurer_audit(dossier.filePath("a.log"));
    enregistrer("lancement");
    const QString chemin = dossier.filePath("audit.log");
    configurer_audit(chemin);
    enregistrer("fermeture");
    EXPECT_EQ(lignes(dossier.filePath("a.log")).size(), 1);
    ASSERT_EQ(lignes(chemin).size(), 1);
    // Lignes d'environ 2,7 ko : 6 fichiers pleins en ~2 400 lignes.
    std::vector<Membre> champs;
    for (int k = 0; k < 200; ++k) champs.push_back({"c" + std::to_string(k), Valeur(1000000 + k)});
    for (int i = 0; i < 2700; ++i) {
        // Works on a copy because the vector is moved into the call, while `champs` must stay
        // whole for the next turn.
        auto ligne = champs;
        ligne.push_back({"fichiers", Valeur(i)});
        enregistrer("purge_temp", std::move(ligne));
    }
    for (int i = 1; i <= audit::NB_SAUVEGARDES; ++i) {
        const QString copie = chemin + "." + QString::number(i);
        EXPECT_TRUE(QFile::exists(copie)) << i;
        EXPECT_LT(QFileInfo(copie).size(), audit::TAILLE_MAX_OCTETS);
    }
    // The suffix is written out, so raising `NB_SAUVEGARDES` to 6 or more would contradict the
    // loop above.
    EXPECT_FALSE(QFile::exists(chemin + ".6"));
    const QStringList derniere = lignes(chemin);
    EXPECT_TRUE(derniere.last().endsWith(R"("fichiers":2699})"));
}
