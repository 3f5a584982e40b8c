/*
 * Turns an argument list into checked options, then either analyses images or merges the JSON
 * lines of earlier runs. Parsing raises ErreurUsage on bad input before any result is written, and
 * lancer_commande turns it into the usage exit code. An analysis builds a context, expands folders
 * into entries, keeps one part if asked, and passes the entries to recueillir_entrees, whose
 * callback writes each JSON line, then the views, and gathers the records. The workbook and the
 * report come last, from those records. Results and messages go to two separate streams, so the
 * JSON lines stay parseable.
 */
#include "commande/ligne_commande.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <set>
#include <streambuf>

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "moteur/analyse.h"
#include "base/chemin_utf8.h"
#include "support/chemins.h"
#include "documents/classeur.h"
#include "documents/provenance.h"
#include "documents/rapport.h"
#include "base/version.h"
#include "support/confidentialite.h"
#include "support/erreurs.h"
#include "moteur/images.h"
#include "base/journal.h"
#include "moteur/mesures.h"
#include "moteur/parametres.h"
#include "documents/preferences.h"
#include "documents/projet.h"
#include "moteur/ressources.h"
#include "moteur/worker.h"
#include "documents/lot.h"

namespace dalvexor {

namespace fs = std::filesystem;

ErreurUsage::ErreurUsage(const std::string& message) : ErreurDalvexor("ErreurUsage", message) {}

ErreurFusion::ErreurFusion(const std::string& message) : ErreurDalvexor("ErreurFusion", message) {}

// ---------------------------------------------------------------- options

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for a negative char, which a
// UTF-8 byte above 0x7F can be.
std::string minuscules(std::string texte) {
    std::transform(texte.begin(), texte.end(), texte.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texte;
}

// Keeps empty pieces, so callers can check the form by the count alone: "1,,2" gives three pieces,
// "1,2," also three, and an empty text gives one empty piece.
std::vector<std::string> decouper(const std::string& texte, char separateur) {
    std::vector<std::string> morceaux;
    std::size_t debut = 0;
    while (true) {
        const std::size_t pos = texte.find(separateur, debut);
        // On the last piece `pos` is npos, so the length is far too large and substr cuts it at
        // the end of the text. After a final separator `debut` equals the size, which substr
        // accepts and answers with an empty piece.
        morceaux.push_back(texte.substr(debut, pos - debut));
        if (pos == std::string::npos) return morceaux;
        debut = pos + 1;
    }
}

// The whole text must be consumed: "12px", " 12" and "+5" are refused, because from_chars skips no
// spaces and takes no plus sign. A number too large for an int is refused through `ec`. Negative
// values pass, so each caller checks its own range.
int lire_entier(const std::string& texte, const std::string& option) {
    int valeur = 0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (texte.empty() || ec != std::errc() || fin != texte.data() + texte.size()) {
        throw ErreurUsage("Valeur invalide pour " + option + " : « " + texte + " » n'est pas un nombre entier.");
    }
    return valeur;
}

// Accepts strictly positive numbers only. from_chars also reads "inf" and "nan" without error,
// hence the isfinite test. It ignores the locale: the decimal sign is a point everywhere, and
// "1e3" gives 1000.
double lire_reel(const std::string& texte, const std::string& option) {
    double valeur = 0.0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (texte.empty() || ec != std::errc() || fin != texte.data() + texte.size() || !std::isfinite(valeur) ||
        valeur <= 0) {
        throw ErreurUsage("Valeur invalide pour " + option + " : « " + texte + " » n'est pas un nombre positif.");
    }
    return valeur;
}

// The image size is not known yet, so no bound is checked here: "-5,10" gives the point (-5, 10).
cv::Point lire_centre(const std::string& texte) {
    const std::vector<std::string> xy = decouper(texte, ',');
    if (xy.size() != 2) throw ErreurUsage("--centre attend X,Y (deux nombres entiers de pixels).");
    return {lire_entier(xy[0], "--centre"), lire_entier(xy[1], "--centre")};
}

// The unit is whatever follows the second comma, spaces included; a unit that contains a comma
// makes a fourth piece and is refused.
Echelle lire_echelle(const std::string& texte) {
    const std::vector<std::string> morceaux = decouper(texte, ',');
    if (morceaux.size() != 3) throw ErreurUsage("--echelle attend PX,REEL,UNITE (par exemple 100,50,µm).");
    Echelle e{lire_reel(morceaux[0], "--echelle"), lire_reel(morceaux[1], "--echelle"), morceaux[2]};
    if (!unite_acceptable(e.unite)) throw ErreurUsage("--echelle : l'unité doit compter de 1 à 8 caractères.");
    // Two valid numbers can still have an unusable ratio: 1e-300 and 1e300 are both finite and
    // positive, but dividing the second by the first overflows to infinity.
    if (!echelle_convertible(e)) {
        throw ErreurUsage("Valeur invalide pour --echelle : le rapport de " + morceaux[0] + " px à " + morceaux[1] +
                          " n'est pas un nombre fini utilisable.");
    }
    return e;
}

// « B,V[,R] » : le canal (à partir de 1, 0 pour aucun) de chaque couleur.
Correspondance lire_canaux(const std::string& texte) {
    const std::vector<std::string> morceaux = decouper(texte, ',');
    // Builds the error without throwing it, so that each test below can refuse with the same
    // message describing the expected form.
    const auto refuser = [&] {
        return ErreurUsage("--canaux attend B,V[,R] : le numéro du canal (de 1 à " +
                           std::to_string(CANAUX_MAX) + ", 0 pour aucun) qui donne le bleu, le vert et le rouge, "
                           "par exemple 1,2 ou 3,1,2.");
    };
    if (morceaux.size() != 2 && morceaux.size() != 3) throw refuser();
    // With two numbers the third channel stays at 0, meaning none: "1,2" gives {1, 2, 0}.
    Correspondance c{0, 0, 0};
    for (std::size_t i = 0; i < morceaux.size(); ++i) {
        int n = -1;
        const std::string& m = morceaux[i];
        const auto [fin, ec] = std::from_chars(m.data(), m.data() + m.size(), n);
        // An empty piece needs no test of its own, since from_chars reports an error on an empty
        // range.
        if (ec != std::errc() || fin != m.data() + m.size() || n < 0 || n > CANAUX_MAX) throw refuser();
        c[i] = n;
    }
    // Each number is within range by now; this check judges the three of them together.
    if (!correspondance_valide(c, CANAUX_MAX)) throw refuser();
    return c;
}

// Only the first "=" separates key and value; later ones belong to the value. The key is checked
// first, because the default value looked up for it decides which type is expected.
std::pair<std::string, Valeur> lire_parametre_option(const std::string& texte) {
    const std::size_t egal = texte.find('=');
    if (egal == std::string::npos) throw ErreurUsage("--parametre attend CLE=VALEUR (par exemple fils=60).");
    const std::string cle = texte.substr(0, egal);
    if (!est_cle_parametre(cle)) throw ErreurUsage("Paramètre inconnu : « " + cle + " ».");
    // The type of the default value sets the rule: a boolean parameter takes only true or false,
    // another one only a finite number. The type list is therefore not repeated here.
    const bool booleen = lire_parametre(PARAMS_DEFAUT, cle).est_booleen();
    const auto refuser = [&] {
        return ErreurUsage("Valeur illisible pour le paramètre « " + cle + " » : « " + texte.substr(egal + 1) +
                           (booleen ? " » (attendu : true ou false)." : " » (attendu : un nombre fini)."));
    };
    Valeur valeur;
    try {
        // The value is read as JSON, so "60" and "true" arrive already typed. A bare word raises
        // ErreurJson and gets the same message as a value of the wrong type.
        valeur = lire_json(texte.substr(egal + 1));
    } catch (const ErreurJson&) {
        throw refuser();
    }
    // Une valeur que la validation remplacerait en silence par le défaut est refusée ici.
    const bool acceptee = booleen ? valeur.est_booleen() : valeur.est_nombre() && std::isfinite(valeur.reel());
    if (!acceptee) throw refuser();
    return {cle, std::move(valeur)};
}

// A lone "-" and an empty argument count as paths. A file whose name begins with a dash has to be
// given with a folder, as in "./-a.png". The list that follows --fusionner stops at the first
// argument accepted here.
bool _est_option(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument != "-";
}

// « K/N » : deux entiers, 0 ≤ K < N.
PartEntrees _lire_part(const std::string& texte) {
    const std::vector<std::string> morceaux = decouper(texte, '/');
    if (morceaux.size() != 2) throw ErreurUsage("--part attend K/N (par exemple 0/4 : la première part sur quatre).");
    const PartEntrees part{lire_entier(morceaux[0], "--part"), lire_entier(morceaux[1], "--part")};
    // N is checked before K, since "from 0 to N-1" means nothing when N is 0. bornes_part relies
    // on both checks: it divides by N and converts K to an unsigned type. "3/4" passes, "4/4" and
    // "0/0" do not.
    if (part.nombre < 1) throw ErreurUsage("--part K/N : N doit valoir au moins 1 (« " + texte + " »).");
    if (part.indice < 0 || part.indice >= part.nombre) {
        throw ErreurUsage("--part K/N : K va de 0 à N-1 (« " + texte + " »).");
    }
    return part;
}

// --fusionner relit des lignes déjà écrites : ni entrée à analyser, ni option
// d'analyse, et un classeur à écrire.
void _verifier_options_fusion(const OptionsAnalyse& o) {
    if (!o.chemins.empty()) {
        throw ErreurUsage("--fusionner n'analyse rien : « " + chemin_vers_utf8(o.chemins.front()) +
                          " » est de trop (les fichiers de lignes suivent --fusionner).");
    }
    if (!o.classeur && !o.rapport)
        throw ErreurUsage("--fusionner demande ce qu'il faut écrire : --xlsx FICHIER.xlsx, --pdf FICHIER.pdf, ou les deux.");
    // Pairs each analysis option with the name shown in the message. An analysis option missing
    // from this table would be silently ignored with --fusionner instead of being refused.
    const std::pair<bool, const char*> analyse[] = {
        {o.profil.has_value(), "--profil"},       {!o.parametres.empty(), "--parametre"},
        {o.centre.has_value(), "--centre"},       {o.echelle.has_value(), "--echelle"},
        {o.canaux.has_value(), "--canaux"},
        {o.dossier_vues.has_value(), "--vues"},   {o.pseudonymiser.has_value(), "--noms / --pseudonymiser"},
        {o.threads != 0, "--threads"},            {o.part.has_value(), "--part"},
    };
    for (const auto& [donnee, nom] : analyse) {
        if (donnee) throw ErreurUsage(std::string("L'option ") + nom + " ne s'applique pas à --fusionner, qui n'analyse rien.");
    }
}

// Fichier que la commande écrira : extension attendue, dossier existant, pas un dossier.
void _verifier_fichier_ecrit(const fs::path& chemin, const std::string& option, const std::string& extension,
                             const std::string& de_quoi) {
    // The comparison ignores case, so "Mesures.XLSX" is accepted for ".xlsx".
    if (minuscules(chemin_vers_utf8(chemin.extension())) != extension) {
        throw ErreurUsage(option + " attend un fichier d'extension " + extension + ".");
    }
    const fs::path dossier = chemin.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent path, which stands for the current folder; without the
    // first test it would be refused. With the error code overload, a folder that cannot be
    // examined counts as missing instead of raising an exception.
    if (!dossier.empty() && !fs::is_directory(dossier, ec)) {
        throw ErreurUsage("Le dossier " + de_quoi + " « " + chemin_affichable(dossier) + " » n'existe pas.");
    }
    // Nothing is opened or created at this stage. The write can still fail after the analysis, and
    // _ecrire_classeur or _ecrire_rapport then reports it.
    if (fs::is_directory(chemin, ec)) {
        throw ErreurUsage(option + " attend un fichier : « " + chemin_affichable(chemin) + " » est un dossier.");
    }
}

}  // namespace

// Reads the arguments in one pass from left to right. Rules that involve several options, or the
// disk, wait until the loop has ended, so the order of the options does not matter to them. Errors
// in a single value are thrown at once.
OptionsAnalyse lire_options(const std::vector<std::string>& arguments) {
    OptionsAnalyse o;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Takes the next argument and moves `i` past it, whatever it looks like: this lets
        // "--centre -5,10" work although the value begins with a dash. `a` still refers to the
        // option itself, so messages keep naming it.
        const auto valeur = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw ErreurUsage("L'option " + a + " attend une valeur.");
            return arguments[++i];
        };
        const auto une_fois = [&](bool deja) {
            if (deja) throw ErreurUsage("L'option " + a + " ne peut être donnée qu'une fois.");
        };
        if (a == "--help" || a == "-h") {
            o.aide = true;
        } else if (a == "--profil") {
            une_fois(o.profil.has_value());
            o.profil = chemin_depuis_utf8(valeur());
        } else if (a == "--parametre") {
            // Repeatable, unlike most options: the pairs are kept in the order given, with no
            // search for duplicates.
            o.parametres.push_back(lire_parametre_option(valeur()));
        } else if (a == "--centre") {
            une_fois(o.centre.has_value());
            o.centre = lire_centre(valeur());
        } else if (a == "--echelle") {
            une_fois(o.echelle.has_value());
            o.echelle = lire_echelle(valeur());
        } else if (a == "--canaux") {
            une_fois(o.canaux.has_value());
            o.canaux = lire_canaux(valeur());
        } else if (a == "--vues") {
            une_fois(o.dossier_vues.has_value());
            o.dossier_vues = chemin_depuis_utf8(valeur());
        } else if (a == "--xlsx") {
            une_fois(o.classeur.has_value());
            o.classeur = chemin_depuis_utf8(valeur());
        } else if (a == "--pdf") {
            une_fois(o.rapport.has_value());
            o.rapport = chemin_depuis_utf8(valeur());
        } else if (a == "--noms" || a == "--pseudonymiser") {
            const bool pseudo = a == "--pseudonymiser";
            // Repeating the same choice is accepted; only two opposite choices are refused.
            if (o.pseudonymiser && *o.pseudonymiser != pseudo) {
                throw ErreurUsage("Les options --noms et --pseudonymiser s'excluent.");
            }
            o.pseudonymiser = pseudo;
        } else if (a == "--threads") {
            // 0 stands for "not given". An explicit 0 is therefore refused below, or it would pass
            // for a missing option.
            une_fois(o.threads != 0);
            o.threads = lire_entier(valeur(), "--threads");
            if (o.threads < 1) throw ErreurUsage("--threads attend un nombre entier d'au moins 1.");
        } else if (a == "--part") {
            une_fois(o.part.has_value());
            o.part = _lire_part(valeur());
        } else if (a == "--fusionner") {
            une_fois(!o.fusion.empty());
            // Takes every path up to the next option: "--fusionner a.jsonl b.jsonl --xlsx r.xlsx"
            // puts two files in `fusion`. A path placed before --fusionner lands in `chemins`, and
            // _verifier_options_fusion then refuses it.
            while (i + 1 < arguments.size() && !_est_option(arguments[i + 1])) {
                o.fusion.push_back(chemin_depuis_utf8(arguments[++i]));
            }
            if (o.fusion.empty()) throw ErreurUsage("--fusionner attend au moins un fichier de lignes JSON.");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw ErreurUsage("Option inconnue : « " + a + " ».");
        } else {
            o.chemins.push_back(chemin_depuis_utf8(a));
        }
    }
    // Help skips the checks below, so "--help" alone does not complain about a missing image. The
    // loop has still read every argument, and an unknown option next to --help remains an error.
    if (o.aide) return o;
    if (!o.fusion.empty()) _verifier_options_fusion(o);
    if (o.chemins.empty() && o.fusion.empty()) throw ErreurUsage("Aucune image, aucun projet ni dossier à analyser.");
    if (o.classeur) _verifier_fichier_ecrit(*o.classeur, "--xlsx", ".xlsx", "du classeur");
    if (o.rapport) _verifier_fichier_ecrit(*o.rapport, "--pdf", ".pdf", "du rapport");
    if (o.dossier_vues) {
        std::error_code ec;
        // A folder that does not exist yet is accepted, because _ecrire_vues creates it. Only an
        // existing path that is something other than a folder is refused.
        if (fs::exists(*o.dossier_vues, ec) && !fs::is_directory(*o.dossier_vues, ec)) {
            throw ErreurUsage("--vues attend un dossier : « " + chemin_affichable(*o.dossier_vues) + " » est un fichier.");
        }
    }
    return o;
}

