// Conversions des chemins : aller-retour sans perte pour les noms non latins, par
// UTF-8 comme par QString, et un nom d'octets invalides converti sans lever.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <QString>

#include "base/chemin_utf8.h"

using namespace dalvexor;
namespace fs = std::filesystem;

TEST(CheminUtf8, AllerRetourSansPerte) {
    for (const char* texte : {"dossier/image.png", "coupe é ï.abx", "診断/結果.xlsx", "lame \xF0\x9F\x94\xAC.png", ""}) {
        const fs::path chemin = chemin_depuis_utf8(texte);
        EXPECT_EQ(chemin_vers_utf8(chemin), texte);
        const QString qt = chemin_vers_qstring(chemin);
        EXPECT_EQ(qt, QString::fromUtf8(texte));
        EXPECT_EQ(chemin_depuis_qstring(qt), chemin);
    }
}

#ifndef _WIN32
TEST(CheminUtf8, OctetsInvalidesRemplacesSansLever) {
    const fs::path chemin(std::string("nom_\xFF.png"));
    QString qt;
    EXPECT_NO_THROW(qt = chemin_vers_qstring(chemin));
    EXPECT_EQ(qt, QStringLiteral("nom_�.png"));
}
#endif

// Le dernier composant d'un chemin écrit par n'importe quel système, en texte comme en QString.
TEST(CheminUtf8, NomSansDossier) {
    const std::pair<std::string_view, std::string_view> cas[] = {
        {"/donnees/lame 3/tissu.png", "tissu.png"},
        {"C:\\Users\\é\\tissu.tif", "tissu.tif"},
        {"C:tissu.png", "tissu.png"},
        {"dossier\\sous/mélange.jpg", "mélange.jpg"},
        {"tissu.png", "tissu.png"},
        {"dossier/", ""},
        {"", ""},
        {"1:tissu.png", "1:tissu.png"},
    };
    for (const auto& [chemin, nom] : cas) {
        EXPECT_EQ(nom_sans_dossier(chemin), nom) << chemin;
        EXPECT_EQ(nom_sans_dossier(QString::fromUtf8(chemin.data(), qsizetype(chemin.size()))).toStdString(), nom)
            << chemin;
    }
}
