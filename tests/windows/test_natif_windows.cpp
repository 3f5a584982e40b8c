// Branches Windows des unités sans Qt, lancées sous Windows (ou Wine) : noms de fichiers
// non ASCII ouverts par leur nom large, écriture atomique face à un fichier tenu ouvert
// par une autre poignée et à une destination en lecture seule, nombres sous une locale
// à virgule décimale.
#include <windows.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/fichier_natif.h"
#include "base/nombres.h"
#include "support/ecriture_atomique.h"

using namespace dalvexor;
namespace fs = std::filesystem;

namespace {

// Noms qui ne passent pas par la page de code du système.
const wchar_t* const NOMS_NON_ASCII[] = {L"échantillon été.png", L"Ωμέγα_κύτταρο.abx", L"組織標本.xlsx",
                                         L"coupe_\U0001F52C.json"};

class DossierTemporaire : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, base), 0u);
        racine_ = fs::path(base) / (L"dalvexor_essai_é_" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(racine_);
        ASSERT_TRUE(fs::create_directories(racine_));
    }
    void TearDown() override {
        for (const auto& entree : fs::recursive_directory_iterator(racine_))
            SetFileAttributesW(entree.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignore;
        fs::remove_all(racine_, ignore);
    }
    fs::path racine_;
};

std::string lire(const fs::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(flux), {}};
}

void ecrire(const fs::path& chemin, const std::string& octets) { std::ofstream(chemin, std::ios::binary) << octets; }

fs::path temporaire_de(fs::path destination) {
    destination += ".tmp";
    return destination;
}

// Poignée ouverte par « un autre programme » sur un fichier, avec les partages donnés.
class PoigneeEtrangere {
public:
    PoigneeEtrangere(const fs::path& chemin, DWORD partage)
        : poignee_(CreateFileW(chemin.c_str(), GENERIC_READ, partage, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr)) {}
    ~PoigneeEtrangere() {
        if (ouverte()) CloseHandle(poignee_);
    }
    PoigneeEtrangere(const PoigneeEtrangere&) = delete;
    PoigneeEtrangere& operator=(const PoigneeEtrangere&) = delete;
    bool ouverte() const { return poignee_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE poignee_;
};

}  // namespace

using FichierNatif_Windows = DossierTemporaire;
using EcritureAtomique_Windows = DossierTemporaire;

