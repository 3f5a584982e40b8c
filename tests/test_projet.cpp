// Archive de projet et profils : aller-retour exact, refus des archives
// fabriquées (corruption, taille, chiffrement…), replis des valeurs douteuses,
// écriture atomique.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <iterator>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#include "documents/projet.h"
#include "support/ecriture_atomique.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ outils

struct MembreTest {
    // Most tests fill just the name and the bytes by aggregate initialisation; the two later
    // fields are given when an entry must be stored or encrypted.
    std::string nom;
    std::string octets;
    zip_int32_t methode = ZIP_CM_DEFLATE;
    bool chiffre = false;
};

// Archive écrite avec libzip, membres dans l'ordre donné.
void ecrire_zip(const fs::path& chemin, const std::vector<MembreTest>& membres) {
    int erreur = 0;
    zip_t* archive = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erreur);
    // A failed ASSERT returns from the current function alone, so it ends this helper, not the
    // calling test. It also requires a function that returns void.
    ASSERT_NE(archive, nullptr);
    for (const MembreTest& m : membres) {
        // The last argument 0 leaves ownership of the bytes with the caller. libzip reads them
        // when the archive is closed, so `membres` has to stay alive and unchanged until
        // `zip_close` returns.
        zip_source_t* source = zip_source_buffer(archive, m.octets.data(), m.octets.size(), 0);
        // A successful add hands the source over to the archive, which is why it is not freed
        // here. Entries get their index in the order they are added.
        const zip_int64_t index = zip_file_add(archive, m.nom.c_str(), source, 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.methode, 0), 0);
        if (m.chiffre) {
            ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret"), 0);
        }
    }
    // Compression, encryption and writing take place here. Before this call the entries are just
    // registered, so their errors would show up at this point.
    ASSERT_EQ(zip_close(archive), 0);
}

// Contenu d'un membre et sa méthode de compression, relus avec libzip.
struct MembreLu {
    std::string nom;
    std::string octets;
    zip_uint16_t methode;
};

// Entries come back in index order, which lets a test check their position as well as their
// content. An archive that cannot be opened gives an empty vector, so a check on the count fails
// in the caller.
std::vector<MembreLu> lire_zip(const fs::path& chemin) {
    std::vector<MembreLu> membres;
    int erreur = 0;
    zip_t* archive = zip_open(chemin.c_str(), ZIP_RDONLY, &erreur);
    if (archive == nullptr) return membres;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t etat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &etat);
        // `size` is the uncompressed length, and `zip_fread` delivers uncompressed bytes, so the
        // buffer has exactly the room that is needed.
        std::string octets(etat.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, octets.data(), octets.size());
        zip_fclose(f);
        membres.push_back({etat.name, octets, etat.comp_method});
    }
    // Closes the archive without writing anything back, as it was opened for reading.
    zip_discard(archive);
    return membres;
}

// PNG loses nothing, so the pixels decoded from these bytes can be compared exactly with the
// source image.
std::string png(const cv::Mat& image) {
    std::vector<unsigned char> octets;
    cv::imencode(".png", image, octets);
    return {octets.begin(), octets.end()};
}

cv::Mat image_test(int largeur = 40, int hauteur = 30) {
    // OpenCV takes rows before columns, hence the height first, whereas this helper and `cv::Size`
    // take the width first.
    cv::Mat image(hauteur, largeur, CV_8UC3);
    // The upper bound of `randu` is exclusive for integers, so 256 gives values from 0 to 255.
    // Noise also compresses badly, which keeps the PNG large enough for the tests that cut it or
    // lie about its size.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    return image;
}

// Modifie un entier petit-boutiste de 4 octets dans l'en-tête local et dans
// l'en-tête central du membre nommé (décalages 18/20 : taille compressée, 22/24 : taille réelle).
void modifier_en_tetes(std::string& zip, const std::string& nom, int decalage_local, int decalage_central,
                       std::uint32_t valeur) {
    // Writes the lowest byte first: 100 becomes 64 00 00 00 in hexadecimal.
    auto ecrire32 = [&](std::size_t position) {
        for (int i = 0; i < 4; ++i) zip[position + i] = static_cast<char>((valeur >> (8 * i)) & 0xFF);
    };
    const std::string local("PK\x03\x04", 4);
    const std::string central("PK\x01\x02", 4);
    // The name follows 30 fixed bytes in a local header and 46 in a central one. Comparing it
    // selects the right entry and also discards a signature that happens to occur inside
    // compressed data.
    for (std::size_t p = zip.find(local); p != std::string::npos; p = zip.find(local, p + 1)) {
        if (zip.compare(p + 30, nom.size(), nom) == 0) ecrire32(p + static_cast<std::size_t>(decalage_local));
    }
    for (std::size_t p = zip.find(central); p != std::string::npos; p = zip.find(central, p + 1)) {
        if (zip.compare(p + 46, nom.size(), nom) == 0) ecrire32(p + static_cast<std::size_t>(decalage_central));
    }
}

std::uint32_t lire32(const std::string& zip, std::size_t position) {
    std::uint32_t v = 0;
    // Starts from the highest byte, so 34 12 00 00 gives 0x1234. The cast to unsigned char
    // matters: a byte of 0x80 or more could otherwise be sign-extended and overwrite the upper
    // bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[position + static_cast<std::size_t>(i)]);
    return v;
}

// Base document for the fallback tests, which change one member and leave the rest valid. The
// version does not trigger a warning and the centre (10, 20) lies inside the 40 × 30 test image,
// so a difference comes from the changed member.
Valeur document_valide() {
    return lire_json(R"({
        "version_app": "1.0.1",
        "parametres": {"fils": 60, "egalisation": true},
        "echelle": {"px_ref": 12.5, "reelle_ref": 10, "unite": "\u00b5m"},
        "centre_manuel": [10, 20],
        "nom_image_origine": "coupe.png"
    })");
}

