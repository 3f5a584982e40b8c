/*
 * Checks the sentence message_fichier builds for a failed save and the system code code_systeme
 * extracts from an exception. The main table sends each error code through a bare std::error_code,
 * an ErreurEntreeSortie and a filesystem_error, and expects the same text from all three. Real
 * temporary folders are used because a missing destination folder takes precedence over the error
 * itself. The remaining tests cover errors without a system code and the rule that the folder
 * never appears in the message.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/erreurs.h"

using namespace dalvexor;

namespace {

const std::string DOSSIER_ABSENT = "Le dossier de destination de « ";
const std::string ACCES = "Impossible d'écrire dans « ";
const std::string DISQUE =
    "L'espace disque est insuffisant pour enregistrer le fichier. Libérez de la place puis réessayez.";
const std::string LONG = "Le chemin du fichier est trop long. Choisissez un dossier moins profond ou un nom plus court.";

// make_error_code places the value in the generic category, the same one used for the hand-built
// EIO case.
std::error_code code(std::errc e) { return std::make_error_code(e); }

}  // namespace

TEST(MessageFichier, Regles) {
    QTemporaryDir dossier;
    // Only the folder exists; rapport.xlsx is never created. "manque" in the next path is not
    // created either, which makes that folder the missing one.
    const std::string existant = dossier.path().toStdString() + "/rapport.xlsx";
    const std::string absent = dossier.path().toStdString() + "/manque/rapport.xlsx";
    const std::string dossier_manquant =
        "Le dossier de destination de « rapport.xlsx » est introuvable. Choisissez un autre emplacement.";
    const std::string acces_refuse =
        "Impossible d'écrire dans « rapport.xlsx ».\n\nLe fichier est probablement ouvert dans un autre programme "
        "(Excel, un lecteur PDF…) ou protégé en écriture. Fermez-le, ou choisissez un autre nom ou dossier, puis "
        "réessayez.";
    // The member code hides the function code only inside this struct; the initialisers below
    // still call the function.
    struct Cas {
        std::error_code code;
        std::string chemin;
        std::string attendu;
    };
    // The rows show the order of the rules. A full disk with a missing folder yields the folder
    // message, and the disk message only appears once the folder exists. An empty path becomes "le
    // fichier", and a bare name such as "sans_dossier.pdf" does not count as having a missing
    // folder. EIO falls through to the last rule, so its expected text is taken from the library
    // rather than typed in, as the wording varies by platform.
    const Cas cas[] = {
        {code(std::errc::no_space_on_device), absent, dossier_manquant},
        {code(std::errc::permission_denied), absent, dossier_manquant},
        {code(std::errc::permission_denied), existant, acces_refuse},
        {code(std::errc::operation_not_permitted), existant, acces_refuse},
        {code(std::errc::device_or_resource_busy), existant, acces_refuse},
        {code(std::errc::no_such_file_or_directory), existant, dossier_manquant},
        {code(std::errc::no_space_on_device), existant, DISQUE},
        {code(std::errc::filename_too_long), existant, LONG},
        {std::error_code(EIO, std::generic_category()), existant,
         "L'opération a échoué sur « rapport.xlsx » : " + std::generic_category().message(EIO)},
        {code(std::errc::permission_denied), "",
         "Impossible d'écrire dans « le fichier ».\n\nLe fichier est probablement ouvert dans un autre programme "
         "(Excel, un lecteur PDF…) ou protégé en écriture. Fermez-le, ou choisissez un autre nom ou dossier, puis "
         "réessayez."},
        {code(std::errc::no_space_on_device), "sans_dossier.pdf", DISQUE},
        // Les codes courants de la dernière règle sont décrits en français.
        {code(std::errc::is_a_directory), existant, "L'opération a échoué sur « rapport.xlsx » : c'est un dossier"},
        {code(std::errc::operation_not_supported), existant,
         "L'opération a échoué sur « rapport.xlsx » : opération non prise en charge à cet emplacement"},
        {code(std::errc::file_exists), existant,
         "L'opération a échoué sur « rapport.xlsx » : un fichier de ce nom existe déjà"},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(message_fichier(c.code, c.chemin), c.attendu) << c.code.message() << " " << c.chemin;
        // The exception's own text, "x" here and "op" below, must not leak into the message: only
        // the code and the path count.
        EXPECT_EQ(message_fichier(ErreurEntreeSortie(c.code, "x"), c.chemin), c.attendu);
        EXPECT_EQ(message_fichier(std::filesystem::filesystem_error("op", c.code), c.chemin), c.attendu);
    }
}

TEST(MessageFichier, AutresErreurs) {
    QTemporaryDir dossier;
    const std::string chemin = dossier.path().toStdString() + "/rapport.pdf";
    // The component's name goes in the parentheses; when it is empty, as in the next check, the
    // detail text takes its place. The file name is not mentioned in either case.
    EXPECT_EQ(message_fichier(ComposantManquant("libhpdf", "absent"), chemin),
              "Un composant nécessaire à cet export est introuvable (libhpdf). Réinstallez Dalvexor.");
    EXPECT_EQ(message_fichier(ComposantManquant("", "module PDF absent"), chemin),
              "Un composant nécessaire à cet export est introuvable (module PDF absent). Réinstallez Dalvexor.");
    // With no system code to translate, what() is appended after the file name.
    EXPECT_EQ(message_fichier(std::runtime_error("format inconnu"), chemin),
              "L'opération a échoué sur « rapport.pdf » : format inconnu");
    // Le dossier absent l'emporte sur tout.
    EXPECT_EQ(message_fichier(ComposantManquant("x", "y"), dossier.path().toStdString() + "/non/r.pdf"),
              "Le dossier de destination de « r.pdf » est introuvable. Choisissez un autre emplacement.");
}

TEST(MessageFichier, JamaisLeDossier) {
    // Nothing has to exist at this path, since only the absence of a folder name from the text is
    // tested.
    const std::string chemin = "/home/jean/secret/compte rendu.xlsx";
    for (std::errc e : {std::errc::permission_denied, std::errc::no_such_file_or_directory,
                        std::errc::no_space_on_device, std::errc::filename_too_long})
        EXPECT_EQ(message_fichier(code(e), chemin).find("secret"), std::string::npos);
}

// Le code d'un échec d'entrée/sortie, qu'il vienne de Dalvexor ou de la bibliothèque standard.
TEST(CodeSysteme, SeulementPourLesEchecsDuSysteme) {
    EXPECT_EQ(code_systeme(ErreurEntreeSortie(code(std::errc::no_space_on_device), "plein")),
              code(std::errc::no_space_on_device));
    EXPECT_EQ(code_systeme(std::filesystem::filesystem_error("x", code(std::errc::permission_denied))),
              code(std::errc::permission_denied));
    // The result is nullopt rather than a zero error_code, so a caller can tell "not a system
    // failure" from a code.
    EXPECT_EQ(code_systeme(ComposantManquant("libhpdf", "absent")), std::nullopt);
    EXPECT_EQ(code_systeme(std::invalid_argument("x")), std::nullopt);
}