// The channel range is plain text here, while lire_canaux builds its message from CANAUX_MAX: a
// change to that constant must be carried over by hand. The same goes for the exit codes described
// at the end, which executer_commande and _executer_fusion decide.
std::string texte_aide() {
    return "Usage : dalvexor-analyse [OPTIONS] CHEMIN...\n"
           "        dalvexor-analyse --fusionner FICHIER.jsonl... [--xlsx CLASSEUR.xlsx] [--pdf RAPPORT.pdf]\n"
           "\n"
           "Analyse le marquage d'images, de projets (.abx, .zip) ou des images d'un dossier\n"
           "(non récursif) et écrit une ligne JSON de mesures par image sur la sortie standard.\n"
           "\n"
           "Options :\n"
           "  --profil FICHIER.json      jeu de paramètres (profil) à appliquer\n"
           "  --parametre CLE=VALEUR     fixe un paramètre (répétable), par exemple fils=60\n"
           "  --centre X,Y               centre manuel, en pixels, pour chaque image (ramené dans l'image)\n"
           "  --echelle PX,REEL,UNITE    échelle (par exemple 100,50,µm) : ajoute les valeurs converties ;\n"
           "                             sans elle, chaque image garde la taille de pixel que son fichier\n"
           "                             donne (TIFF, ImageJ, OME, PNG, JPEG), chaque projet son échelle\n"
           "  --canaux B,V[,R]           canal (1 à 4, 0 pour aucun) donnant le bleu (tissu), le vert\n"
           "                             (marquage) et le rouge d'un TIFF à plusieurs canaux ; par défaut\n"
           "                             les couleurs déclarées par le fichier, sinon 1,2,3\n"
           "  --vues DOSSIER             écrit chaque vue en PNG dans DOSSIER/<image>/<vue>.png\n"
           "                             (un dossier par entrée : <image>, <image>_2… si deux noms se rejoignent)\n"
           "  --xlsx FICHIER.xlsx        écrit aussi le classeur de toutes les mesures, avec une\n"
           "                             feuille « Paramètres » (version, date, réglages, SHA-256)\n"
           "  --pdf FICHIER.pdf          écrit aussi le rapport du lot : tableau des mesures, statistiques,\n"
           "                             graphique du % de marquage, réglages et SHA-256 de chaque fichier\n"
           "  --noms                     nomme les images par leur nom de fichier\n"
           "  --pseudonymiser            nomme les images par leur pseudonyme (IMG-XXXXXXXX)\n"
           "  --threads N                nombre de processeurs à utiliser (par défaut : tous)\n"
           "  --part K/N                 n'analyse que la part K (de 0 à N-1) des N parts\n"
           "                             contiguës des entrées ; les sorties des parts 0 à N-1,\n"
           "                             mises bout à bout, sont celles d'une seule exécution\n"
           "  --fusionner FICHIER.jsonl...  écrit le classeur --xlsx et le rapport --pdf à partir\n"
           "                             des lignes JSON d'exécutions précédentes, dans l'ordre,\n"
           "                             sans rien analyser\n"
           "  --help                     affiche cette aide\n"
           "\n"
           "Sans --noms ni --pseudonymiser, la préférence « pseudonymiser les imports » de\n"
           "l'utilisateur s'applique (activée par défaut).\n"
           "\n"
           "Code de sortie : 0 si toutes les images sont analysées, 1 si certaines ont échoué\n"
           "(ou si des vues ou le classeur n'ont pu être écrits), 2 pour une erreur d'usage ou\n"
           "quand aucune image n'est à analyser (rien n'est écrit). Avec --fusionner : 1 aussi\n"
           "quand une ligne est refusée (le classeur n'est alors pas écrit) ou qu'un\n"
           "enregistrement est une erreur d'analyse.\n";
}

