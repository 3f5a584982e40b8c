// Mises à jour : versions, manifeste, vérification et téléchargement contre un
// serveur local sur 127.0.0.1 (HTTP permis pour ces tests, sauf mention), refus
// d'un certificat non reconnu, lancement de l'installeur, et le worker.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/version.h"
#include "documents/mise_a_jour.h"
#include "serveur_local.h"
#include "documents/update_worker.h"
#include "support/plantage.h"
#include "outils_essais.h"

using namespace dalvexor;
using test::ReponseLocale;
using test::ServeurLocal;
using namespace dalvexor::essais;
using test::redirection;
using test::reponse;
namespace fs = std::filesystem;

namespace {

// Gives 64 lowercase hex digits, the form in which a manifest carries its digest.
std::string sha256(const std::string& octets) {
    return QCryptographicHash::hash(QByteArray::fromStdString(octets), QCryptographicHash::Sha256).toHex().toStdString();
}

// Lists bare names without going into subfolders. The set makes comparisons independent of the
// order in which the file system returns entries, and a leftover file shows up as an extra name.
std::set<std::string> contenu(const fs::path& dossier) {
    std::set<std::string> noms;
    for (const auto& entree : fs::directory_iterator(dossier)) noms.insert(entree.path().filename().string());
    return noms;
}

// Attend l'erreur E avec exactement ce message.
template <class E, class F>
void attendre_erreur(F&& appel, const std::string& message) {
    // Three outcomes: no exception fails the test, an E (or a class derived from it) has its
    // message compared in full, and another standard exception fails with its text. The handler
    // for E has to come first, or std::exception would catch it. A thrown value that is not a
    // std::exception goes through to the test framework.
    try {
        appel();
        ADD_FAILURE() << "aucune erreur, attendu : " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "mauvaise erreur : " << e.what() << " ; attendu : " << message;
    }
}

// The digest is computed from the body given here, not from what the server sends, so passing
// another text is enough to cause a mismatch. The size stays empty: a test that needs it sets it
// afterwards.
Manifeste manifeste_pour(const std::string& url, const std::string& corps, const std::string& version = "2.0") {
    return Manifeste{version, url, sha256(corps), "", std::nullopt, ""};
}

// Gives the same bytes for the same size on each run, so the expected digest and the served body
// can be built separately.
std::string corps_de(std::size_t taille) {
    std::string corps(taille, '\0');
    // The first term alone repeats every 256 bytes; adding i / 977 shifts the pattern slowly. Byte
    // 0 is 0 while byte 1024 is 1, where the first term alone would give 0 again. Blocks that were
    // lost, repeated or swapped would therefore change the content.
    for (std::size_t i = 0; i < taille; ++i) corps[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return corps;
}

// The test framework builds a new fixture object for each test, so each one starts with its own
// empty folder, which is deleted with its contents when the object is destroyed.
class Dossier : public ::testing::Test {
protected:
    fs::path dossier() const { return fs::path(racine_.path().toStdString()); }
    // The path telecharger is expected to return. Tests also append ".part" to it to reach the
    // partial file.
    fs::path final(const std::string& version = "2.0") const {
        return dossier() / ("Dalvexor_Setup_" + version + ".exe");
    }
    QTemporaryDir racine_;
};

}  // namespace

// ------------------------------------------------------------------ Versions

TEST(Versions, ComparaisonParNombresCompletesParDesZeros) {
    struct Cas {
        const char* candidate;
        const char* actuelle;
        bool plus_recente;
    };
    // Parts compare as numbers, so 1.10 is above 1.9 although it sorts lower as text. Missing
    // parts count as zero (1.2.0 equals 1.2), leading zeros don't matter (01.002 is 1.2) and
    // surrounding white space is dropped. Equal versions are not an update.
    for (const Cas& cas : {Cas{"1.2.0", "1.2", false}, Cas{"1.10", "1.9", true}, Cas{"1.9", "1.10", false},
                           Cas{"2", "1.9.9.9", true}, Cas{" 1.0.2\n", "1.0.1", true}, Cas{"1.0.1", "1.0.1", false},
                           Cas{"01.002", "1.2", false}, Cas{"1.0.0.1", "1", true}}) {
        EXPECT_EQ(est_plus_recente(cas.candidate, cas.actuelle), cas.plus_recente)
            << cas.candidate << " / " << cas.actuelle;
    }
    EXPECT_EQ(parser_version(Valeur("2.01.0.7")), (std::vector<std::uint64_t>{2, 1, 0, 7}));
}

// Une seule comparaison (base/version) pour le manifeste et pour les projets : symétrique,
// zéros ajoutés à la plus courte.
TEST(Versions, UneSeuleComparaison) {
    using Nombres = std::vector<std::uint64_t>;
    struct Cas {
        Nombres a;
        Nombres b;
        int signe;
    };
    // The list {0} against an empty list checks that padding also works from nothing. The last
    // case uses the largest 64-bit unsigned value, which a comparison made by subtracting into an
    // int would get wrong.
    for (const Cas& cas : {Cas{{1, 2}, {1, 2, 0}, 0}, Cas{{1, 2, 0, 0}, {1, 2}, 0}, Cas{{1, 10}, {1, 9}, 1},
                           Cas{{1, 2, 0, 1}, {1, 2}, 1}, Cas{{2}, {1, 99, 99}, 1}, Cas{{0}, {}, 0},
                           Cas{{1, 0, 1}, {1, 0, 2}, -1}, Cas{{18446744073709551615ULL}, {1}, 1}}) {
        // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1
        // before the check.
        const auto signe = [](int n) { return (n > 0) - (n < 0); };
        EXPECT_EQ(signe(comparer_versions(cas.a, cas.b)), cas.signe) << ::testing::PrintToString(cas.a);
        // Swapping the arguments must give the opposite sign; this catches padding applied to one
        // side only.
        EXPECT_EQ(signe(comparer_versions(cas.b, cas.a)), -cas.signe) << ::testing::PrintToString(cas.a);
    }
    // Les deux usages lisent « 1.2 » et « 1.2.0 » comme une même version.
    EXPECT_FALSE(est_plus_recente("1.2.0", "1.2"));
    // Being newer in neither direction is how equality shows through this function.
    EXPECT_FALSE(est_plus_recente("1.2", "1.2.0"));
}

TEST(Versions, TextesRefusesAvecLeurFormeImprimee) {
    // Each refused value is paired with the form shown in the message: text between single quotes,
    // numbers, booleans and null bare. The number 1.2 is refused although the text "1.2" is valid.
    // White space is tolerated around a version but not inside it, and digits from another script
    // don't count as digits.
    const std::vector<std::pair<Valeur, std::string>> cas = {
        {Valeur("1.2.3.4.5"), "'1.2.3.4.5'"}, {Valeur("v1.2"), "'v1.2'"}, {Valeur(1.2), "1.2"},
        {Valeur("1..2"), "'1..2'"},           {Valeur(""), "''"},          {Valeur("1.2."), "'1.2.'"},
        {Valeur("1. 2"), "'1. 2'"},           {Valeur("١.٢"), "'١.٢'"},    {Valeur(), "null"},
        {Valeur("+1.2"), "'+1.2'"},           {Valeur(true), "true"},
    };
    for (const auto& [valeur, forme] : cas)
        attendre_erreur<ErreurManifeste>([&] { parser_version(valeur); }, "Numéro de version invalide : " + forme);
    // The candidate is valid here, so the error has to come from the current version: both
    // arguments are parsed.
    attendre_erreur<ErreurManifeste>([] { est_plus_recente("1.2", "inconnue"); },
                                     "Numéro de version invalide : 'inconnue'");
    // Un texte démesuré n'envahit pas le message.
    try {
        parser_version(Valeur(std::string(10000, 'x')));
        ADD_FAILURE();
    } catch (const ErreurManifeste& e) {
        EXPECT_LT(e.message().size(), 200u);
    }
}

TEST(Versions, AdresseHttpsExigee) {
    EXPECT_NO_THROW(_exiger_https(Valeur("https://exemple.fr/v.json"), false));
    EXPECT_NO_THROW(_exiger_https(Valeur("http://exemple.fr/v.json"), true));
    // The scheme is compared as written, so capitals are refused too. Values that aren't text give
    // the same message as a wrong scheme, not a type error.
    for (const Valeur& adresse : {Valeur("HTTPS://exemple.fr/a.exe"), Valeur("http://exemple.fr/v.json"),
                                  Valeur("ftp://exemple.fr/a.exe"), Valeur(3), Valeur()})
        attendre_erreur<ErreurManifeste>([&] { _exiger_https(adresse, false); },
                                         "L'adresse de mise à jour doit utiliser HTTPS.");
}

// ----------------------------------------------------------------- Manifeste

namespace {
// Has the shape of a valid digest and nothing more. It suits the tests that read a manifest
// without downloading what it announces.
const std::string SHA = std::string(64, 'a');
}

TEST(Manifeste, RefusDansLOrdreDesControles) {
    // Most cases carry more than one fault, so the message shows which control runs first:
    // document shape, version, address, file type, digest. In the third one the version is
    // missing, the address is ftp and the digest is "z", yet only the version is reported. The
    // ".exe.zip?f=a.exe" address shows that the extension is read from the path, not from the
    // query. The last two digests have 65 characters, and 64 with a "g" that is not hexadecimal.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {R"([1, 2])", "Manifeste de mise à jour illisible."},
        {R"("texte")", "Manifeste de mise à jour illisible."},
        {R"({"url": "ftp://x", "sha256": "z"})", "Numéro de version invalide : null"},
        {R"({"version": 1.2, "url": "ftp://x"})", "Numéro de version invalide : 1.2"},
        {R"({"version": "1.2.3.4.5", "url": "https://x/a.exe"})", "Numéro de version invalide : '1.2.3.4.5'"},
        {R"({"version": "2.0", "url": "HTTPS://x/a.exe", "sha256": "z"})",
         "L'adresse de mise à jour doit utiliser HTTPS."},
        {R"({"version": "2.0", "url": ["https://x/a.exe"]})", "L'adresse de mise à jour doit utiliser HTTPS."},
        {R"({"version": "2.0", "url": "https://x/a.exe.zip?f=a.exe", "sha256": "z"})",
         "L'installeur annoncé n'est pas un exécutable (.exe)."},
        {R"({"version": "2.0", "url": "https://x/a.exe"})", "Empreinte SHA-256 absente ou invalide."},
        {R"({"version": "2.0", "url": "https://x/a.exe", "sha256": ")" + SHA + R"(0"})",
         "Empreinte SHA-256 absente ou invalide."},
        {R"({"version": "2.0", "url": "https://x/a.exe", "sha256": ")" + std::string(63, 'a') + R"(g"})",
         "Empreinte SHA-256 absente ou invalide."},
    };
    // Parsing happens inside the lambda as well, so an error raised by either call is compared.
    for (const auto& [json, message] : cas)
        attendre_erreur<ErreurManifeste>([&] { lire_manifeste(lire_json(json)); }, message);
}

TEST(Manifeste, ChampsNormalisesEtMembresFacultatifs) {
    // One manifest covers several rules: the version is trimmed, the extension accepted in
    // capitals with the query kept in the address, the digest put in lowercase and unknown members
    // ignored. In the list of notes only the texts remain, one bullet each; the number and the
    // null are dropped.
    const Manifeste m = lire_manifeste(lire_json(
        R"({"version": " 2.1 ", "url": "https://x/Setup.EXE?jeton=1", "sha256": ")" + std::string(64, 'A') +
        R"(", "changelog": ["Correctif", 3, null, "Nouveauté"], "taille": 42, "autre": {}})"));
    EXPECT_EQ(m.version, "2.1");
    EXPECT_EQ(m.url, "https://x/Setup.EXE?jeton=1");
    EXPECT_EQ(m.sha256, SHA);
    EXPECT_EQ(m.changelog, "• Correctif\n• Nouveauté");
    EXPECT_EQ(m.taille, 42);

    // Left without its closing brace on purpose: each case below appends its own member and then
    // closes the object.
    const std::string base = R"({"version": "2", "url": "https://x/a.exe", "sha256": ")" + SHA + "\"";
    // A bad size doesn't reject the manifest, it only leaves the field empty. The list holds wrong
    // types, zero, a negative, a fraction, one byte more than the limit and a number too large for
    // 64 bits.
    for (const char* taille : {"true", "0", "-3", "1.5", "\"12\"", "1073741825", "99999999999999999999999"})
        EXPECT_FALSE(lire_manifeste(lire_json(base + ", \"taille\": " + taille + "}")).taille) << taille;
    // 1073741824 is 1 GiB, the limit itself, and is still accepted.
    EXPECT_EQ(lire_manifeste(lire_json(base + R"(, "taille": 1073741824})")).taille, TAILLE_MAX_INSTALLEUR);
    // Notes that are neither a text nor a list become empty, and the manifest stays valid.
    EXPECT_EQ(lire_manifeste(lire_json(base + R"(, "changelog": {"a": "b"}})")).changelog, "");

    // Notes coupées à 5000 caractères, pas à 5000 octets.
    std::string longues;
    // "é" takes two bytes in UTF-8, so this text has 6000 characters and 12000 bytes.
    for (int i = 0; i < 6000; ++i) longues += "é";
    const Manifeste coupe = lire_manifeste(lire_json(base + R"(, "changelog": ")" + longues + "\"}"));
    // 5000 characters of two bytes make 10000 bytes. A cut counted in bytes would stop at 5000,
    // halfway through the expected text.
    EXPECT_EQ(coupe.changelog, longues.substr(0, 10000));

    // L'adresse http:// n'est acceptée qu'avec le drapeau.
    const std::string http = R"({"version": "2", "url": "http://x/a.exe", "sha256": ")" + SHA + "\"}";
    EXPECT_NO_THROW(lire_manifeste(lire_json(http), true));
    attendre_erreur<ErreurManifeste>([&] { lire_manifeste(lire_json(http), false); },
                                     "L'adresse de mise à jour doit utiliser HTTPS.");
}

// Forme par plate-forme : « installeurs » → « windows » l'emporte sur le premier niveau, qui
// devient facultatif ; « linux » donne la page du paquet, en https:// comme le reste.
TEST(Manifeste, InstalleursParPlateForme) {
    // Differs from SHA, so the digest read back tells which of the two entries was used.
    const std::string autre(64, 'b');
    const std::string premier = R"("url": "https://x/Premier.exe", "sha256": ")" + SHA + "\"";
    // Only this entry carries a size; the top-level one has none. The check on the size below
    // relies on that.
    const std::string windows = R"("windows": {"url": "https://x/Win.exe", "sha256": ")" + autre + R"(", "taille": 7})";
    struct Cas {
        std::string membres;
        std::string url;
        std::string sha256;
        std::string paquet;
    };
    for (const Cas& cas : {
             // In order: the top level alone, a Windows entry alone, both with a Linux page, then
             // two malformed forms. When "windows" is a number, or "installeurs" is a text, the
             // top level is used, and a valid Linux page next to a bad Windows entry is still
             // kept.
             Cas{premier, "https://x/Premier.exe", SHA, ""},
             Cas{R"("installeurs": {)" + windows + "}", "https://x/Win.exe", autre, ""},
             Cas{premier + R"(, "installeurs": {)" + windows + R"(, "linux": {"url": "https://x/paquets"}})",
                 "https://x/Win.exe", autre, "https://x/paquets"},
             Cas{premier + R"(, "installeurs": {"linux": {"url": "https://x/deb"}, "windows": 3})",
                 "https://x/Premier.exe", SHA, "https://x/deb"},
             Cas{premier + R"(, "installeurs": "windows")", "https://x/Premier.exe", SHA, ""},
         }) {
        const Manifeste m = lire_manifeste(lire_json(R"({"version": "2", )" + cas.membres + "}"));
        EXPECT_EQ(m.url, cas.url) << cas.membres;
        EXPECT_EQ(m.sha256, cas.sha256) << cas.membres;
        EXPECT_EQ(m.adresse_paquet, cas.paquet) << cas.membres;
        // A size is present exactly when the Windows entry was chosen, which shows that address,
        // digest and size are taken from the same entry and never mixed.
        EXPECT_EQ(m.taille.has_value(), cas.url == "https://x/Win.exe") << cas.membres;
    }
    for (const std::string& membres :
         {premier + R"(, "installeurs": {"linux": {"url": "http://x/paquets"}})",
          premier + R"(, "installeurs": {"linux": {}})", std::string(R"("installeurs": {"linux": {"url": "https://x/p"}})")})
        attendre_erreur<ErreurManifeste>([&] { lire_manifeste(lire_json(R"({"version": "2", )" + membres + "}")); },
                                         "L'adresse de mise à jour doit utiliser HTTPS.");
}

// ---------------------------------------------------------- Vérification

namespace {

// The installer address is only announced; the tests that use this text stop at reading the
// manifest and never fetch it.
std::string manifeste_json(const std::string& version, const std::string& url = "https://x/Setup.exe") {
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "sha256": ")" + SHA +
           R"(", "changelog": "Notes"})";
}

}  // namespace

TEST(Verification, AnnonceUneVersionPlusRecenteSeulement) {
    // The server announces 1.2.0 on one path and 1.10 on another; the third path leads to the
    // second by a relative redirection.
    ServeurLocal serveur({{"/v.json", reponse(manifeste_json("1.2.0"))},
                          {"/v2.json", reponse(manifeste_json("1.10"))},
                          {"/redirige", redirection("/v2.json", 302)}});
    EXPECT_FALSE(verifier_mise_a_jour("1.2", serveur.url("/v.json"), nullptr, true));
    const auto nouvelle = verifier_mise_a_jour("1.9", serveur.url("/v2.json"), nullptr, true);
    ASSERT_TRUE(nouvelle);
    EXPECT_EQ(nouvelle->version, "1.10");
    EXPECT_EQ(nouvelle->changelog, "Notes");
    // Redirection suivie.
    EXPECT_TRUE(verifier_mise_a_jour("1.9", serveur.url("/redirige"), nullptr, true));

    const auto requetes = serveur.requetes();
    ASSERT_FALSE(requetes.empty());
    EXPECT_EQ(requetes[0].entete("Accept"), "application/json");
    // An unreadable current version is an error, not "no update", although the server would answer
    // correctly.
    attendre_erreur<ErreurManifeste>([&] { verifier_mise_a_jour("un", serveur.url("/v.json"), nullptr, true); },
                                     "Numéro de version invalide : 'un'");
}

TEST(Verification, ServeurInjoignableOuManifesteInacceptable) {
    // One byte over the limit, to test the exact edge.
    const std::string gros(TAILLE_MAX_MANIFESTE + 1, ' ');
    // The oversized body is served without and with an announced length, because the limit must
    // hold in both cases. "/limite" pads a valid manifest with spaces, which JSON allows after the
    // object: the object is shorter than 200 bytes, so the total stays just below the limit.
    // "/incomplet" announces 400 bytes for a much shorter body.
    ServeurLocal serveur({{"/absent", reponse("non", 404)},
                          {"/gros", reponse(gros).sans_longueur()},
                          {"/gros_annonce", reponse(gros)},
                          {"/limite", reponse(manifeste_json("3") + std::string(TAILLE_MAX_MANIFESTE - 200, ' ')).sans_longueur()},
                          {"/illisible", reponse("{version: 2}")},
                          {"/incomplet", reponse(manifeste_json("3")).longueur("400")},
                          {"/pas_exe", reponse(manifeste_json("3", "https://x/a.msi"))}});
    // Drops the result, since the calls made through it are expected to throw.
    const auto verifier = [&](const std::string& chemin) { verifier_mise_a_jour("1.0", serveur.url(chemin), nullptr, true); };

    attendre_erreur<ErreurReseau>([&] { verifier("/absent"); }, "Serveur de mises à jour injoignable (HTTP 404).");
    attendre_erreur<ErreurManifeste>([&] { verifier("/gros"); }, "Manifeste de mise à jour trop volumineux.");
    attendre_erreur<ErreurManifeste>([&] { verifier("/gros_annonce"); }, "Manifeste de mise à jour trop volumineux.");
    // Counterpart of the two refusals above: a large manifest that stays below the limit is read
    // normally.
    EXPECT_TRUE(verifier_mise_a_jour("1.0", serveur.url("/limite"), nullptr, true));
    attendre_erreur<ErreurManifeste>([&] { verifier("/illisible"); }, "Manifeste de mise à jour illisible.");
    // A body cut short must be reported as a network error and not as an unreadable manifest, so
    // the received length is judged before the content.
    attendre_erreur<ErreurReseau>([&] { verifier("/incomplet"); }, "Serveur de mises à jour injoignable (connexion fermée).");
    attendre_erreur<ErreurManifeste>([&] { verifier("/pas_exe"); }, "L'installeur annoncé n'est pas un exécutable (.exe).");

    // Port fermé.
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of this block,
        // so the number then belongs to a port where nothing answers and the connection is refused
        // at once.
        QTcpServer libre;
        libre.listen(QHostAddress::LocalHost, 0);
        port = libre.serverPort();
    }
    attendre_erreur<ErreurReseau>(
        [&] { verifier_mise_a_jour("1.0", "http://127.0.0.1:" + std::to_string(port) + "/v.json", nullptr, true); },
        "Serveur de mises à jour injoignable (connexion refusée).");
}

// ------------------------------------------------------ HTTPS et certificats

namespace {

// Built on the first call and then shared by the tests, since it depends on running an outside
// command. If that command fails, the empty result is kept as well, which is why each user checks
// it first.
const std::optional<test::IdentiteTls>& identite() {
    static const std::optional<test::IdentiteTls> id = test::fabriquer_identite_tls();
    return id;
}

}  // namespace

TEST(Https, AdresseHttpRefuseeSansLeDrapeau) {
    ServeurLocal serveur({{"/v.json", reponse(manifeste_json("9"))}});
    // No client and no flag are given here, so the default rule applies.
    attendre_erreur<ErreurManifeste>([&] { verifier_mise_a_jour("1.0", serveur.url("/v.json")); },
                                     "L'adresse de mise à jour doit utiliser HTTPS.");
    // The refusal must come before any exchange: the server has seen no request.
    EXPECT_TRUE(serveur.requetes().empty());
}

TEST(Https, CertificatAutoSigneRefuse) {
    ASSERT_TRUE(identite()) << "la commande openssl n'a pas pu fabriquer de certificat";
    // Passing an identity makes the local server speak TLS with a certificate that no recognised
    // authority has signed.
    ServeurLocal serveur({{"/v.json", reponse(manifeste_json("9"))}}, identite());
    attendre_erreur<ErreurReseau>([&] { verifier_mise_a_jour("1.0", serveur.url("/v.json")); },
                                  "Le certificat du serveur de mises à jour n'est pas reconnu : connexion refusée.");
    // The digest doesn't matter here, because the connection fails before a body can arrive.
    const Manifeste m = manifeste_pour(serveur.url("/a.exe"), "x");
    QTemporaryDir dossier;
    attendre_erreur<ErreurReseau>([&] { telecharger(m, fs::path(dossier.path().toStdString())); },
                                  "Téléchargement refusé : le certificat du serveur n'est pas reconnu.");
    EXPECT_TRUE(fs::is_empty(dossier.path().toStdString()));
    // The handshake fails first, so neither the check nor the download got as far as sending an
    // HTTP request.
    EXPECT_TRUE(serveur.requetes().empty());
}

TEST(Https, RacineReconnueAccepteeEtRedirectionVersHttpRefusee) {
    ASSERT_TRUE(identite());
    // Plain HTTP server, created first because the TLS server needs its address for a redirection.
    ServeurLocal clair({{"/v.json", reponse(manifeste_json("9"))}});
    const std::string corps = corps_de(1000);
    ServeurLocal serveur({{"/v.json", reponse(manifeste_json("9"))},
                          {"/a.exe", reponse(corps)},
                          {"/vers_http", redirection(clair.url("/v.json"), 301)},
                          {"/vers_https", redirection("/v.json", 301)}},
                         identite());
    // This client takes the test certificate as a root, so the same server that was refused in the
    // previous test is now accepted.
    ClientHttpsQt client(QList<QSslCertificate>{identite()->certificat});

    EXPECT_TRUE(verifier_mise_a_jour("1.0", serveur.url("/v.json"), &client));
    EXPECT_TRUE(verifier_mise_a_jour("1.0", serveur.url("/vers_https"), &client));
    attendre_erreur<ErreurManifeste>([&] { verifier_mise_a_jour("1.0", serveur.url("/vers_http"), &client); },
                                     "Redirection non sécurisée refusée.");
    EXPECT_TRUE(clair.requetes().empty()) << "la redirection vers http:// ne doit pas être suivie";

    QTemporaryDir dossier;
    // The download goes through the same client, with empty progress and cancellation callbacks.
    const fs::path chemin =
        telecharger(manifeste_pour(serveur.url("/a.exe"), corps), fs::path(dossier.path().toStdString()), {}, {}, &client);
    EXPECT_EQ(lire_fichier(chemin), corps);
}

// --------------------------------------------------------- Téléchargement

namespace {

// Client factice : corps de `octets` octets rendu par blocs, adresse finale choisie.
class ClientFactice : public ClientHttp {
public:
    std::string url_finale = "https://x/a.exe";
    // Empty means that the response announces no length.
    std::optional<std::string> longueur;
    std::int64_t octets = 0;
    // Counts bytes over the whole life of the client and is not reset by a new request: the body
    // is served once. Tests read it to know how much was taken before a refusal.
    std::int64_t servis = 0;

    // The response keeps a reference to this client and updates its counter, so the client must
    // outlive the responses it hands out.
    std::unique_ptr<ReponseHttp> get(const RequeteHttp&) override { return std::make_unique<Reponse>(*this); }

private:
    class Reponse : public ReponseHttp {
    public:
        explicit Reponse(ClientFactice& c) : c_(c) {}
        int statut() const override { return 200; }
        std::string url_finale() const override { return c_.url_finale; }
        std::optional<std::string> longueur_annoncee() const override { return c_.longueur; }
        bool lire(std::string& bloc, std::size_t maximum) override {
            // Gives the smaller of what remains and what the caller accepts. With 10 bytes in
            // total and a larger maximum, the first call returns 10 and the second finds 0 left,
            // which ends the body.
            const auto n = std::min<std::int64_t>(c_.octets - c_.servis, static_cast<std::int64_t>(maximum));
            // At the end the block is left as it was, so a caller must look at the result before
            // using it.
            if (n <= 0) return false;
            bloc.assign(static_cast<std::size_t>(n), 'x');
            c_.servis += n;
            return true;
        }

    private:
        ClientFactice& c_;
    };
};

}  // namespace

class Telechargement : public Dossier {};

TEST_F(Telechargement, EmpreinteEnMajusculesAccepteeEtProgression) {
    const std::string corps = corps_de(300000);
    ServeurLocal serveur({{"/Setup.exe", reponse(corps)}});
    // Built by hand, so the digest does not go through the lowercase step of lire_manifeste; the
    // comparison in telecharger has to ignore case by itself.
    Manifeste m = manifeste_pour(serveur.url("/Setup.exe"), corps, "2.0");
    std::transform(m.sha256.begin(), m.sha256.end(), m.sha256.begin(), ::toupper);

    std::vector<std::pair<std::int64_t, std::int64_t>> appels;
    // The callback receives the bytes read so far, then the expected total.
    const fs::path chemin = telecharger(m, dossier(), [&](std::int64_t r, std::int64_t t) { appels.emplace_back(r, t); },
                                        {}, nullptr, true);
    EXPECT_EQ(chemin, final());
    EXPECT_EQ(lire_fichier(chemin), corps);
    // The final name is the only entry left, so the partial file is gone.
    EXPECT_EQ(contenu(dossier()), std::set<std::string>{"Dalvexor_Setup_2.0.exe"});
    ASSERT_FALSE(appels.empty());
    // The last call must report the complete file, otherwise a progress bar would stop short of
    // its end.
    EXPECT_EQ(appels.back(), (std::pair<std::int64_t, std::int64_t>(300000, 300000)));
    // The count must rise at each call and by no more than one block, so progress is reported
    // block by block and not in a single jump. The first call is compared with 0.
    for (std::size_t i = 0; i < appels.size(); ++i) {
        const std::int64_t precedent = i == 0 ? 0 : appels[i - 1].first;
        EXPECT_GT(appels[i].first, precedent);
        EXPECT_LE(appels[i].first - precedent, TAILLE_BLOC);
    }
}

TEST_F(Telechargement, FichierExistantRemplaceSeulementApresVerification) {
    const std::string corps = corps_de(5000);
    ServeurLocal serveur({{"/a.exe", reponse(corps)}});
    // Stands for an installer of the same version that was downloaded earlier.
    ecrire_fichier(final(), "ancien");

    // The digest is that of another text, so the transfer succeeds and only the final check fails.
    Manifeste faux = manifeste_pour(serveur.url("/a.exe"), "autre chose");
    attendre_erreur<ErreurHash>([&] { telecharger(faux, dossier(), {}, {}, nullptr, true); },
                                "L'empreinte SHA-256 de l'installeur ne correspond pas : fichier rejeté.");
    // The old file must survive a rejected download, which means that new content can't be written
    // straight to the final name.
    EXPECT_EQ(lire_fichier(final()), "ancien");
    EXPECT_EQ(contenu(dossier()), std::set<std::string>{"Dalvexor_Setup_2.0.exe"});

    // Un « .part » laissé par une exécution précédente est remplacé puis effacé.
    ecrire_fichier(final().string() + ".part", "reste");
    telecharger(manifeste_pour(serveur.url("/a.exe"), corps), dossier(), {}, {}, nullptr, true);
    EXPECT_EQ(lire_fichier(final()), corps);
    EXPECT_EQ(contenu(dossier()), std::set<std::string>{"Dalvexor_Setup_2.0.exe"});
}

TEST_F(Telechargement, AnnulationNeLaisseRien) {
    // 4 MiB, enough for the transfer to need more than the two blocks let through below.
    const std::string corps = corps_de(4 << 20);
    ServeurLocal serveur({{"/a.exe", reponse(corps)}});
    int blocs = 0;
    attendre_erreur<ErreurAnnulation>(
        [&] {
            // Answers "no" twice and "yes" the third time.
            telecharger(manifeste_pour(serveur.url("/a.exe"), corps), dossier(), [&](std::int64_t, std::int64_t) {},
                        [&] { return ++blocs > 2; }, nullptr, true);
        },
        "Téléchargement annulé.");
    // Exactly three questions: once the answer is yes, cancellation is not asked about again and
    // no more data is handled.
    EXPECT_EQ(blocs, 3);
    EXPECT_TRUE(fs::is_empty(dossier()));
}

TEST_F(Telechargement, LongueurAnnonceeIllisibleOuAbsente) {
    const std::string corps = corps_de(70000);
    ServeurLocal serveur({{"/texte.exe", reponse(corps).longueur("beaucoup")},
                          {"/sans.exe", reponse(corps).sans_longueur()}});
    // Two paths times two manifest sizes: each kind of unusable length is tried without and with a
    // size to fall back on.
    for (const std::string chemin : {"/texte.exe", "/sans.exe"}) {
        for (const std::optional<std::int64_t> taille : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{123}}) {
            Manifeste m = manifeste_pour(serveur.url(chemin), corps);
            m.taille = taille;
            // A total that a transfer can't report, so the check below also proves that the
            // callback ran.
            std::int64_t total = -1;
            try {
                const fs::path p = telecharger(m, dossier(), [&](std::int64_t, std::int64_t t) { total = t; }, {}, nullptr, true);
                EXPECT_EQ(lire_fichier(p), corps);
                // Without a usable length the total is the manifest's size, here 123, or 0 when
                // there is none. That size is only used for display: 70000 bytes are accepted
                // although 123 were declared.
                EXPECT_EQ(total, taille.value_or(0)) << chemin;
            } catch (const ErreurMiseAJour& e) {
                // Seule autre issue admise : une erreur de la famille, sans fichier laissé.
                EXPECT_EQ(chemin, "/texte.exe") << e.what();
                EXPECT_TRUE(fs::is_empty(dossier()));
            }
        }
    }
}

TEST_F(Telechargement, TransfertsRefusesSansRienLaisser) {
    const std::string corps = corps_de(200000);
    // One body is cut before its end, one response announces 2 GiB, twice the limit, and one path
    // does not exist.
    ServeurLocal serveur({{"/coupe.exe", reponse(corps).coupee()},
                          {"/enorme.exe", reponse(corps).longueur("2147483648").ouverte()},
                          {"/absent.exe", reponse("non", 404)}});
    const auto essayer = [&](const std::string& chemin) {
        telecharger(manifeste_pour(serveur.url(chemin), corps), dossier(), {}, {}, nullptr, true);
    };
    // Placed before the three failures so that the end of the test can show that none of them
    // touched it.
    ecrire_fichier(final(), "ancien");
    // Qt signale la coupure, ou le client voit le corps plus court que sa longueur annoncée.
    try {
        essayer("/coupe.exe");
        ADD_FAILURE();
    } catch (const ErreurReseau& e) {
        EXPECT_TRUE(e.message() == "Téléchargement interrompu (connexion fermée)." ||
                    e.message() == "Téléchargement interrompu (transfert incomplet).")
            << e.message();
    }
    attendre_erreur<ErreurManifeste>([&] { essayer("/enorme.exe"); }, "Installeur anormalement volumineux.");
    attendre_erreur<ErreurReseau>([&] { essayer("/absent.exe"); }, "Téléchargement interrompu (HTTP 404).");
    // Checked once after the three failures: no partial file remains and the old installer is
    // still there.
    EXPECT_EQ(contenu(dossier()), std::set<std::string>{"Dalvexor_Setup_2.0.exe"});
    EXPECT_EQ(lire_fichier(final()), "ancien");
}

TEST_F(Telechargement, CorpsDepassantLaLimiteSansLongueurRefuseDesLeDepassement) {
    // Limite réduite, hors d'un multiple de bloc : le refus tombe au premier bloc qui la passe.
    constexpr std::int64_t limite = 3 * TAILLE_BLOC + 100;
    struct Cas {
        std::int64_t octets;
        bool accepte;
    };
    // The limit itself is accepted and one byte more is refused. The third case goes far beyond
    // it, to show that reading stops early and not at the end of the body.
    for (const Cas cas : {Cas{limite, true}, Cas{limite + 1, false}, Cas{limite + 10 * TAILLE_BLOC, false}}) {
        ClientFactice client;
        client.octets = cas.octets;
        std::int64_t dernier = 0;
        // The digest matches the body in each case, so only the size can cause the refusal.
        const Manifeste m = manifeste_pour("https://x/a.exe", std::string(static_cast<std::size_t>(cas.octets), 'x'));
        const auto essayer = [&] {
            return telecharger(m, dossier(), [&](std::int64_t r, std::int64_t) { dernier = r; }, {}, &client, false,
                               limite);
        };
        if (cas.accepte) {
            EXPECT_EQ(fs::file_size(essayer()), static_cast<std::uintmax_t>(limite));
            // The next cases check that the folder is empty, so the accepted file has to go.
            fs::remove(final());
            continue;
        }
        attendre_erreur<ErreurManifeste>(essayer, "Installeur anormalement volumineux.");
        // Progress stops at the third block: the fourth passes the limit and is refused before it
        // is reported.
        EXPECT_EQ(dernier, 3 * TAILLE_BLOC) << cas.octets;
        // With limite + 1 bytes the fourth read takes the last 101 and the body is used up; with
        // ten blocks too many it takes one full block. In neither case is a fifth read made.
        EXPECT_EQ(client.servis, std::min(cas.octets, 4 * TAILLE_BLOC)) << cas.octets;
        EXPECT_TRUE(fs::is_empty(dossier()));
    }
}

TEST_F(Telechargement, LimiteParDefautDUnGioSurLaLongueurAnnoncee) {
    // Le corps servi est court : seule la longueur annoncée compte ici.
    const Manifeste m = manifeste_pour("https://x/a.exe", std::string(10, 'x'));
    // Announces exactly the limit and serves 10 bytes. The fake client doesn't compare the two,
    // which avoids producing a file of 1 GiB.
    ClientFactice juste;
    juste.octets = 10;
    juste.longueur = std::to_string(TAILLE_MAX_INSTALLEUR);
    std::int64_t total = 0;
    telecharger(m, dossier(), [&](std::int64_t, std::int64_t t) { total = t; }, {}, &juste);
    // The announced length is what the progress callback receives as its total.
    EXPECT_EQ(total, TAILLE_MAX_INSTALLEUR);
    fs::remove(final());

    ClientFactice trop;
    trop.octets = 10;
    trop.longueur = std::to_string(TAILLE_MAX_INSTALLEUR + 1);
    attendre_erreur<ErreurManifeste>([&] { telecharger(m, dossier(), {}, {}, &trop); },
                                     "Installeur anormalement volumineux.");
    // The announced length alone is enough to refuse: not one byte of the body was read.
    EXPECT_EQ(trop.servis, 0);
    EXPECT_TRUE(fs::is_empty(dossier()));
}

TEST_F(Telechargement, UnLienPoseSousLeNomDuPartielNEstPasSuivi) {
    ClientFactice client;
    client.octets = 10;
    const fs::path victime = dossier() / "victime";
    ecrire_fichier(victime, "intact");
    // The link has the name of the partial file and points to another file. Opening that name for
    // writing would follow the link and overwrite its target.
    fs::create_symlink(victime, final().string() + ".part");
    const Manifeste m = manifeste_pour("https://x/a.exe", std::string(10, 'x'));
    EXPECT_EQ(telecharger(m, dossier(), {}, {}, &client), final());
    EXPECT_EQ(lire_fichier(victime), "intact");
    // symlink_status looks at the entry itself, where status would follow a link. The final name
    // must be a real file and not the link renamed.
    EXPECT_EQ(fs::symlink_status(final()).type(), fs::file_type::regular);
    EXPECT_EQ(lire_fichier(final()), std::string(10, 'x'));
    EXPECT_EQ(contenu(dossier()), (std::set<std::string>{"Dalvexor_Setup_2.0.exe", "victime"}));
}

TEST_F(Telechargement, RedirectionFinaleNonSecuriseeRefusee) {
    ClientFactice client;
    client.octets = 10;
    client.url_finale = "http://x/a.exe";
    const Manifeste m = manifeste_pour("https://x/a.exe", std::string(10, 'x'));
    attendre_erreur<ErreurManifeste>([&] { telecharger(m, dossier(), {}, {}, &client); },
                                     "Redirection non sécurisée refusée.");
    // The manifest check follows the same rule as the download.
    attendre_erreur<ErreurManifeste>([&] { verifier_mise_a_jour("1.0", "https://x/v.json", &client); },
                                     "Redirection non sécurisée refusée.");
    // Both refusals came before the body was read. The client serves its body once, so the last
    // call below still gets the full 10 bytes.
    EXPECT_TRUE(fs::is_empty(dossier()));
    // Avec le drapeau, l'adresse finale n'est pas contrôlée.
    EXPECT_EQ(lire_fichier(telecharger(m, dossier(), {}, {}, &client, true)), std::string(10, 'x'));
}

TEST_F(Telechargement, ManifesteConstruitALaMainControle) {
    // Serves nothing; it is only there to show that it was not used.
    ClientFactice client;
    Manifeste m = manifeste_pour("https://x/a.exe", "");
    // The version becomes part of the file name, so this value would lead out of the folder. It
    // never went through lire_manifeste, which is why telecharger has to check the fields itself.
    m.version = "../../evil";
    attendre_erreur<ErreurManifeste>([&] { telecharger(m, dossier(), {}, {}, &client); },
                                     "Numéro de version invalide : '../../evil'");
    m = manifeste_pour("https://x/a.exe", "");
    m.sha256 = "abc";
    attendre_erreur<ErreurManifeste>([&] { telecharger(m, dossier(), {}, {}, &client); },
                                     "Empreinte SHA-256 absente ou invalide.");
    // Both refusals come before a body is read.
    EXPECT_EQ(client.servis, 0);
}

TEST(ClientHttpsQt, SilenceAuDelaDuDelaiDeLecture) {
    // This server sends its headers and then holds back the body.
    ServeurLocal serveur({{"/muet", reponse("jamais envoyé").muette()}});
    ClientHttpsQt client;
    // Two delays are given: 2000 ms to connect, then 300 ms of silence allowed while reading. Only
    // the second can run out here.
    RequeteHttp requete{serveur.url("/muet"), {}, false, std::chrono::milliseconds(2000), std::chrono::milliseconds(300), {}};
    const auto reponse = client.get(requete);
    EXPECT_EQ(reponse->statut(), 200);
    // The headers did arrive: "jamais envoyé" has 13 characters, but "é" takes two bytes, which
    // makes 14.
    EXPECT_EQ(reponse->longueur_annoncee(), "14");
    std::string bloc;
    try {
        reponse->lire(bloc, 100);
        ADD_FAILURE();
    } catch (const ErreurTransport& e) {
        // The error names the delay that ran out, so a caller can tell a silent server from one
        // that can't be reached.
        EXPECT_EQ(e.genre_court(), "délai de lecture");
    }
}

// Le délai de connexion s'arrête à l'envoi de la requête : la première réponse n'est bornée
// que par le délai de lecture, qui reste tenu.
TEST(ClientHttpsQt, DelaisDeConnexionEtDeLectureSepares) {
    // The answer comes after 2.5 s, between the two delays of each request below.
    ServeurLocal serveur({{"/lent", reponse("enfin").retardee(std::chrono::milliseconds(2500))}});
    ClientHttpsQt client;
    {
        // 1 s to connect, 20 s to read. If the connection delay also covered the wait for the
        // answer, the request would fail after 1 s.
        const RequeteHttp requete{serveur.url("/lent"), {}, false, std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(20000), {}};
        const auto reponse = client.get(requete);
        EXPECT_EQ(reponse->statut(), 200);
        std::string bloc;
        std::string corps;
        while (reponse->lire(bloc, 100)) corps += bloc;
        EXPECT_EQ(corps, "enfin");
    }
    try {
        // The delays are swapped in size: 20 s to connect, 0.3 s to read. The failure has to come
        // from get itself, while it waits for the headers.
        client.get(RequeteHttp{serveur.url("/lent"), {}, false, std::chrono::milliseconds(20000),
                               std::chrono::milliseconds(300), {}});
        ADD_FAILURE();
    } catch (const ErreurTransport& e) {
        EXPECT_EQ(e.genre_court(), "délai de lecture");
    }
}

// Un échange bloqué (serveur muet) s'arrête à la demande, sans attendre ses délais.
TEST(ClientHttpsQt, AnnulationPendantUneAttente) {
    // One path goes silent after its headers and the other keeps even those for five minutes. The
    // test can only end in reasonable time if cancellation interrupts both waits.
    ServeurLocal serveur({{"/muet", reponse("jamais envoyé").muette()}, {"/jamais", reponse("x").retardee(std::chrono::minutes(5))}});
    ClientHttpsQt client;
    bool annule = false;
    // The lambda reads the flag by reference, so changing the variable later reaches a request
    // already in progress.
    RequeteHttp requete{serveur.url("/muet"), {}, false, TIMEOUT_CONNEXION, TIMEOUT_LECTURE, [&] { return annule; }};
    const auto reponse = client.get(requete);
    // Set once the headers are in, so it is the wait for the body that gets interrupted.
    annule = true;
    std::string bloc;
    attendre_erreur<ErreurAnnulation>([&] { reponse->lire(bloc, 100); }, "Transfert annulé.");
    // En attente des en-têtes : annulation dès que le serveur tient la requête.
    requete.url = serveur.url("/jamais");
    // The first request was for "/muet", so a count of 2 means that the server now holds
    // "/jamais". Cancelling earlier could stop the request before the wait under test had begun.
    requete.annulation = [&] { return serveur.requetes().size() >= 2; };
    attendre_erreur<ErreurAnnulation>([&] { client.get(requete); }, "Transfert annulé.");
}

namespace {

// Returns full paths, so comparing a list taken before with one taken after shows exactly which
// folders an attempt left behind.
std::set<std::string> dossiers_telechargement() {
    std::set<std::string> noms;
    for (const auto& entree : fs::directory_iterator(QDir::tempPath().toStdString()))
        if (entree.path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ)) noms.insert(entree.path().string());
    return noms;
}

}  // namespace

// Sans dossier donné, l'essai qui échoue ou qui est annulé ne laisse pas son dossier vide.
TEST(DossierTelechargement, RetireQuandLEssaiEchoue) {
    const std::string corps = corps_de(1000);
    ServeurLocal serveur({{"/absent.exe", reponse("non", 404)},
                          {"/faux.exe", reponse("autre")},
                          {"/muet.exe", reponse(corps).muette()},
                          {"/bon.exe", reponse(corps)}});
    const std::set<std::string> avant = dossiers_telechargement();
    // No folder is given, so telecharger creates one itself and has to remove it again if it
    // fails.
    const auto essayer = [&](const std::string& chemin, const RequeteAnnulation& annulation = {}) {
        return telecharger(manifeste_pour(serveur.url(chemin), corps), std::nullopt, {}, annulation, nullptr, true);
    };
    attendre_erreur<ErreurReseau>([&] { essayer("/absent.exe"); }, "Téléchargement interrompu (HTTP 404).");
    attendre_erreur<ErreurHash>([&] { essayer("/faux.exe"); },
                                "L'empreinte SHA-256 de l'installeur ne correspond pas : fichier rejeté.");
    // Serveur muet après ses en-têtes : l'annulation n'attend pas les 30 s du délai de lecture.
    const std::size_t recues = serveur.requetes().size();
    attendre_erreur<ErreurAnnulation>(
        [&] { essayer("/muet.exe", [&] { return serveur.requetes().size() > recues; }); }, "Téléchargement annulé.");
    // Covers the three failed attempts together: HTTP error, wrong digest and cancellation.
    EXPECT_EQ(dossiers_telechargement(), avant);
    const fs::path installeur = essayer("/bon.exe");
    EXPECT_EQ(lire_fichier(installeur), corps);
    // After a success the folder stays, because it holds the installer; removing it is up to the
    // caller.
    fs::remove_all(installeur.parent_path());
}

TEST(DossierTelechargement, NouveauDossierPrive) {
    const fs::path a = dossier_telechargement();
    const fs::path b = dossier_telechargement();
    // Two calls in a row must not share a folder.
    EXPECT_NE(a, b);
    for (const fs::path& d : {a, b}) {
        EXPECT_TRUE(fs::is_directory(d));
        EXPECT_EQ(d.parent_path(), fs::path(QDir::tempPath().toStdString()));
        EXPECT_TRUE(d.filename().string().starts_with(PREFIXE_DOSSIER_MAJ));
        // The name is longer than the prefix, so there is a part that can differ from one call to
        // the next.
        EXPECT_GT(d.filename().string().size(), std::string(PREFIXE_DOSSIER_MAJ).size());
#ifndef Q_OS_WIN
        const auto droits = fs::status(d).permissions();
        // Neither the group nor other users may have any right on the folder, so another account
        // can't swap the installer before it is launched. Windows is left out because these
        // permission bits don't describe its access rights.
        EXPECT_EQ(droits & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
        fs::remove_all(d);
    }
}

// ----------------------------------------------------------------- Lanceur

namespace {

// Records the calls instead of starting a process, so the tests can check the exact command
// without running anything.
class LanceurEspion : public LanceurProcessus {
public:
    // Mutable because the overridden method is const and still has to add to the list.
    mutable std::vector<std::pair<fs::path, std::vector<std::string>>> appels;
    void demarrer(const fs::path& programme, const std::vector<std::string>& arguments) const override {
        appels.emplace_back(programme, arguments);
    }
};

}  // namespace

TEST_F(Dossier, LancementDeLInstalleurVerifie) {
    const LanceurEspion lanceur;
    // The extension in capitals must be accepted, as it is in a manifest address.
    const fs::path exe = dossier() / "Dalvexor_Setup_2.0.EXE";
    ecrire_fichier(exe, "MZ");
    lancer_installeur(exe, &lanceur);
    ASSERT_EQ(lanceur.appels.size(), 1u);
    EXPECT_EQ(lanceur.appels[0].first, exe);
    EXPECT_EQ(lanceur.appels[0].second, (std::vector<std::string>{"/SILENT", "/CLOSEAPPLICATIONS"}));

    ecrire_fichier(dossier() / "notes.txt", "x");
    fs::create_directory(dossier() / "dossier.exe");
    // A missing file, a file with another extension, and a folder whose name ends in .exe: the
    // last one shows that the extension alone is not enough.
    for (const fs::path& mauvais : {dossier() / "absent.exe", dossier() / "notes.txt", dossier() / "dossier.exe"})
        attendre_erreur<ErreurMiseAJour>([&] { lancer_installeur(mauvais, &lanceur); }, "Installeur introuvable.");
    // Still the single call from the beginning: a refused path never reaches the launcher.
    EXPECT_EQ(lanceur.appels.size(), 1u);
}

// ------------------------------------------------------------------ Worker

namespace {

// What one run of the worker produced. The text holds the file path after "telecharge" and the
// message after "echec", so it must be read together with the list of signals.
struct Issue {
    std::vector<std::string> signaux;
    std::optional<Manifeste> manifeste;
    QString texte;
    std::vector<std::pair<int, int>> progression;
};

// The worker object belongs to the thread that created it, while its signals leave from its own
// thread. Qt therefore queues them, and they are recorded only when this thread handles its
// events. The slots write into a local variable by reference, so the run must be over before the
// function returns.
Issue executer(UpdateWorker& worker) {
    Issue issue;
    QObject::connect(&worker, &UpdateWorker::a_jour, &worker, [&] { issue.signaux.push_back("a_jour"); });
    QObject::connect(&worker, &UpdateWorker::nouvelle_version, &worker, [&](const Manifeste& m) {
        issue.signaux.push_back("nouvelle_version");
        issue.manifeste = m;
    });
    QObject::connect(&worker, &UpdateWorker::telecharge, &worker, [&](const QString& c) {
        issue.signaux.push_back("telecharge");
        issue.texte = c;
    });
    QObject::connect(&worker, &UpdateWorker::echec, &worker, [&](const QString& m) {
        issue.signaux.push_back("echec");
        issue.texte = m;
    });
    QObject::connect(&worker, &UpdateWorker::annule, &worker, [&] { issue.signaux.push_back("annule"); });
    QObject::connect(&worker, &UpdateWorker::progression, &worker, [&](int r, int t) { issue.progression.emplace_back(r, t); });
    worker.start();
    // At most one minute, so a stuck worker fails the test instead of blocking the whole run.
    EXPECT_TRUE(worker.wait(60000));
    // Delivers the queued signals. Without this call the list would stay empty even after a
    // successful run.
    QCoreApplication::processEvents();
    return issue;
}

// A function that makes a client rather than a client: the worker calls it during its run and owns
// the result.
UpdateWorker::FabriqueClient client_qt() {
    return [] { return std::make_unique<ClientHttpsQt>(); };
}

}  // namespace

TEST(Worker, VerificationEmetUnSeulResultat) {
    ServeurLocal serveur({{"/v.json", reponse(manifeste_json("2.0"))}, {"/absent", reponse("", 404)}});
    {
        UpdateWorker worker(MODE_VERIFIER, "1.0.1", QString::fromStdString(serveur.url("/v.json")));
        worker.utiliser_client(client_qt(), true);
        const Issue issue = executer(worker);
        // Comparing the whole list checks both that the signal was sent and that no second result
        // came with it.
        EXPECT_EQ(issue.signaux, std::vector<std::string>{"nouvelle_version"});
        ASSERT_TRUE(issue.manifeste);
        EXPECT_EQ(issue.manifeste->version, "2.0");
    }
    {
        // 2.0.0 equals the announced 2.0, so the worker must report that the program is up to
        // date.
        UpdateWorker worker(MODE_VERIFIER, "2.0.0", QString::fromStdString(serveur.url("/v.json")));
        worker.utiliser_client(client_qt(), true);
        EXPECT_EQ(executer(worker).signaux, std::vector<std::string>{"a_jour"});
    }
    {
        UpdateWorker worker(MODE_VERIFIER, "1.0", QString::fromStdString(serveur.url("/absent")));
        worker.utiliser_client(client_qt(), true);
        const Issue issue = executer(worker);
        EXPECT_EQ(issue.signaux, std::vector<std::string>{"echec"});
        EXPECT_EQ(issue.texte, QString("Serveur de mises à jour injoignable (HTTP 404)."));
    }
    {
        // Sans client remplacé, l'adresse http:// est refusée.
        UpdateWorker worker(MODE_VERIFIER, "1.0", QString::fromStdString(serveur.url("/v.json")));
        const Issue issue = executer(worker);
        EXPECT_EQ(issue.texte, QString("L'adresse de mise à jour doit utiliser HTTPS."));
    }
}

// Une panne hors de la famille des mises à jour finit le thread par `echec` et va au
// rapporteur de plantage, comme toute erreur que rien ne prévoit.
TEST(Worker, PanneHorsFamilleSignaleeSansFinirLeProcessus) {
    // Collects what the crash reporter receives, over both cases.
    QStringList rapports;
    installer_crash_reporter([&](const QString& rapport) { rapports << rapport; });
    struct Cas {
        std::function<void()> panne;
        QString message;
    };
    // One standard exception, whose text appears in the message, and one plain int, which has no
    // text and is described as an unknown error. The int shows that catching std::exception alone
    // would not be enough.
    for (const Cas& cas : {Cas{[] { throw std::logic_error("client absent"); },
                               "Erreur inattendue pendant la mise à jour (ErreurInterne: client absent)."},
                           Cas{[] { throw 42; },
                               "Erreur inattendue pendant la mise à jour (ErreurInterne: erreur inconnue)."}}) {
        UpdateWorker worker(MODE_VERIFIER, "1.0", "https://x/v.json");
        // The failure occurs while the client is being created, inside the worker's thread. The
        // return type is written out because nullptr alone would not give the right one.
        worker.utiliser_client([&cas]() -> std::unique_ptr<ClientHttp> {
            cas.panne();
            return nullptr;
        });
        const int avant = static_cast<int>(rapports.size());
        const Issue issue = executer(worker);
        EXPECT_EQ(issue.signaux, std::vector<std::string>{"echec"});
        EXPECT_EQ(issue.texte, cas.message);
        // The report may arrive a little after the thread ends, so events are handled for up to
        // 100 turns of 10 ms, stopping as soon as it is there.
        for (int i = 0; i < 100 && rapports.size() == avant; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Exactly one more report for each failure, neither lost nor sent twice.
        EXPECT_EQ(rapports.size(), avant + 1);
    }
}

TEST(Worker, ModeInconnuOuManifesteManquant) {
    // Download mode without a manifest has nothing to download, and is answered with the same
    // message as an unknown mode.
    for (const char* mode : {"installer", MODE_TELECHARGER}) {
        UpdateWorker worker(mode, "1.0");
        const Issue issue = executer(worker);
        EXPECT_EQ(issue.signaux, std::vector<std::string>{"echec"});
        EXPECT_EQ(issue.texte, QString("Mode de mise à jour inconnu."));
    }
}

TEST(Worker, TelechargementProgressionEtAnnulation) {
    const std::string corps = corps_de(200000);
    ServeurLocal serveur({{"/a.exe", reponse(corps)}});
    const Manifeste m = manifeste_pour(serveur.url("/a.exe"), corps, "3.1");
    {
        UpdateWorker worker(MODE_TELECHARGER, "1.0", {}, m);
        worker.utiliser_client(client_qt(), true);
        const Issue issue = executer(worker);
        // Fatal, because the text is used as a path below; after a failure it would hold an error
        // message.
        ASSERT_EQ(issue.signaux, std::vector<std::string>{"telecharge"});
        // Goes through UTF-16, so the path doesn't depend on the local 8-bit encoding.
        const fs::path chemin(issue.texte.toStdU16String());
        EXPECT_EQ(chemin.filename(), "Dalvexor_Setup_3.1.exe");
        EXPECT_TRUE(chemin.parent_path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ));
        EXPECT_EQ(lire_fichier(chemin), corps);
        ASSERT_FALSE(issue.progression.empty());
        EXPECT_EQ(issue.progression.back(), std::make_pair(200000, 200000));
        // Also needed by the next block, which requires each remaining download folder to be
        // empty.
        fs::remove_all(chemin.parent_path());
    }
    {
        UpdateWorker worker(MODE_TELECHARGER, "1.0", {}, m);
        worker.utiliser_client(client_qt(), true);
        // Interruption demandée dès le premier bloc reçu, depuis le thread du worker.
        QObject::connect(
            &worker, &UpdateWorker::progression, &worker, [&worker] { worker.requestInterruption(); },
            Qt::DirectConnection);
        // The slot connected above is direct, so it runs in the worker's thread before the next
        // block. A queued one would run only in processEvents, after the download had finished.
        const Issue issue = executer(worker);
        EXPECT_EQ(issue.signaux, std::vector<std::string>{"annule"});
        // A single progress report: the request is seen before a second block is counted.
        EXPECT_EQ(issue.progression.size(), 1u);
        // The download chose its own folder and did not return its path, so the folders are
        // searched by prefix. One that still exists must at least hold no partial file.
        for (const auto& entree : fs::directory_iterator(QDir::tempPath().toStdString())) {
            if (entree.path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ)) {
                EXPECT_TRUE(fs::is_empty(entree.path())) << entree.path();
            }
        }
    }
}

int main(int argc, char** argv) {
    // Dossier temporaire propre aux tests : les dossiers de téléchargement y sont créés.
    QTemporaryDir temporaire;
    if (!temporaire.isValid()) return 1;
    // Has to be set before the first use of the temporary path, because QDir::tempPath reads this
    // variable on Unix systems.
    qputenv("TMPDIR", temporaire.path().toLocal8Bit());
    // The Qt network classes and the delivery of queued signals both need an application object,
    // so it is created before the tests run.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The temporary folder is a local of main, so it outlives the tests and is deleted with its
    // contents afterwards.
    return RUN_ALL_TESTS();
}