// Googletest builds a new fixture for each test, so each one starts with its own empty folder. The
// usual path is: build a document, pack it with `archive` or `archive_de`, then load it or pass it
// to `refus` to compare the message.
class Projets : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dossier_.isValid()); }
    fs::path chemin(const std::string& nom) const { return fs::path(dossier_.path().toStdString()) / nom; }

    // Archive de projet complète (réglages donnés en texte, image 40 × 30, masque facultatif).
    fs::path archive(const std::string& reglages, const std::string& masque_png = {}, const std::string& nom = "p.abx") {
        // An empty string means no mask entry at all, not an entry of zero bytes. The default name
        // is reused from one call to the next: the archive is truncated on opening, so a loop over
        // cases replaces the previous file.
        std::vector<MembreTest> membres{{"projet.json", reglages}, {"image.png", png(image_test())}};
        if (!masque_png.empty()) membres.push_back({"masque.png", masque_png});
        const fs::path p = chemin(nom);
        ecrire_zip(p, membres);
        return p;
    }
    fs::path archive_de(const Valeur& document) { return archive(ecrire_json(document)); }

    // Message du refus de charger_projet, ou « <accepté> ».
    static std::string refus(const fs::path& p) {
        // Nothing but `ProjetInvalideError` is turned into text. A system error goes through and
        // fails the test, so the two kinds of failure cannot be confused.
        try {
            charger_projet(p);
        } catch (const ProjetInvalideError& e) {
            return e.message();
        }
        return "<accepté>";
    }

    // Its destructor deletes the folder with its content, which is the cleanup for nearly every
    // file made here.
    QTemporaryDir dossier_;
};

// ------------------------------------------------------------ aller-retour

TEST_F(Projets, AllerRetourExactAvecTexteAttendu) {
    Projet projet;
    projet.image = image_test(40, 30);
    projet.masque = cv::Mat(30, 40, CV_8UC1, cv::Scalar(255));
    // Clears 10 × 8 = 80 pixels, so the mask differs from the uniform one that loading puts in
    // place of a missing mask.
    projet.masque(cv::Rect(5, 5, 10, 8)).setTo(0);
    // These five settings differ from their defaults (0, 100, false, 5 and 150), so a value lost
    // on the way would be seen.
    projet.parametres.luminosite = -12;
    projet.parametres.contraste = 150;
    projet.parametres.egalisation = true;
    projet.parametres.flou = 4;
    projet.parametres.ext_dist_min = 0;
    projet.echelle = {2.5, 2.5e-05, "µm"};
    // Row 29 is the last one of a 30-row image, so this centre also tests the upper edge of the
    // accepted range.
    projet.centre_manuel = cv::Point(3, 29);
    projet.nom_image_origine = "coupe_é_🔬.png";

    const fs::path p = chemin("projet.abx");
    sauvegarder_projet(p, projet);

    const std::vector<MembreLu> membres = lire_zip(p);
    ASSERT_EQ(membres.size(), 3u);
    EXPECT_EQ(membres[0].nom, "projet.json");
    EXPECT_EQ(membres[1].nom, "image.png");
    EXPECT_EQ(membres[2].nom, "masque.png");
    for (const MembreLu& m : membres) EXPECT_EQ(m.methode, ZIP_CM_DEFLATE) << m.nom;

    const std::string attendu =
        "{\n"
        "    \"version_app\": \"1.0.1\",\n"
        "    \"parametres\": {\n"
        "        \"luminosite\": -12,\n"
        "        \"contraste\": 150,\n"
        "        \"flou\": 4,\n"
        "        \"tulipe\": 8,\n"
        "        \"lissage\": 25,\n"
        "        \"retract\": 0,\n"
        "        \"fils\": 45,\n"
        "        \"tophat\": 0,\n"
        "        \"nettoyage\": 1,\n"
        "        \"ext_dist_min\": 0,\n"
        "        \"ext_connexion\": 3,\n"
        "        \"egalisation\": true,\n"
        "        \"ext_active\": false\n"
        "    },\n"
        "    \"echelle\": {\n"
        "        \"px_ref\": 2.5,\n"
        "        \"reelle_ref\": 2.5e-05,\n"
        "        \"unite\": \"\\u00b5m\"\n"
        "    },\n"
        "    \"centre_manuel\": [\n"
        "        3,\n"
        "        29\n"
        "    ],\n"
        "    \"nom_image_origine\": \"coupe_\\u00e9_\\ud83d\\udd2c.png\"\n"
        "}";
    EXPECT_EQ(membres[0].octets, attendu);

    const Projet relu = charger_projet(p);
    // The infinity norm is the largest absolute difference between two pixels, so 0 proves that
    // the images are identical.
    EXPECT_EQ(cv::norm(relu.image, projet.image, cv::NORM_INF), 0.0);
    EXPECT_EQ(relu.image.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(relu.masque, projet.masque, cv::NORM_INF), 0.0);
    EXPECT_EQ(relu.parametres, projet.parametres);
    EXPECT_EQ(relu.echelle, projet.echelle);
    EXPECT_EQ(relu.centre_manuel, projet.centre_manuel);
    EXPECT_EQ(relu.nom_image_origine, projet.nom_image_origine);
    EXPECT_TRUE(relu.avertissements.empty());
    // The temporary file bears the name of the destination plus `.tmp`; after a success it must be
    // gone.
    EXPECT_FALSE(fs::exists(chemin("projet.abx.tmp")));
}