// ---------------------------------------------------------------- exécution

namespace {

// What stays the same for the whole run, settled by preparer_contexte before the first entry is
// read. The naming callback of the batch refers to it, so it must live until recueillir_entrees
// returns.
struct Contexte {
    std::optional<ParamsUI> parametres_profil;  // --profil, déjà validé
    std::vector<std::pair<std::string, Valeur>> surcharges;
    std::optional<cv::Point> centre;
    std::optional<Echelle> echelle;
    std::optional<Correspondance> canaux;
    std::optional<fs::path> dossier_vues;
    // True by default, so a context left unfilled masks names rather than showing them.
    bool pseudonymiser = true;
    // Loaded only when names are pseudonymised; left empty otherwise.
    QByteArray sel;
};

// Entrées à analyser ; un dossier sans image le dit dans `remarques`. Rien du
// tout à analyser est une erreur d'usage.
std::vector<EntreeLot> developper_entrees(const std::vector<fs::path>& chemins, std::vector<std::string>& remarques) {
    // Entries follow the order of the arguments, and the images of a folder follow the order of
    // lister_images_dossier. bornes_part cuts by position, so runs that share the work with --part
    // must all see the same list. A file given twice gives two entries.
    std::vector<EntreeLot> entrees;
    for (const fs::path& c : chemins) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) {
            std::vector<fs::path> images;
            // An unreadable folder stops the command as a usage error, before anything has been
            // analysed.
            try {
                images = lister_images_dossier(c);
            } catch (const fs::filesystem_error&) {
                throw ErreurUsage("Le dossier « " + chemin_affichable(c) + " » ne peut pas être lu.");
            }
            if (images.empty()) remarques.push_back("le dossier « " + chemin_affichable(c) + " » ne contient aucune image.");
            for (const fs::path& image : images) entrees.push_back({image, GenreEntree::Image});
        } else {
            // A path that is not a folder becomes an entry as it stands, even when nothing exists
            // there.
            entrees.push_back({c, genre_entree(c)});
        }
    }
    // An empty folder among other inputs only adds a remark; the error comes when all of them
    // together give nothing.
    if (entrees.empty()) throw ErreurUsage("Aucune image à analyser dans les dossiers donnés.");
    return entrees;
}