TEST_F(FichierNatif_Windows, OuvreLesNomsNonAsciiParLeurNomLarge) {
    int rang = 0;
    for (const wchar_t* nom : NOMS_NON_ASCII) {
        const fs::path chemin = racine_ / nom;
        const std::string contenu = "contenu " + std::to_string(++rang);
        ecrire(chemin, contenu);
        std::error_code code;
        const FichierNatif flux = ouvrir_en_lecture(chemin, code);
        ASSERT_TRUE(flux) << code.message();
        EXPECT_FALSE(code);
        char tampon[16] = {};
        EXPECT_EQ(std::fread(tampon, 1, sizeof tampon, flux.get()), contenu.size());
        EXPECT_EQ(std::string(tampon, contenu.size()), contenu);
        EXPECT_FALSE(fichier_ordinaire(chemin));
    }
    std::error_code code;
    EXPECT_FALSE(ouvrir_en_lecture(racine_ / L"absent_é.png", code));
    EXPECT_EQ(code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(fichier_ordinaire(racine_ / L"absent_é.png"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fichier_ordinaire(racine_), std::errc::is_a_directory);
}

TEST_F(EcritureAtomique_Windows, RemplaceUneDestinationAuNomNonAscii) {
    for (const wchar_t* nom : NOMS_NON_ASCII) {
        const fs::path destination = racine_ / nom;
        ecrire(destination, "ancien");
        ecrire_octets_atomiquement(destination, "nouveau contenu");
        EXPECT_EQ(lire(destination), "nouveau contenu");
        EXPECT_FALSE(fs::exists(temporaire_de(destination)));
    }
}

// Une destination que le remplacement ne peut pas prendre : l'écriture échoue avec le code
// du système, la destination garde son contenu et aucun temporaire ne reste.
TEST_F(EcritureAtomique_Windows, DestinationTenueOuverteOuEnLectureSeule) {
    const fs::path tenue = racine_ / L"tenue_ouverte_é.xlsx";
    ecrire(tenue, "ancien");
    {
        // Un tableur qui garde le classeur ouvert sans partager la suppression.
        PoigneeEtrangere autre(tenue, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(autre.ouverte());
        try {
            ecrire_octets_atomiquement(tenue, "nouveau");
            ADD_FAILURE() << "le remplacement d'un fichier tenu ouvert a réussi";
        } catch (const fs::filesystem_error& e) {
            EXPECT_TRUE(e.code()) << e.what();
            EXPECT_EQ(e.path1(), tenue);
        }
        EXPECT_EQ(lire(tenue), "ancien");
        EXPECT_FALSE(fs::exists(temporaire_de(tenue)));
    }
    // La poignée fermée, le même remplacement passe.
    ecrire_octets_atomiquement(tenue, "nouveau");
    EXPECT_EQ(lire(tenue), "nouveau");

    const fs::path protegee = racine_ / L"lecture_seule_é.pdf";
    ecrire(protegee, "ancien");
    ASSERT_TRUE(SetFileAttributesW(protegee.c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        ecrire_octets_atomiquement(protegee, "nouveau");
        ADD_FAILURE() << "une destination en lecture seule a été remplacée";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied) << e.what();
    }
    EXPECT_EQ(lire(protegee), "ancien");
    EXPECT_FALSE(fs::exists(temporaire_de(protegee)));
    EXPECT_EQ(GetFileAttributesW(protegee.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
}

// Un temporaire laissé par une écriture précédente et encore tenu ouvert ne peut être ni
// retiré ni réutilisé : échec propre, destination intacte.
TEST_F(EcritureAtomique_Windows, TemporaireRestantTenuOuvert) {
    const fs::path destination = racine_ / L"projet_é.abx";
    ecrire(destination, "ancien");
    ecrire(temporaire_de(destination), "reste");
    {
        PoigneeEtrangere autre(temporaire_de(destination), FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(autre.ouverte());
        EXPECT_THROW(ecrire_octets_atomiquement(destination, "nouveau"), fs::filesystem_error);
        EXPECT_EQ(lire(destination), "ancien");
        EXPECT_EQ(lire(temporaire_de(destination)), "reste");  // pas à nous : laissé tel quel
    }
    ecrire_octets_atomiquement(destination, "nouveau");
    EXPECT_EQ(lire(destination), "nouveau");
    EXPECT_FALSE(fs::exists(temporaire_de(destination)));
}

TEST(Nombres_Windows, EcritureEtLectureSousUneLocaleAVirgule) {
    ASSERT_NE(std::setlocale(LC_ALL, "French_France.1252"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const struct {
        double valeur;
        int decimales;
        const char* attendu;
    } cas[] = {{0.125, 2, "0.12"}, {2.675, 2, "2.67"}, {-0.001, 2, "0.00"}, {1234567.891, 1, "1 234 567.9"}};
    for (const auto& c : cas) EXPECT_EQ(ecrire_fixe_groupe(c.valeur, c.decimales), c.attendu) << c.valeur;
    EXPECT_EQ(lire_reel("-0.5"), -0.5);
    EXPECT_EQ(lire_reel("1e-3"), 1e-3);
    EXPECT_FALSE(lire_reel("0,5"));

    // LocaleNumeriqueC : le point pour le seul thread courant, la locale d'avant ensuite ;
    // sans locale par thread dans la bibliothèque C (msvcrt de Wine), rien ne change.
    const int mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    const bool par_thread = mode != -1;
    if (par_thread) _configthreadlocale(mode);
    {
        const LocaleNumeriqueC locale_c;
        EXPECT_STREQ(std::localeconv()->decimal_point, par_thread ? "." : ",");
        std::string autre;
        std::thread([&autre] { autre = std::localeconv()->decimal_point; }).join();
        EXPECT_EQ(autre, ",");
    }
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    std::setlocale(LC_ALL, "C");
}