TEST_F(Projets, CentreAutomatiqueEnregistreCommeNull) {
    Projet projet;
    projet.image = image_test(16, 16);
    projet.masque = cv::Mat(16, 16, CV_8UC1, cv::Scalar(255));
    const std::string texte = _texte_reglages_projet(projet);
    // The newline, the indent and the comma are part of the search, so the member is pinned to the
    // top level and must be present with null, not left out.
    EXPECT_NE(texte.find("\n    \"centre_manuel\": null,\n"), std::string::npos) << texte;
    // Whole values keep their decimal part: 1.0, not 1. They are also the default scale of a new
    // project.
    EXPECT_NE(texte.find("\"echelle\": {\n        \"px_ref\": 1.0,\n        \"reelle_ref\": 1.0,\n        \"unite\": \"px\"\n"),
              std::string::npos);
    EXPECT_NE(texte.find("\"projet_import\\u00e9.png\""), std::string::npos);
}

TEST_F(Projets, UnNombreNonFiniEmpecheLEnregistrementSansRienEcrire) {
    Projet projet;
    projet.image = image_test();
    projet.masque = cv::Mat(30, 40, CV_8UC1, cv::Scalar(255));
    // Reading accepts NaN and Infinity and falls back to a default, but writing refuses them, so a
    // saved project stays standard JSON.
    projet.echelle.px_ref = std::numeric_limits<double>::quiet_NaN();
    const fs::path p = chemin("nan.abx");
    EXPECT_THROW(sauvegarder_projet(p, projet), ProjetInvalideError);
    projet.echelle.px_ref = std::numeric_limits<double>::infinity();
    EXPECT_THROW(sauvegarder_projet(p, projet), ProjetInvalideError);
    // Checked after both attempts: neither the destination nor its temporary file may exist.
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(chemin("nan.abx.tmp")));
}

TEST_F(Projets, UneImageImpossibleAEncoderNEcritRien) {
    Projet projet;  // image vide
    const fs::path p = chemin("vide.abx");
    try {
        sauvegarder_projet(p, projet);
        FAIL();
    } catch (const ProjetInvalideError& e) {
        // The text is compared whole because it is the user's only explanation of the failure.
        EXPECT_EQ(e.message(), "Échec de l'encodage de l'image.");
    }
    // An empty folder rules out a leftover temporary file as well as the project itself.
    EXPECT_TRUE(fs::is_empty(dossier_.path().toStdString()));
}

// ------------------------------------------------------------ écriture atomique