// Un nom montré (sortie standard, sortie d'erreur, classeur) : UTF-8 valide, sans
// caractère de commande qui agirait sur un terminal.
bool _caractere_montrable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// A real name comes from outside and may hold control characters, so it is cleaned before being
// shown. A pseudonym is returned as it is.
std::string nommer(const Contexte& ctx, const std::string& nom) {
    const std::string montre = nom_montre(QString::fromStdString(nom), ctx.sel, ctx.pseudonymiser).toStdString();
    return ctx.pseudonymiser ? montre : nettoyer_utf8(montre, _caractere_montrable);
}

void ecrire_octets(const fs::path& chemin, const std::vector<unsigned char>& octets) {
    // A file stream does not say why opening failed. errno is cleared first so that a value left
    // by an earlier call is not taken for the cause; if it is still 0 afterwards, EIO is reported
    // instead.
    errno = 0;
    std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
    if (!flux) {
        const std::error_code code(errno != 0 ? errno : EIO, std::generic_category());
        throw fs::filesystem_error("Écriture impossible", chemin, code);
    }
    flux.write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
    // The flush brings a write failure, such as a full disk, out here. Left to the destructor, the
    // same failure would go unnoticed and the view would count as written.
    if (!flux.flush()) {
        throw fs::filesystem_error("Écriture impossible", chemin, std::make_error_code(std::errc::io_error));
    }
}

// Nom du dossier des vues d'une image : son nom sans extension, réduit à un seul
// composant sûr (le nom d'un projet vient du fichier, donc de n'importe qui).
std::string _dossier_vues(const std::string& nom) {
    // Only the last extension is removed: "coupe.01.tif" gives "coupe.01". A name whose only dot
    // comes first, such as ".tif", is kept whole, since cutting it would leave nothing.
    const std::size_t point = nom.rfind('.');
    return nettoyer_nom_vue(point == std::string::npos || point == 0 ? nom : nom.substr(0, point));
}

// Réserve un dossier propre à une entrée : « a », puis « a_2 », « a_3 »… Les noms
// sont comparés sans la casse, comme sur les systèmes de fichiers de Windows et macOS.
std::string _reserver_dossier(std::set<std::string>& pris, const std::string& base) {
    // The folded form is only used to compare; the folder returned keeps the case of its name.
    const auto cle = [](const std::string& nom) { return QString::fromStdString(nom).toCaseFolded().toStdString(); };
    std::string nom = base;
    // insert both tests and reserves, so a name is taken as soon as the loop stops. With "A" and
    // "a_2" already reserved, "a" meets "A", then "a_2", and becomes "a_3".
    for (int n = 2; !pris.insert(cle(nom)).second; ++n) nom = base + "_" + std::to_string(n);
    return nom;
}

// Écrit les vues dans racine/dossier/ ; renvoie le message d'échec pour l'utilisateur, vide si tout est écrit.
std::string _ecrire_vues(const fs::path& racine, const std::string& dossier, const std::vector<VuePng>& vues) {
    const fs::path destination = racine / chemin_depuis_utf8(dossier);
    // Follows the path being handled, so the message names the folder when its creation fails and
    // the exact view when a write fails.
    fs::path en_cours = destination;
    try {
        fs::create_directories(destination);
        for (const VuePng& vue : vues) {
            en_cours = destination / chemin_depuis_utf8(vue.fichier);
            ecrire_octets(en_cours, vue.octets);
        }
    } catch (const std::exception& e) {
        // The first failure ends the writing; views already on disk stay there. Every standard
        // exception becomes text here, so a failure on the views does not stop the batch.
        return message_fichier(e, chemin_affichable(en_cours));
    }
    return {};
}

// Enregistrement tel qu'il est écrit : textes en UTF-8 valide, nombre non fini en null.
Valeur _enregistrement_sur(const Valeur& v) {
    // Rebuilds the value recursively through lists and objects. Kinds that hold neither text, a
    // real number nor children are copied unchanged.
    switch (v.genre()) {
        // JSON can write neither NaN nor infinity.
        case Valeur::Genre::Reel: return std::isfinite(v.reel()) ? v : Valeur();
        case Valeur::Genre::Texte: return Valeur(nettoyer_utf8(v.texte()));
        case Valeur::Genre::Liste: {
            Valeur::Liste liste;
            for (const Valeur& e : v.liste()) liste.push_back(_enregistrement_sur(e));
            return Valeur(std::move(liste));
        }
        case Valeur::Genre::Objet: {
            Valeur objet = Valeur::objet_vide();
            for (const Membre& m : v.objet()) objet.definir(nettoyer_utf8(m.cle), _enregistrement_sur(m.valeur));
            return objet;
        }
        default: return v;
    }
}

// Une ligne sur la sortie d'erreur, préfixée du nom de la commande, toujours en UTF-8 valide.
void _signaler(std::ostream& erreurs, const std::string& texte) {
    // Cleaned here because the text may quote a path or an error message whose bytes are not valid
    // UTF-8.
    erreurs << "dalvexor-analyse : " << nettoyer_utf8(texte) << '\n' << std::flush;
}

void afficher_progression(std::ostream& erreurs, bool terminal, std::size_t fait, std::size_t total,
                          const std::string& nom) {
    // Away from a terminal each entry gets its own line, with its name, which suits a log. On a
    // terminal a single bar is redrawn in place with "\r", without the name.
    if (!terminal) {
        erreurs << '[' << fait << '/' << total << "] " << nom << '\n' << std::flush;
        return;
    }
    constexpr std::size_t LARGEUR = 30;
    // Integer division rounds down: 5 entries out of 12 give 30 * 5 / 12 = 12 marks and 18 dots,
    // and the bar is full only at the end. `fait` must not exceed `total`, or the unsigned
    // subtraction below would wrap around. A total of 0 gives a full bar instead of a division by
    // zero.
    const std::size_t plein = total == 0 ? LARGEUR : LARGEUR * fait / total;
    // The line ends only with the last entry, so the next message does not overwrite the full bar.
    erreurs << "\r[" << std::string(plein, '#') << std::string(LARGEUR - plein, '.') << "] " << fait << '/'
            << total << (fait == total ? "\n" : "") << std::flush;
}