TEST_F(Projets, EnregistrerDansUnDossierAbsentLaisseLErreurSystemeEtAucunTmp) {
    Projet projet;
    projet.image = image_test();
    projet.masque = cv::Mat(30, 40, CV_8UC1, cv::Scalar(255));
    const fs::path p = chemin("absent") / "projet.abx";
    try {
        sauvegarder_projet(p, projet);
        FAIL();
    } catch (const fs::filesystem_error& e) {
        // Comparing with `std::errc` goes through the portable error condition, so the check holds
        // whatever the native code of the platform.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    // Saving does not create missing folders.
    EXPECT_FALSE(fs::exists(chemin("absent")));
    EXPECT_THROW(sauvegarder_profil(p, ParamsUI{}), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(dossier_.path().toStdString()));
}

TEST_F(Projets, UneEcritureInterrompueLaisseLAncienFichierIntact) {
    const fs::path p = chemin("garde.abx");
    ecrire_fichier(p, "ancien contenu");
    // The exception thrown by the writing callback comes out with its own type, after the
    // temporary file has been removed. The destination is touched by the final rename alone, so
    // its old content survives.
    EXPECT_THROW(ecrire_atomiquement(p,
                                     [](std::ostream& flux) {
                                         flux << std::string(3 << 20, 'x');  // une partie est déjà sur le disque
                                         throw std::runtime_error("coupure");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(lire_fichier(p), "ancien contenu");
    EXPECT_FALSE(fs::exists(chemin("garde.abx.tmp")));
}

TEST_F(Projets, UnRenommageImpossibleSupprimeLeTmpEtNeToucheRien) {
    // La destination est un dossier non vide : le renommage final échoue.
    const fs::path p = chemin("dossier.abx");
    fs::create_directory(p);
    ecrire_fichier(p / "dedans.txt", "x");
    Projet projet;
    projet.image = image_test();
    projet.masque = cv::Mat(30, 40, CV_8UC1, cv::Scalar(255));
    EXPECT_THROW(sauvegarder_projet(p, projet), fs::filesystem_error);
    // The folder's content is intact: the failed rename did not clear the destination first.
    EXPECT_EQ(lire_fichier(p / "dedans.txt"), "x");
    EXPECT_FALSE(fs::exists(chemin("dossier.abx.tmp")));
}

TEST_F(Projets, EnregistrerRemplaceUnProjetExistant) {
    const fs::path p = chemin("remplace.abx");
    ecrire_fichier(p, "ancien");
    Projet projet;
    projet.image = image_test();
    projet.masque = cv::Mat(30, 40, CV_8UC1, cv::Scalar(255));
    sauvegarder_projet(p, projet);
    // The old content was not an archive, so a successful load proves that the file was replaced
    // and not extended.
    EXPECT_EQ(charger_projet(p).image.size(), cv::Size(40, 30));
}

// ------------------------------------------------------------ refus

TEST_F(Projets, ChaqueRefusASonMessage) {
    // Valid settings are shared by the cases below, so each archive fails for the one reason under
    // test.
    const std::string reglages = ecrire_json(document_valide());
    const std::string corrompu = "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor.";

    const fs::path texte = chemin("texte.abx");
    ecrire_fichier(texte, "Ceci n'est pas une archive.\n");
    EXPECT_EQ(refus(texte), corrompu);

    const fs::path vide = chemin("vide.abx");
    ecrire_fichier(vide, "");
    // An empty file gets the same message as a file of plain text: in both cases there is no
    // archive to read.
    EXPECT_EQ(refus(vide), corrompu);

    const fs::path sans_image = chemin("sans_image.abx");
    // Both `projet.json` and `image.png` are mandatory, and the absence of either gives the same
    // message. The mask alone is optional.
    ecrire_zip(sans_image, {{"projet.json", reglages}, {"masque.png", png(cv::Mat(30, 40, CV_8UC1))}});
    EXPECT_EQ(refus(sans_image), "Le fichier sélectionné n'est pas un projet Dalvexor valide.");

    const fs::path sans_reglages = chemin("sans_reglages.abx");
    ecrire_zip(sans_reglages, {{"image.png", png(image_test())}});
    EXPECT_EQ(refus(sans_reglages), "Le fichier sélectionné n'est pas un projet Dalvexor valide.");

    // 5 Mio + 1 octet de réglages (des espaces), très petits une fois compressés.
    const std::string enorme = std::string(TAILLE_MAX_JSON - 1, ' ') + "{}";
    EXPECT_EQ(refus(archive(enorme)), "Le fichier projet est anormalement volumineux (projet.json).");
    // The limit is inclusive: 5 242 878 spaces plus two braces make exactly 5 242 880 bytes, and
    // the file is accepted. One more space, as above, and it is refused.
    const std::string limite = std::string(TAILLE_MAX_JSON - 2, ' ') + "{}";
    EXPECT_EQ(refus(archive(limite, {}, "limite.abx")), "<accepté>");

    EXPECT_EQ(refus(archive("{\"version_app\": ")), "Les réglages du projet sont illisibles (fichier corrompu).");
    // The JSON syntax is correct here, but FF FE is not UTF-8. The message is the same as for
    // truncated JSON.
    EXPECT_EQ(refus(archive("{\"nom_image_origine\": \"\xff\xfe\"}")),
              "Les réglages du projet sont illisibles (fichier corrompu).");
    // An array is readable JSON but the root has to be an object, which is a separate message from
    // unreadable settings.
    EXPECT_EQ(refus(archive("[1, 2]")), "Structure de projet invalide.");

    const fs::path image_corrompue = chemin("image_corrompue.abx");
    ecrire_zip(image_corrompue, {{"projet.json", reglages}, {"image.png", "pas une image du tout"}});
    EXPECT_EQ(refus(image_corrompue), "L'image contenue dans le fichier est corrompue.");

    const fs::path image_vide = chemin("image_vide.abx");
    // Zero bytes are told apart from bytes that cannot be decoded, so the two cases have their own
    // messages.
    ecrire_zip(image_vide, {{"projet.json", reglages}, {"image.png", ""}});
    EXPECT_EQ(refus(image_vide), "L'image contenue dans le fichier est vide.");

    const fs::path masque_corrompu = chemin("masque_corrompu.abx");
    ecrire_zip(masque_corrompu,
               {{"projet.json", reglages}, {"image.png", png(image_test())}, {"masque.png", "\x89PNG brisé"}});
    // A mask that is present but undecodable refuses the whole project, whereas a missing mask or
    // one of the wrong size is replaced without a word (see
    // `MasqueAbsentOuDeMauvaiseTailleDevientVide`).
    EXPECT_EQ(refus(masque_corrompu), "L'image contenue dans le fichier est corrompue.");

    const fs::path chiffre = chemin("chiffre.abx");
    ecrire_zip(chiffre, {{"projet.json", reglages, ZIP_CM_DEFLATE, true}, {"image.png", png(image_test())}});
    EXPECT_EQ(refus(chiffre).rfind("Archive de projet invalide : ", 0), 0u) << refus(chiffre);

    const fs::path bzip = chemin("methode.abx");
    ecrire_zip(bzip, {{"projet.json", reglages}, {"image.png", png(image_test())}});
    std::string octets = lire_fichier(bzip);
    // Méthode de compression inconnue (99 sans en-tête AES) dans les deux en-têtes du membre.
    for (const auto& [sig, decalage, nom_pos] : {std::tuple{std::string("PK\x03\x04", 4), 8, 30},
                                                 std::tuple{std::string("PK\x01\x02", 4), 10, 46}}) {
        // The method is a 16-bit little-endian field, at offset 8 in the local header and 10 in
        // the central one. Deflate is 8, so its high byte is already zero and writing the low byte
        // sets the whole field to 77.
        for (std::size_t p = octets.find(sig); p != std::string::npos; p = octets.find(sig, p + 1)) {
            if (octets.compare(p + static_cast<std::size_t>(nom_pos), 11, "projet.json") == 0) {
                octets[p + static_cast<std::size_t>(decalage)] = 77;
            }
        }
    }
    ecrire_fichier(bzip, octets);
    EXPECT_EQ(refus(bzip).rfind("Archive de projet invalide : ", 0), 0u) << refus(bzip);

    // Les refus du lecteur d'archive sont rédigés en français, sans ses propres mots.
    EXPECT_EQ(refus(chiffre), "Archive de projet invalide : un membre de l'archive est chiffré.");
    EXPECT_EQ(refus(bzip),
              "Archive de projet invalide : un membre de l'archive utilise une méthode de compression non prise en "
              "charge.");
    const fs::path double_membre = chemin("double.abx");
    // libzip refuses to add a name that already exists, so the duplicate is written as `imagf.png`
    // and renamed in the raw bytes. The new name has the same length, so offsets stay right, and
    // the CRC covers the data, not the name.
    ecrire_zip(double_membre, {{"projet.json", reglages}, {"image.png", png(image_test())}, {"imagf.png", "x"}});
    std::string doubles = lire_fichier(double_membre);
    // The search may restart at the same position because the name found there has just changed
    // and no longer matches. The loop corrects the local header and then the central directory.
    for (std::size_t p = doubles.find("imagf.png"); p != std::string::npos; p = doubles.find("imagf.png", p)) {
        doubles[p + 4] = 'e';
    }
    ecrire_fichier(double_membre, doubles);
    EXPECT_EQ(refus(double_membre), "Archive de projet invalide : deux membres de l'archive portent le même nom.");
}

TEST_F(Projets, CrcFauxMembreTronqueOuPlusLongQueDeclare) {
    const std::string corrompu = "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor.";
    const std::string reglages = ecrire_json(document_valide());

    // Membre stocké sans compression dont un octet change : le JSON reste valide, le CRC non.
    const fs::path crc = chemin("crc.abx");
    // Storing leaves the JSON text as it is in the file, so the next lines can find the image name
    // and change a letter of it.
    ecrire_zip(crc, {{"projet.json", reglages, ZIP_CM_STORE}, {"image.png", png(image_test())}});
    std::string octets = lire_fichier(crc);
    const std::size_t position = octets.find("coupe.png");
    ASSERT_NE(position, std::string::npos);
    octets[position] = 'k';
    ecrire_fichier(crc, octets);
    // `koupe.png` is a perfectly valid name, so nothing but the CRC can reveal the change.
    EXPECT_EQ(refus(crc), corrompu);

    // Flux Deflate de l'image coupé à moitié (tailles compressées réduites dans les deux en-têtes).
    const fs::path tronque = chemin("tronque.abx");
    ecrire_zip(tronque, {{"projet.json", reglages}, {"image.png", png(image_test(200, 200))}});
    octets = lire_fichier(tronque);
    std::size_t entete = std::string::npos;
    for (std::size_t p = octets.find("PK\x03\x04"); p != std::string::npos; p = octets.find("PK\x03\x04", p + 1)) {
        // Keeps the position of the header itself, since the compressed size is read from it at
        // offset 18.
        if (octets.compare(p + 30, 9, "image.png") == 0) entete = p;
    }
    ASSERT_NE(entete, std::string::npos);
    const std::uint32_t taille_compressee = lire32(octets, entete + 18);
    // Halved in both headers so that they still agree with each other. The refusal then comes from
    // the data, which runs out before the end of the Deflate stream.
    modifier_en_tetes(octets, "image.png", 18, 20, taille_compressee / 2);
    ecrire_fichier(tronque, octets);
    EXPECT_EQ(refus(tronque), corrompu);

    // Taille réelle déclarée plus petite que les données : la lecture ne rend jamais plus.
    const fs::path menteur = chemin("menteur.abx");
    ecrire_zip(menteur, {{"projet.json", reglages}, {"image.png", png(image_test())}});
    octets = lire_fichier(menteur);
    // The image holds 40 × 30 × 3 = 3600 bytes of noise, so its PNG is far longer than the 100
    // bytes declared here.
    modifier_en_tetes(octets, "image.png", 22, 24, 100);
    ecrire_fichier(menteur, octets);
    EXPECT_EQ(refus(menteur), corrompu);

    // Archive coupée net : le répertoire central manque.
    const fs::path coupe = chemin("coupe.abx");
    ecrire_zip(coupe, {{"projet.json", reglages}, {"image.png", png(image_test())}});
    octets = lire_fichier(coupe);
    // The central directory is at the end of a zip, so keeping the first two thirds loses it while
    // the first local headers remain.
    ecrire_fichier(coupe, octets.substr(0, octets.size() * 2 / 3));
    EXPECT_EQ(refus(coupe), corrompu);
}

TEST_F(Projets, LesErreursSystemePassentTellesQuelles) {
    try {
        charger_projet(chemin("inexistant.abx"));
        FAIL();
    } catch (const fs::filesystem_error& e) {
        // A missing file is a system error, not an invalid project: `charger_projet` lets it
        // through with its code, so the caller can tell the two apart.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    // Joining an empty name gives the test folder itself, so this amounts to loading a directory.
    EXPECT_THROW(charger_projet(chemin("")), fs::filesystem_error);
}

// Fichiers qui ne sont pas ordinaires, et noms qui ne sont pas de l'UTF-8.
TEST_F(Projets, SeulsLesFichiersOrdinairesSontLusParLeurVraiNom) {
    // Counterpart of `refus` for profiles. `charger_profil` reports system errors as
    // `ProjetInvalideError` with the reason in the message, whereas `charger_projet` lets them
    // through; the folder cases below show both behaviours.
    const auto refus_profil = [](const fs::path& p) {
        try {
            charger_profil(p);
        } catch (const ProjetInvalideError& e) {
            return e.message();
        }
        return std::string("<accepté>");
    };
    fs::create_directory(chemin("dossier.abx"));
    fs::create_directory(chemin("dossier.json"));
    EXPECT_EQ(refus_profil(chemin("dossier.json")), "Fichier profil illisible : c'est un dossier");
    EXPECT_EQ(refus_profil(chemin("absent.json")), "Fichier profil illisible : fichier ou dossier introuvable");
    EXPECT_THROW(charger_projet(chemin("dossier.abx")), fs::filesystem_error);
#ifndef _WIN32
    // Un tube nommé : refusé aussitôt, sans attendre un écrivain qui ne viendra pas.
    ASSERT_EQ(mkfifo(chemin("tube.abx").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(chemin("tube.json").c_str(), 0600), 0);
    // Unlike a folder, a named pipe gives the message for a corrupt project and not a system
    // error.
    EXPECT_EQ(refus(chemin("tube.abx")), "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor.");
    EXPECT_EQ(refus_profil(chemin("tube.json")), "Fichier profil illisible : ce n'est pas un fichier ordinaire.");

    // Noms Linux qui ne sont pas de l'UTF-8 : ouverts par leurs octets.
    const fs::path projet = archive_de(document_valide());
    // The bytes FF and FE never occur in UTF-8, so a conversion of this path to text and back
    // would lose the real name and the file would not be found.
    const fs::path projet_brut = chemin("p\xFF\xFE.abx");
    fs::rename(projet, projet_brut);
    EXPECT_EQ(charger_projet(projet_brut).nom_image_origine, "coupe.png");
    const fs::path profil_brut = chemin("r\xFF.json");
    { std::ofstream(profil_brut) << "{\"fils\": 61}"; }
    EXPECT_EQ(charger_profil(profil_brut).fils, 61);
    // Qt ne sait pas effacer un nom qui n'est pas de l'UTF-8.
    fs::remove(projet_brut);
    fs::remove(profil_brut);
#endif
}

// ------------------------------------------------------------ replis

TEST_F(Projets, MasqueAbsentOuDeMauvaiseTailleDevientVide) {
    const std::string reglages = ecrire_json(document_valide());
    // First no mask at all, then one of 31 rows for an image of 30. The second is filled with
    // zeros, so using it by mistake would give a count of 0 and not 1200.
    for (const std::string& masque : {std::string(), png(cv::Mat(31, 40, CV_8UC1, cv::Scalar(0)))}) {
        const Projet p = charger_projet(archive(reglages, masque));
        ASSERT_EQ(p.masque.size(), cv::Size(40, 30));
        EXPECT_EQ(p.masque.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(p.masque), 40 * 30);
        // The replacement is silent: the user gets no warning for it.
        EXPECT_TRUE(p.avertissements.empty());
    }
    // Un masque couleur de la bonne taille est lu en niveaux de gris.
    const Projet gris = charger_projet(archive(reglages, png(cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 0)))));
    // The mask is black, so 0 proves that it was converted and used; the replacement mask would
    // have given 1200.
    EXPECT_EQ(cv::countNonZero(gris.masque), 0);
}

TEST_F(Projets, VersionPlusRecente) {
    struct Cas {
        // A `Valeur` and not a string, so that a number and null can be tried as versions too.
        Valeur version;
        bool avertit;
    };
    const std::vector<Cas> cas = {
        {"1.0.2", true},      {"1.0.1.1", true}, {" 2 . 0 ", true},  {"1.1", true},
        {"1.0.1", false},     {"1.0", false},    {"1.0.0-beta", false}, {"0.9.9", false},
        {"1.0.1.0", false},  // même version que 1.0.1, comme pour les mises à jour
        {"", false},          {"1..2", false},   {Valeur(2), false},    {Valeur(), false},
        {"99999999999999999999999.0", false},
    };
    for (const Cas& c : cas) {
        Valeur doc = document_valide();
        doc.definir("version_app", c.version);
        const Projet p = charger_projet(archive_de(doc));
        if (c.avertit) {
            // This has to be an ASSERT: with an empty list, the next line would read an element
            // that does not exist.
            ASSERT_EQ(p.avertissements.size(), 1u) << ecrire_json(c.version);
            EXPECT_EQ(p.avertissements[0], "Ce projet a été créé avec une version plus récente de Dalvexor (" +
                                               c.version.texte() + ") : certains réglages peuvent être ignorés.");
        } else {
            EXPECT_TRUE(p.avertissements.empty()) << ecrire_json(c.version);
        }
    }
    const Valeur v("1.0.2");
    EXPECT_EQ(_version_en_tuple(&v), (std::vector<std::uint64_t>{1, 0, 2}));
    // A null pointer stands for a document without the member and gives no version, so there is
    // nothing to compare.
    EXPECT_EQ(_version_en_tuple(nullptr), std::nullopt);
}

TEST_F(Projets, ReplisDeLEchelle) {
    struct Cas {
        const char* echelle;  // texte JSON du membre, ou nullptr pour l'omettre
        Echelle attendue;
    };
    // Each field falls back on its own: the first case loses both lengths but keeps "mm". Lengths
    // must be finite numbers above zero; true and "12" are not numbers, and 1e400 overflows a
    // double. A unit of nine characters is refused, while "µmµmµmµm" passes with eight characters
    // although it takes 12 bytes.
    const std::vector<Cas> cas = {
        {R"({"px_ref": 0, "reelle_ref": -2, "unite": "mm"})", {1.0, 1.0, "mm"}},
        {R"({"px_ref": true, "reelle_ref": "12", "unite": ""})", {1.0, 1.0, "px"}},
        {R"({"px_ref": NaN, "reelle_ref": Infinity, "unite": "123456789"})", {1.0, 1.0, "px"}},
        {R"({"px_ref": 3, "reelle_ref": 0.25, "unite": "µmµmµmµm"})", {3.0, 0.25, "µmµmµmµm"}},
        {R"({"px_ref": 1e400, "unite": 5})", {1.0, 1.0, "px"}},
        {R"([1, 2, "mm"])", {1.0, 1.0, "px"}},
        {nullptr, {1.0, 1.0, "px"}},
    };
    for (const Cas& c : cas) {
        Valeur doc = document_valide();
        if (c.echelle) {
            doc.definir("echelle", lire_json(c.echelle));
        } else {
            auto& membres = doc.objet();
            // Removes the member altogether, which is not the same input as a member set to null
            // or to a wrong type.
            std::erase_if(membres, [](const dalvexor::Membre& m) { return m.cle == "echelle"; });
        }
        EXPECT_EQ(charger_projet(archive_de(doc)).echelle, c.attendue) << (c.echelle ? c.echelle : "absente");
    }
}

// Les canaux d'une image composée sont rangés après le nom de l'image, et relus s'ils
// sont vraisemblables ; un projet d'image ordinaire n'a pas ce membre.
TEST_F(Projets, CanauxDeLImageComposee) {
    Projet projet;
    projet.image = image_test(16, 16);
    projet.masque = cv::Mat(16, 16, CV_8UC1, cv::Scalar(255));
    projet.canaux = Correspondance{2, 1, 0};
    const std::string texte = _texte_reglages_projet(projet);
    // The searched text runs to the closing brace, so it proves that the channels come last, right
    // after the image name.
    EXPECT_NE(texte.find("\"nom_image_origine\": \"projet_import\\u00e9.png\",\n    \"canaux\": [\n        2,\n        1,\n"
                         "        0\n    ]\n}"),
              std::string::npos)
        << texte;
    const fs::path p = chemin("canaux.abx");
    sauvegarder_projet(p, projet);
    EXPECT_EQ(charger_projet(p).canaux, projet.canaux);

    // The three channels are kept or dropped as a whole. A wrong count, a fraction, a negative or
    // too large number, or three zeros leaves the project without channels, like an ordinary
    // image, and the load still succeeds.
    const struct {
        const char* canaux;
        std::optional<Correspondance> attendus;
    } cas[] = {
        {"[3, 1, 2]", Correspondance{3, 1, 2}}, {"[0, 0, 0]", std::nullopt}, {"[5, 1, 2]", std::nullopt},
        {"[1, 2]", std::nullopt},               {"[1.5, 2, 0]", std::nullopt}, {"\"1,2,0\"", std::nullopt},
        {"[-1, 2, 0]", std::nullopt},
    };
    for (const auto& c : cas) {
        Valeur doc = document_valide();
        doc.definir("canaux", lire_json(c.canaux));
        EXPECT_EQ(charger_projet(archive_de(doc)).canaux, c.attendus) << c.canaux;
    }
}

TEST_F(Projets, ReplisDesParametres) {
    Valeur doc = document_valide();
    // Out-of-range numbers are brought back to the limit (999 becomes 255) and fractions are
    // truncated (2.9 becomes 2). The unknown key is ignored, and 1 is not taken for true, so
    // `ext_active` keeps its default of false.
    doc.definir("parametres", lire_json(R"({"fils": 999, "flou": 2.9, "inconnu": 1, "ext_active": 1})"));
    ParamsUI attendus;
    attendus.fils = 255;
    attendus.flou = 2;
    EXPECT_EQ(charger_projet(archive_de(doc)).parametres, attendus);

    doc.definir("parametres", Valeur("luminosite=5"));
    // Text in place of the object gives the defaults for every setting; it is not parsed.
    EXPECT_EQ(charger_projet(archive_de(doc)).parametres, ParamsUI{});

    // Une clé répétée : la dernière valeur gagne.
    const std::string repete =
        R"({"parametres": {"fils": 10, "fils": 20}, "parametres": {"tulipe": 30, "tulipe": 31}})";
    // The second "parametres" object replaces the first and is not merged with it, so `fils`
    // returns to its default and not to 20. Inside that object, 31 wins over 30.
    ParamsUI tulipe;
    tulipe.tulipe = 31;
    EXPECT_EQ(charger_projet(archive(repete)).parametres, tulipe);
}

TEST_F(Projets, ReplisDuCentre) {
    struct Cas {
        const char* centre;
        std::optional<cv::Point> attendu;
    };
    // Image 40 × 30.
    const std::vector<Cas> cas = {
        {"[10.9, 20.2]", cv::Point(10, 20)}, {"[-0.5, 3]", cv::Point(0, 3)}, {"[39, 29]", cv::Point(39, 29)},
        {"[40, 3]", std::nullopt},           {"[3, 30]", std::nullopt},      {"[-1, 3]", std::nullopt},
        {"[true, 3]", std::nullopt},         {"[1, 2, 3]", std::nullopt},    {"[1]", std::nullopt},
        {"[NaN, 3]", std::nullopt},          {"[1e400, 3]", std::nullopt},   {"{\"x\": 1, \"y\": 2}", std::nullopt},
        {"null", std::nullopt},              {"\"1,2\"", std::nullopt},      {"[\"1\", 2]", std::nullopt},
        {"[1e30, 3]", std::nullopt},
    };
    for (const Cas& c : cas) {
        Valeur doc = document_valide();
        doc.definir("centre_manuel", lire_json(c.centre));
        EXPECT_EQ(charger_projet(archive_de(doc)).centre_manuel, c.attendu) << c.centre;
    }
}

TEST_F(Projets, ReplisDuNomDImage) {
    struct Cas {
        Valeur nom;
        std::string attendu;
    };
    // Just the last part of the path is kept. Backslash, slash and drive letter are recognised on
    // any system, because a project may be opened on another platform than the one that saved it.
    // If nothing is left, or if the value is not text, the default name is used.
    const std::vector<Cas> cas = {
        {"C:\\Users\\marie\\Images\\coupe 12.tif", "coupe 12.tif"},
        {"/home/marie/coupe.png", "coupe.png"},
        {"D:coupe.png", "coupe.png"},
        {"IMG-0A1B2C3D.png", "IMG-0A1B2C3D.png"},
        {"", "projet_importé.png"},
        {"dossier/", "projet_importé.png"},
        {Valeur(12), "projet_importé.png"},
        {Valeur(), "projet_importé.png"},
    };
    for (const Cas& c : cas) {
        Valeur doc = document_valide();
        doc.definir("nom_image_origine", c.nom);
        EXPECT_EQ(charger_projet(archive_de(doc)).nom_image_origine, c.attendu) << ecrire_json(c.nom);
    }
}

TEST_F(Projets, UnDocumentMinimalDonneLesValeursParDefaut) {
    // Every member of the settings is optional, so an empty object next to an image is a complete
    // project, and it loads without warning.
    const Projet p = charger_projet(archive("{}"));
    EXPECT_EQ(p.parametres, ParamsUI{});
    EXPECT_EQ(p.echelle, Echelle{});
    EXPECT_FALSE(p.centre_manuel);
    EXPECT_EQ(p.nom_image_origine, "projet_importé.png");
    EXPECT_TRUE(p.avertissements.empty());
}

TEST_F(Projets, ArchiveEnMemoire) {
    const fs::path p = archive(ecrire_json(document_valide()));
    const std::string octets = lire_fichier(p);
    // Same reading from a memory buffer, without going through a file.
    const Projet projet = _charger_projet_octets(octets.data(), octets.size());
    EXPECT_EQ(projet.echelle.unite, "µm");
    EXPECT_EQ(projet.centre_manuel, cv::Point(10, 20));
    // The two letters that begin a zip signature are not enough: the refusal has the same type as
    // for a file.
    EXPECT_THROW(_charger_projet_octets("PK", 2), ProjetInvalideError);
}

// ------------------------------------------------------------ profils

TEST_F(Projets, ProfilTexteExactEtAllerRetour) {
    ParamsUI params;
    params.fils = 70;
    params.ext_active = true;
    const std::string attendu =
        "{\r\n    \"luminosite\": 0,\r\n    \"contraste\": 100,\r\n    \"flou\": 5,\r\n    \"tulipe\": 8,\r\n"
        "    \"lissage\": 25,\r\n    \"retract\": 0,\r\n    \"fils\": 70,\r\n    \"tophat\": 0,\r\n"
        "    \"nettoyage\": 1,\r\n    \"ext_dist_min\": 150,\r\n    \"ext_connexion\": 3,\r\n"
        "    \"egalisation\": false,\r\n    \"ext_active\": true\r\n}";
    // The line ending is a parameter, so the Windows text can be checked on any platform.
    EXPECT_EQ(_texte_profil(params, "\r\n"), attendu);

    const fs::path p = chemin("profil.json");
    sauvegarder_profil(p, params);
#ifdef _WIN32
    EXPECT_EQ(lire_fichier(p), attendu);
#else
    // Elsewhere than on Windows the file ends its lines with LF alone. Deriving this from the same
    // expected text keeps the two forms from drifting apart.
    std::string lf = attendu;
    std::erase(lf, '\r');
    EXPECT_EQ(lire_fichier(p), lf);
#endif
    EXPECT_EQ(charger_profil(p), params);
    EXPECT_FALSE(fs::exists(chemin("profil.json.tmp")));
}

TEST_F(Projets, ProfilValideEtRefus) {
    // Writes the content to a file, loads it and returns the message. The same file serves for
    // each call, so the calls must not overlap.
    auto message = [&](const std::string& contenu) {
        const fs::path p = chemin("essai.json");
        ecrire_fichier(p, contenu);
        try {
            charger_profil(p);
        } catch (const ProjetInvalideError& e) {
            return e.message();
        }
        return std::string("<accepté>");
    };
    const fs::path p = chemin("extra.json");
    // Members that are not settings are ignored, so a profile may contain foreign keys. Known
    // values follow the same limits as in a project: 999 becomes 255.
    ecrire_fichier(p, R"({"fils": 999, "version_app": "9.9", "echelle": {}, "flou": 7})");
    ParamsUI attendus;
    attendus.fils = 255;
    attendus.flou = 7;
    EXPECT_EQ(charger_profil(p), attendus);

    // Readable JSON whose root is not an object gives the short message with no detail. Text that
    // cannot be parsed or decoded gives the prefix followed by a reason.
    EXPECT_EQ(message("[1, 2, 3]"), "Fichier profil illisible.");
    EXPECT_EQ(message("\"texte\""), "Fichier profil illisible.");
    EXPECT_EQ(message("{\"fils\": NaN}"), "<accepté>");
    EXPECT_EQ(message("\xEF\xBB\xBF{}").rfind("Fichier profil illisible : ", 0), 0u);  // marque d'ordre
    EXPECT_EQ(message("{\"fils\": ").rfind("Fichier profil illisible : ", 0), 0u);
    // C3 announces a sequence of two bytes, but 28 is an ordinary parenthesis and not a
    // continuation byte, so this is not UTF-8.
    EXPECT_EQ(message("{\"a\": \"\xC3\x28\"}").rfind("Fichier profil illisible : ", 0), 0u);
    // Same inclusive limit as for a project: exactly `TAILLE_MAX_JSON` characters pass and one
    // more is refused.
    EXPECT_EQ(message(std::string(TAILLE_MAX_JSON - 2, ' ') + "{}"), "<accepté>");
    EXPECT_EQ(message(std::string(TAILLE_MAX_JSON - 1, ' ') + "{}"), "Fichier profil anormalement volumineux.");
    // La limite compte des caractères : 5 Mio de « é » (deux octets chacun) passent encore.
    EXPECT_EQ(message("{\"n\": \"" + [] {
                  std::string s;
                  for (std::uint64_t i = 0; i < TAILLE_MAX_JSON - 10; ++i) s += "\xC3\xA9";
                  return s;
              }() + "\"}"),
              "<accepté>");

    try {
        charger_profil(chemin("absent.json"));
        FAIL();
    } catch (const ProjetInvalideError& e) {
        EXPECT_EQ(e.message().rfind("Fichier profil illisible : ", 0), 0u);
        // Something must follow the prefix, so that the user learns the reason and does not see a
        // message ending in a colon.
        EXPECT_GT(e.message().size(), std::string("Fichier profil illisible : ").size());
    }
    // The path is the test folder itself. `charger_projet` throws a system error for it, but a
    // profile is refused with `ProjetInvalideError`.
    EXPECT_THROW(charger_profil(chemin("")), ProjetInvalideError);
}

}  // namespace