Contexte preparer_contexte(const OptionsAnalyse& o) {
    Contexte ctx;
    if (o.profil) {
        try {
            ctx.parametres_profil = charger_profil(*o.profil);
        } catch (const ProjetInvalideError& e) {
            // A refused profile is a usage error: the command stops before any entry is analysed.
            // The message gives the file name without its folder.
            throw ErreurUsage("Profil refusé (" + chemin_affichable(o.profil->filename()) + ") : " + e.message());
        }
    }
    ctx.surcharges = o.parametres;
    ctx.centre = o.centre;
    ctx.echelle = o.echelle;
    ctx.canaux = o.canaux;
    ctx.dossier_vues = o.dossier_vues;
    // An explicit --noms or --pseudonymiser wins; the user's settings are opened only when neither
    // was given.
    if (o.pseudonymiser) {
        ctx.pseudonymiser = *o.pseudonymiser;
    } else {
        const std::unique_ptr<QSettings> reglages = creer_reglages();
        ctx.pseudonymiser = Preferences(*reglages).pseudonymiser_imports();
    }
    // Runs that show real names do not load the salt.
    if (ctx.pseudonymiser) ctx.sel = charger_sel(fichier_sel());
    return ctx;
}

// Ne garde que la part demandée des entrées et l'annonce sur la sortie d'erreur.
std::vector<EntreeLot> _garder_part(std::vector<EntreeLot> entrees, const PartEntrees& part, std::ostream& erreurs) {
    const auto [debut, fin] = bornes_part(entrees.size(), part);
    erreurs << "dalvexor-analyse : part " << part.indice << '/' << part.nombre << " : ";
    // An empty part is not an error: with more parts than entries, some receive nothing. That run
    // writes no line, and the outputs placed end to end remain complete.
    if (debut == fin) {
        erreurs << "aucune des " << entrees.size() << " entrée(s).\n";
    } else {
        // `debut` counts from 0 and `fin` is excluded, while the message counts from 1 and
        // includes both ends: the bounds 3 and 6 are shown as entries 4 to 6.
        erreurs << "entrées " << debut + 1 << " à " << fin << " sur " << entrees.size() << ".\n";
    }
    erreurs << std::flush;
    const auto premiere = entrees.begin() + static_cast<std::ptrdiff_t>(debut);
    // The kept entries are moved out of the local copy; the others disappear with it.
    return {std::make_move_iterator(premiere), std::make_move_iterator(premiere + static_cast<std::ptrdiff_t>(fin - debut))};
}

// Écrit le classeur ; false (et un message) si le fichier n'a pas pu l'être.
// Avec une provenance, le classeur porte aussi sa feuille « Paramètres ».
bool _ecrire_classeur(const fs::path& chemin, const std::vector<Valeur>& enregistrements, std::ostream& erreurs,
                      const Provenance* provenance = nullptr) {
    // Only a filesystem error becomes a message and false; any other exception goes on to the
    // caller.
    try {
        if (provenance != nullptr) ecrire_classeur(chemin, enregistrements, *provenance);
        else ecrire_classeur(chemin, enregistrements);
        return true;
    } catch (const fs::filesystem_error& e) {
        _signaler(erreurs, "classeur non écrit : " + message_fichier(e, chemin_affichable(chemin)));
        return false;
    }
}

// Écrit le rapport du lot ; false (et un message) si le fichier n'a pas pu l'être.
// Sans provenance (lignes réunies), le rapport le dit à la place des réglages.
bool _ecrire_rapport(const fs::path& chemin, const std::vector<Valeur>& enregistrements, std::ostream& erreurs,
                     const Provenance* provenance = nullptr) {
    DonneesRapportLot donnees;
    // With a provenance, the date is the one taken before the analysis, so the report agrees with
    // the workbook. Without it, the only date available is that of the merge.
    donnees.date = provenance != nullptr ? provenance->date_analyse : QDateTime::currentDateTime();
    donnees.version_app = VERSION_APP;
    donnees.lignes = enregistrements;
    if (provenance != nullptr) donnees.provenance = *provenance;
    try {
        generer_rapport_lot_pdf(chemin, donnees);
        return true;
    } catch (const ErreurRapport& e) {
        _signaler(erreurs, "rapport non écrit : " + e.message());
    } catch (const fs::filesystem_error& e) {
        _signaler(erreurs, "rapport non écrit : " + message_fichier(e, chemin_affichable(chemin)));
    }
    return false;
}

// Réunit les lignes des fichiers en un classeur, sans rien analyser. Le
// classeur n'est écrit que si toutes les lignes sont acceptées.
int _executer_fusion(const OptionsAnalyse& o, std::ostream& erreurs) {
    // Every line is read and accepted before the first write, so a refused line leaves an existing
    // workbook or report untouched.
    std::vector<Valeur> enregistrements;
    try {
        enregistrements = lire_lignes_json(o.fusion);
    } catch (const ErreurFusion& e) {
        erreurs << "dalvexor-analyse : " << e.message() << " Classeur non écrit.\n";
        return SORTIE_ECHECS;
    }
    // The workbook comes first. If it fails, the report is not attempted; if the report fails, the
    // workbook already written stays in place.
    if (o.classeur && !_ecrire_classeur(*o.classeur, enregistrements, erreurs)) return SORTIE_ECHECS;
    if (o.rapport && !_ecrire_rapport(*o.rapport, enregistrements, erreurs)) return SORTIE_ECHECS;
    // A record counts as failed when it has an "Erreur" key, whatever its value. Failures of the
    // earlier runs thus reach the exit code of the merge, even though the files asked for have
    // been written.
    const auto en_erreur = std::count_if(enregistrements.begin(), enregistrements.end(),
                                         [](const Valeur& e) { return e.trouver("Erreur") != nullptr; });
    std::string ecrits;
    // Pointers avoid copying the two options. At least one of them is set, since
    // _verifier_options_fusion refuses a merge with nothing to write, so `ecrits` is not empty
    // after the loop.
    for (const std::optional<fs::path>* f : {&o.classeur, &o.rapport}) {
        if (!*f) continue;
        if (!ecrits.empty()) ecrits += " et ";
        ecrits += "« " + chemin_vers_utf8((*f)->filename()) + " »";
    }
    erreurs << "dalvexor-analyse : " << enregistrements.size() << " ligne(s) réunie(s) dans " << ecrits;
    if (en_erreur > 0) erreurs << ", dont " << en_erreur << " en erreur";
    erreurs << ".\n";
    return en_erreur > 0 ? SORTIE_ECHECS : SORTIE_SUCCES;
}

}  // namespace

// Returns positions counted from 0, with the end excluded. The parts follow each other without gap
// or overlap, and their sizes differ by one at most. It needs N of at least 1 and K from 0 to N-1,
// which _lire_part ensures. For 10 entries in 4 parts, base is 2 and reste is 2: the parts are
// [0,3), [3,6), [6,8) and [8,10).
std::pair<std::size_t, std::size_t> bornes_part(std::size_t total, const PartEntrees& part) {
    const auto nombre = static_cast<std::size_t>(part.nombre);
    const auto indice = static_cast<std::size_t>(part.indice);
    const std::size_t base = total / nombre;
    const std::size_t reste = total % nombre;
    // The first `reste` parts take one extra entry each; the min counts how many of them come
    // before this part. For part 2 of the example above: 2 * 2 + min(2, 2) = 6.
    const std::size_t debut = indice * base + std::min(indice, reste);
    return {debut, debut + base + (indice < reste ? 1 : 0)};
}

namespace {

// Une ligne raisonnable d'enregistrement tient en quelques kilo-octets ; au-delà
// d'un mébioctet, le fichier n'est pas un fichier de lignes de mesures.
constexpr std::size_t TAILLE_MAX_LIGNE_OCTETS = std::size_t{1} << 20;

// Fin means that nothing was left to read. A last line without a line break is still a Ligne.
enum class LectureLigne { Ligne, Fin, TropLongue };

// Lit une ligne sans son « \n », sans jamais garder plus de TAILLE_MAX_LIGNE_OCTETS.
LectureLigne _lire_ligne(std::streambuf& tampon, std::string& ligne) {
    ligne.clear();
    // `c` is an int so that the end-of-file value stays distinct from every byte, 0xFF included.
    for (int c = tampon.sbumpc();; c = tampon.sbumpc()) {
        if (c == std::char_traits<char>::eof()) return ligne.empty() ? LectureLigne::Fin : LectureLigne::Ligne;
        if (c == '\n') return LectureLigne::Ligne;
        // Tested after the line break, so a line of exactly the maximum size passes and only one
        // byte more is refused. A file with no line break at all is given up at that point instead
        // of filling the memory.
        if (ligne.size() == TAILLE_MAX_LIGNE_OCTETS) return LectureLigne::TropLongue;
        ligne.push_back(static_cast<char>(c));
    }
}

// An empty line counts as blank too, and "\r" is included so that the empty lines of a file with
// Windows line ends are skipped.
bool _est_blanche(const std::string& ligne) {
    return std::all_of(ligne.begin(), ligne.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Text that is not JSON and JSON that is not an object, such as [1,2], give the same empty result.
// The caller knows the file and the line number, so it writes the message.
std::optional<Valeur> _lire_enregistrement(const std::string& ligne) {
    try {
        Valeur v = lire_json(ligne);
        if (v.est_objet()) return v;
    } catch (const ErreurJson&) {
    }
    return std::nullopt;
}

}  // namespace

// All or nothing: the first refused line throws, and the records read so far are lost. Records
// keep the order of the files, then of the lines, so the outputs of parts 0 to N-1 given in that
// order rebuild the sequence of a single run. An empty file adds nothing.
std::vector<Valeur> lire_lignes_json(const std::vector<fs::path>& fichiers) {
    std::vector<Valeur> enregistrements;
    std::string ligne;
    for (const fs::path& fichier : fichiers) {
        const std::string nom = chemin_vers_utf8(fichier);
        std::error_code ec;
        std::ifstream flux(fichier, std::ios::binary);
        // The folder test is needed because on some systems a folder opens as a stream without
        // error.
        if (fs::is_directory(fichier, ec) || !flux) throw ErreurFusion("« " + nom + " » ne peut pas être lu.");
        // Blank lines are skipped below but still counted, so the position in a message matches
        // the line number shown by a text editor.
        for (std::size_t numero = 1;; ++numero) {
            const LectureLigne lecture = _lire_ligne(*flux.rdbuf(), ligne);
            if (lecture == LectureLigne::Fin) break;
            const std::string position = nom + ":" + std::to_string(numero);
            if (lecture == LectureLigne::TropLongue) {
                throw ErreurFusion(position + " : ligne refusée, elle dépasse " +
                                   std::to_string(TAILLE_MAX_LIGNE_OCTETS) + " octets.");
            }
            if (_est_blanche(ligne)) continue;
            std::optional<Valeur> enregistrement = _lire_enregistrement(ligne);
            if (!enregistrement) {
                throw ErreurFusion(position +
                                   " : ligne refusée, ce n'est pas un enregistrement (un objet JSON sur une ligne).");
            }
            enregistrements.push_back(std::move(*enregistrement));
        }
        if (flux.bad()) throw ErreurFusion("« " + nom + " » n'a pas pu être lu jusqu'au bout.");
    }
    return enregistrements;
}

int lancer_commande(const std::vector<std::string>& arguments, std::ostream& sortie, std::ostream& erreurs,
                    bool progression_terminal) {
    OptionsAnalyse options;
    try {
        options = lire_options(arguments);
    } catch (const ErreurUsage& e) {
        // The message can quote an argument back, and on some systems an argument is made of
        // arbitrary bytes, hence the cleaning.
        erreurs << "dalvexor-analyse : " << nettoyer_utf8(e.message()) << "\n(dalvexor-analyse --help pour l'aide)\n";
        return SORTIE_USAGE;
    }
    return executer_commande(options, sortie, erreurs, progression_terminal);
}

// Expects options already checked by lire_options. Help and merging return early; otherwise the
// context and the entries are prepared first, so a usage error leaves the standard output empty.
// The exit code is decided at the end, from the failures noted along the way.
int executer_commande(const OptionsAnalyse& o, std::ostream& sortie, std::ostream& erreurs,
                      bool progression_terminal) {
    if (o.aide) {
        sortie << texte_aide();
        return SORTIE_SUCCES;
    }
    // Merging comes before the context is prepared: it needs neither the preferences, nor a
    // profile, nor the salt.
    if (!o.fusion.empty()) return _executer_fusion(o, erreurs);
    Contexte ctx;
    std::vector<EntreeLot> entrees;
    std::vector<std::string> remarques;
    try {
        ctx = preparer_contexte(o);
        entrees = developper_entrees(o.chemins, remarques);
        if (o.part) entrees = _garder_part(std::move(entrees), *o.part, erreurs);
    } catch (const ErreurUsage& e) {
        // The remarks are shown before the error as well: a folder without images is what explains
        // that nothing is left to analyse. They are declared outside the try so that they survive
        // the exception.
        for (const std::string& r : remarques) _signaler(erreurs, r);
        _signaler(erreurs, e.message());
        return SORTIE_USAGE;
    }
    for (const std::string& r : remarques) _signaler(erreurs, r);

    std::vector<Valeur> enregistrements;
    bool echecs = false;
    // Accents and units such as µm are written directly in UTF-8 rather than as escapes. The texts
    // must then be valid UTF-8, which _enregistrement_sur sees to.
    const FormatJson format_ligne = [] {
        FormatJson f;
        f.ascii_seulement = false;
        return f;
    }();
    // Counted after the part has been selected, so the progress of a partial run goes up to its
    // own number of entries.
    const std::size_t total = entrees.size();
    // Lives as long as the batch, so that two entries with the same name, even far apart, get
    // separate folders.
    std::set<std::string> dossiers_vues;
    // The date is taken before the first entry; the sources are added one by one as results
    // arrive.
    Provenance provenance{VERSION_APP, QDateTime::currentDateTime(), {}};
    ContexteLot lot;
    lot.parametres = ctx.parametres_profil;
    lot.surcharges = ctx.surcharges;
    lot.centre = ctx.centre;
    lot.echelle = ctx.echelle;
    lot.canaux = ctx.canaux;
    // Keeps a reference to `ctx`, which outlives the call below.
    lot.nommer = [&ctx](const std::string& nom) { return nommer(ctx, nom); };
    lot.masquer_noms = ctx.pseudonymiser;
    // Views are encoded only when a folder was given to receive them.
    lot.encoder_vues = ctx.dossier_vues.has_value();
    try {
        // The callback changes `echecs`, `provenance` and the records without a lock, and writes
        // to both streams: it must be called for one result at a time. It takes each result by
        // value, so it can move the record and the source out instead of copying them.
        recueillir_entrees(
            entrees, lot,
            [&](IssueEntree issue) {
                const ResultatLot& r = issue.resultat;
                const bool erreur = !r.erreur.empty();
                // Once set, it stays set: one failed entry is enough to change the exit code,
                // while the following entries are still handled.
                echecs = echecs || erreur;
                Valeur enregistrement = _enregistrement_sur(enregistrement_lot(r));
                // Les mesures d'abord : ce qui arrive ensuite aux vues ne les efface pas.
                sortie << ecrire_json(enregistrement, format_ligne) << '\n' << std::flush;
                for (const std::string& a : issue.avertissements) _signaler(erreurs, a);
                const Valeur* nom = enregistrement.trouver(MESURE_FICHIER);
                // The name is taken from the record just written, so messages, progress and
                // provenance match the JSON line. It is a copy, because the record is moved away
                // at the end.
                const std::string nom_montre = nom ? nom->texte() : "";
                if (ctx.dossier_vues && !erreur) {
                    std::string echec_vues = issue.erreur_vues;
                    // When the views already carry an error, no folder is reserved or created for
                    // them, and that error is the one reported.
                    if (echec_vues.empty()) {
                        echec_vues = _ecrire_vues(*ctx.dossier_vues,
                                                  _reserver_dossier(dossiers_vues, _dossier_vues(r.nom)), issue.vues);
                    }
                    if (!echec_vues.empty()) {
                        _signaler(erreurs, "vues de « " + nom_montre + " » non écrites : " + echec_vues);
                        // The measurements are already written and stay valid, but the exit code
                        // must tell that the views are incomplete.
                        echecs = true;
                    }
                }
                // Replaces the name held by the source with the shown one before it is stored, so
                // the workbook and the report name the file as the JSON line does.
                issue.source.nom = nom_montre;
                provenance.sources.push_back(std::move(issue.source));
                // Comes before the push_back, hence the + 1 to count the current entry.
                afficher_progression(erreurs, progression_terminal, enregistrements.size() + 1, total, nom_montre);
                enregistrements.push_back(std::move(enregistrement));
            },
            {}, o.threads);
    } catch (const std::exception& e) {
        // Erreur qu'aucune entrée n'absorbe : le lot s'arrête, le classeur n'est pas écrit.
        _signaler(erreurs, "analyse interrompue (" + genre_erreur(e) + ": " + e.what() + ").");
        // The JSON lines written before the interruption remain on the standard output, since each
        // one was flushed in turn.
        return SORTIE_ECHECS;
    }

    // Reached even when some entries failed: their error records are part of the workbook and the
    // report. As with merging, a workbook that cannot be written stops the command before the
    // report.
    if (o.classeur && !_ecrire_classeur(*o.classeur, enregistrements, erreurs, &provenance)) return SORTIE_ECHECS;
    if (o.rapport && !_ecrire_rapport(*o.rapport, enregistrements, erreurs, &provenance)) return SORTIE_ECHECS;
    return echecs ? SORTIE_ECHECS : SORTIE_SUCCES;
}

}  // namespace dalvexor
