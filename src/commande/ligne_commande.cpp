#include "commande/ligne_commande.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>

#include <QSettings>
#include <QString>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "moteur/analyse.h"
#include "base/chemin_utf8.h"
#include "support/chemins.h"
#include "documents/classeur.h"
#include "support/confidentialite.h"
#include "moteur/images.h"
#include "base/journal.h"
#include "moteur/mesures.h"
#include "moteur/parametres.h"
#include "documents/preferences.h"
#include "documents/projet.h"
#include "moteur/ressources.h"
#include "moteur/worker.h"

namespace dalvexor {

namespace fs = std::filesystem;

ErreurUsage::ErreurUsage(const std::string& message) : ErreurDalvexor("ErreurUsage", message) {}

// ---------------------------------------------------------------- options

namespace {

std::string minuscules(std::string texte) {
    std::transform(texte.begin(), texte.end(), texte.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texte;
}

std::vector<std::string> decouper(const std::string& texte, char separateur) {
    std::vector<std::string> morceaux;
    std::size_t debut = 0;
    while (true) {
        const std::size_t pos = texte.find(separateur, debut);
        morceaux.push_back(texte.substr(debut, pos - debut));
        if (pos == std::string::npos) return morceaux;
        debut = pos + 1;
    }
}

int lire_entier(const std::string& texte, const std::string& option) {
    int valeur = 0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (texte.empty() || ec != std::errc() || fin != texte.data() + texte.size()) {
        throw ErreurUsage("Valeur invalide pour " + option + " : « " + texte + " » n'est pas un nombre entier.");
    }
    return valeur;
}

double lire_reel(const std::string& texte, const std::string& option) {
    double valeur = 0.0;
    const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (texte.empty() || ec != std::errc() || fin != texte.data() + texte.size() || !std::isfinite(valeur) ||
        valeur <= 0) {
        throw ErreurUsage("Valeur invalide pour " + option + " : « " + texte + " » n'est pas un nombre positif.");
    }
    return valeur;
}

cv::Point lire_centre(const std::string& texte) {
    const std::vector<std::string> xy = decouper(texte, ',');
    if (xy.size() != 2) throw ErreurUsage("--centre attend X,Y (deux nombres entiers de pixels).");
    return {lire_entier(xy[0], "--centre"), lire_entier(xy[1], "--centre")};
}

Echelle lire_echelle(const std::string& texte) {
    const std::vector<std::string> morceaux = decouper(texte, ',');
    if (morceaux.size() != 3) throw ErreurUsage("--echelle attend PX,REEL,UNITE (par exemple 100,50,µm).");
    Echelle e{lire_reel(morceaux[0], "--echelle"), lire_reel(morceaux[1], "--echelle"), morceaux[2]};
    const qsizetype longueur = QString::fromStdString(e.unite).size();
    if (longueur < 1 || longueur > 8) throw ErreurUsage("--echelle : l'unité doit compter de 1 à 8 caractères.");
    return e;
}

std::pair<std::string, Valeur> lire_parametre_option(const std::string& texte) {
    const std::size_t egal = texte.find('=');
    if (egal == std::string::npos) throw ErreurUsage("--parametre attend CLE=VALEUR (par exemple fils=60).");
    const std::string cle = texte.substr(0, egal);
    if (!est_cle_parametre(cle)) throw ErreurUsage("Paramètre inconnu : « " + cle + " ».");
    try {
        return {cle, lire_json(texte.substr(egal + 1))};
    } catch (const ErreurJson&) {
        throw ErreurUsage("Valeur illisible pour le paramètre « " + cle + " » : « " + texte.substr(egal + 1) +
                          " » (attendu : un nombre ou true/false).");
    }
}

}  // namespace

OptionsAnalyse lire_options(const std::vector<std::string>& arguments) {
    OptionsAnalyse o;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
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
            o.parametres.push_back(lire_parametre_option(valeur()));
        } else if (a == "--centre") {
            une_fois(o.centre.has_value());
            o.centre = lire_centre(valeur());
        } else if (a == "--echelle") {
            une_fois(o.echelle.has_value());
            o.echelle = lire_echelle(valeur());
        } else if (a == "--vues") {
            une_fois(o.dossier_vues.has_value());
            o.dossier_vues = chemin_depuis_utf8(valeur());
        } else if (a == "--xlsx") {
            une_fois(o.classeur.has_value());
            o.classeur = chemin_depuis_utf8(valeur());
        } else if (a == "--noms" || a == "--pseudonymiser") {
            const bool pseudo = a == "--pseudonymiser";
            if (o.pseudonymiser && *o.pseudonymiser != pseudo) {
                throw ErreurUsage("Les options --noms et --pseudonymiser s'excluent.");
            }
            o.pseudonymiser = pseudo;
        } else if (a == "--threads") {
            une_fois(o.threads != 0);
            o.threads = lire_entier(valeur(), "--threads");
            if (o.threads < 1) throw ErreurUsage("--threads attend un nombre entier d'au moins 1.");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw ErreurUsage("Option inconnue : « " + a + " ».");
        } else {
            o.chemins.push_back(chemin_depuis_utf8(a));
        }
    }
    if (o.aide) return o;
    if (o.chemins.empty()) throw ErreurUsage("Aucune image, aucun projet ni dossier à analyser.");
    if (o.classeur) {
        if (minuscules(chemin_vers_utf8(o.classeur->extension())) != ".xlsx") {
            throw ErreurUsage("--xlsx attend un fichier d'extension .xlsx.");
        }
        const fs::path dossier = o.classeur->parent_path();
        std::error_code ec;
        if (!dossier.empty() && !fs::is_directory(dossier, ec)) {
            throw ErreurUsage("Le dossier du classeur « " + chemin_vers_utf8(dossier) + " » n'existe pas.");
        }
    }
    if (o.dossier_vues) {
        std::error_code ec;
        if (fs::exists(*o.dossier_vues, ec) && !fs::is_directory(*o.dossier_vues, ec)) {
            throw ErreurUsage("--vues attend un dossier : « " + chemin_vers_utf8(*o.dossier_vues) + " » est un fichier.");
        }
    }
    return o;
}

std::string texte_aide() {
    return "Usage : dalvexor-analyse [OPTIONS] CHEMIN...\n"
           "\n"
           "Analyse le marquage d'images, de projets (.abx, .zip) ou des images d'un dossier\n"
           "(non récursif) et écrit une ligne JSON de mesures par image sur la sortie standard.\n"
           "\n"
           "Options :\n"
           "  --profil FICHIER.json      jeu de paramètres (profil) à appliquer\n"
           "  --parametre CLE=VALEUR     fixe un paramètre (répétable), par exemple fils=60\n"
           "  --centre X,Y               centre manuel, en pixels, pour chaque image\n"
           "  --echelle PX,REEL,UNITE    échelle (par exemple 100,50,µm) : ajoute les valeurs converties\n"
           "  --vues DOSSIER             écrit chaque vue en PNG dans DOSSIER/<image>/<vue>.png\n"
           "  --xlsx FICHIER.xlsx        écrit aussi le classeur de toutes les mesures\n"
           "  --noms                     nomme les images par leur nom de fichier\n"
           "  --pseudonymiser            nomme les images par leur pseudonyme (IMG-XXXXXXXX)\n"
           "  --threads N                nombre de processeurs à utiliser (par défaut : tous)\n"
           "  --help                     affiche cette aide\n"
           "\n"
           "Sans --noms ni --pseudonymiser, la préférence « pseudonymiser les imports » de\n"
           "l'utilisateur s'applique (activée par défaut).\n"
           "\n"
           "Code de sortie : 0 si toutes les images sont analysées, 1 si certaines ont échoué,\n"
           "2 pour une erreur d'usage (rien n'est écrit).\n";
}

// ---------------------------------------------------------------- exécution

namespace {

enum class GenreEntree { Image, Projet };

struct Entree {
    fs::path chemin;
    GenreEntree genre = GenreEntree::Image;
};

struct Contexte {
    std::optional<ParamsUI> parametres_profil;  // --profil, déjà validé
    std::vector<std::pair<std::string, Valeur>> surcharges;
    std::optional<cv::Point> centre;
    std::optional<Echelle> echelle;
    std::optional<fs::path> dossier_vues;
    bool pseudonymiser = true;
    QByteArray sel;
};

bool est_projet(const fs::path& chemin) {
    const std::string ext = minuscules(chemin_vers_utf8(chemin.extension()));
    return ext == ".abx" || ext == ".zip";
}

std::vector<Entree> developper_entrees(const std::vector<fs::path>& chemins) {
    std::vector<Entree> entrees;
    for (const fs::path& c : chemins) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) {
            try {
                for (const fs::path& image : lister_images_dossier(c)) entrees.push_back({image, GenreEntree::Image});
            } catch (const fs::filesystem_error&) {
                throw ErreurUsage("Le dossier « " + chemin_vers_utf8(c) + " » ne peut pas être lu.");
            }
        } else {
            entrees.push_back({c, est_projet(c) ? GenreEntree::Projet : GenreEntree::Image});
        }
    }
    return entrees;
}

ParamsUI appliquer_surcharges(const ParamsUI& base, const std::vector<std::pair<std::string, Valeur>>& surcharges) {
    Valeur brut = parametres_vers_valeur(base);
    for (const auto& [cle, valeur] : surcharges) brut.definir(cle, valeur);
    return valider_parametres(brut);
}

std::string nommer(const Contexte& ctx, const std::string& nom) {
    if (!ctx.pseudonymiser) {
        const std::size_t pos = nom.find_last_of("\\/");
        return pos == std::string::npos ? nom : nom.substr(pos + 1);
    }
    return pseudonymiser_nom(QString::fromStdString(nom), ctx.sel).toStdString();
}

void ecrire_octets(const fs::path& chemin, const std::vector<unsigned char>& octets) {
    std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
    flux.write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
    if (!flux.flush()) {
        throw fs::filesystem_error("Écriture impossible", chemin, std::make_error_code(std::errc::io_error));
    }
}

// Vues en PNG dans dossier/<nom sans extension>/<vue nettoyée>.png, couleurs telles qu'affichées.
void ecrire_vues(const fs::path& dossier, const std::string& nom, const JeuVues& vues) {
    const fs::path destination = dossier / chemin_depuis_utf8(chemin_vers_utf8(chemin_depuis_utf8(nom).stem()));
    fs::create_directories(destination);
    for (const Vue& vue : vues) {
        cv::Mat a_ecrire = vue.image;
        if (vue.image.channels() == 3) cv::cvtColor(vue.image, a_ecrire, cv::COLOR_RGB2BGR);
        std::vector<unsigned char> png;
        if (!cv::imencode(".png", a_ecrire, png)) throw ErreurUsage("Encodage PNG impossible : " + vue.nom);
        ecrire_octets(destination / chemin_depuis_utf8(nettoyer_nom_vue(vue.nom) + ".png"), png);
    }
}

// Un message d'erreur cite le fichier par son nom : sous pseudonyme, il le cite
// par son pseudonyme, pour que le nom réel ne sorte pas par ce chemin.
std::string masquer_nom(std::string message, const std::string& nom_reel, const std::string& nom) {
    if (nom_reel.empty() || nom_reel == nom) return message;
    for (std::size_t pos = message.find(nom_reel); pos != std::string::npos; pos = message.find(nom_reel, pos + nom.size())) {
        message.replace(pos, nom_reel.size(), nom);
    }
    return message;
}

Valeur enregistrement_erreur(const std::string& nom, const std::string& message) {
    Valeur v = Valeur::objet_vide();
    v.definir("Fichier", nom);
    v.definir("Erreur", message);
    return v;
}

// Une entrée du lot, sur un thread du pool : son résultat, ou le texte de son
// échec (un refus de l'image ou du projet, une erreur d'analyse absorbée par le lot).
ResultatLot analyser_entree(const Contexte& ctx, const Entree& entree, int index, int threads) {
    std::string nom = nommer(ctx, chemin_vers_utf8(entree.chemin));
    const std::string nom_reel = chemin_vers_utf8(entree.chemin.filename());
    const auto echec = [&](const std::string& message) {
        return ResultatLot{index, nom, Valeur::objet_vide(),
                           ctx.pseudonymiser ? masquer_nom(message, nom_reel, nom) : message};
    };
    try {
        cv::setNumThreads(threads);
        cv::Mat image;
        cv::Mat masque;
        ParamsUI parametres = ctx.parametres_profil.value_or(PARAMS_DEFAUT);
        std::optional<cv::Point> centre = ctx.centre;
        std::optional<Echelle> echelle = ctx.echelle;
        if (entree.genre == GenreEntree::Projet) {
            Projet projet = charger_projet(entree.chemin);
            image = projet.image;
            masque = projet.masque;
            if (!ctx.parametres_profil) parametres = projet.parametres;
            if (!centre) centre = projet.centre_manuel;
            if (!echelle) echelle = projet.echelle;
            nom = nommer(ctx, projet.nom_image_origine);
        } else {
            image = charger_image(entree.chemin).image;
            masque = cv::Mat(image.size(), CV_8U, cv::Scalar(255));
        }
        const Params p = construire_parametres_analyse(appliquer_surcharges(parametres, ctx.surcharges), 0);
        Cache cache;
        ResultatAnalyse r = executer_analyse(image, masque, p, std::nullopt, cache, centre, nom);
        if (ctx.dossier_vues) ecrire_vues(*ctx.dossier_vues, nom, r.vues);
        if (!echelle) return {index, nom, std::move(r.mesures), {}};
        const double ratio = calculer_ratio(echelle->px_ref, echelle->reelle_ref, echelle->unite);
        return {index, nom,
                construire_ligne_export(r.mesures, echelle->px_ref, echelle->reelle_ref, echelle->unite, ratio), {}};
    } catch (const ProjetInvalideError& e) {
        return echec(e.message());
    } catch (const std::exception& e) {
        const std::optional<std::string> message = message_echec_lot(e);
        if (!message) throw;
        return echec(*message);
    }
}

void afficher_progression(std::ostream& erreurs, bool terminal, std::size_t fait, std::size_t total,
                          const std::string& nom) {
    if (!terminal) {
        erreurs << '[' << fait << '/' << total << "] " << nom << '\n' << std::flush;
        return;
    }
    constexpr std::size_t LARGEUR = 30;
    const std::size_t plein = total == 0 ? LARGEUR : LARGEUR * fait / total;
    erreurs << "\r[" << std::string(plein, '#') << std::string(LARGEUR - plein, '.') << "] " << fait << '/'
            << total << (fait == total ? "\n" : "") << std::flush;
}

Contexte preparer_contexte(const OptionsAnalyse& o) {
    Contexte ctx;
    if (o.profil) {
        try {
            ctx.parametres_profil = charger_profil(*o.profil);
        } catch (const ProjetInvalideError& e) {
            throw ErreurUsage("Profil refusé (" + chemin_vers_utf8(o.profil->filename()) + ") : " + e.message());
        }
    }
    ctx.surcharges = o.parametres;
    ctx.centre = o.centre;
    ctx.echelle = o.echelle;
    ctx.dossier_vues = o.dossier_vues;
    if (o.pseudonymiser) {
        ctx.pseudonymiser = *o.pseudonymiser;
    } else {
        const std::unique_ptr<QSettings> reglages = creer_reglages();
        ctx.pseudonymiser = Preferences(*reglages).pseudonymiser_imports();
    }
    if (ctx.pseudonymiser) ctx.sel = charger_sel(fichier_sel());
    return ctx;
}

}  // namespace

int executer_commande(const OptionsAnalyse& o, std::ostream& sortie, std::ostream& erreurs,
                      bool progression_terminal) {
    if (o.aide) {
        sortie << texte_aide();
        return SORTIE_SUCCES;
    }
    Contexte ctx;
    std::vector<Entree> entrees;
    try {
        ctx = preparer_contexte(o);
        entrees = developper_entrees(o.chemins);
    } catch (const ErreurUsage& e) {
        erreurs << "dalvexor-analyse : " << e.message() << '\n';
        return SORTIE_USAGE;
    }

    std::vector<Valeur> enregistrements;
    bool echecs = false;
    const FormatJson format_ligne = [] {
        FormatJson f;
        f.ascii_seulement = false;
        return f;
    }();
    const std::size_t total = entrees.size();
    try {
        analyser_lot(
            static_cast<int>(total),
            [&](int index, int threads) {
                return analyser_entree(ctx, entrees[static_cast<std::size_t>(index)], index, threads);
            },
            [&](ResultatLot r) {
                echecs = echecs || !r.erreur.empty();
                Valeur enregistrement = r.erreur.empty() ? std::move(r.donnees) : enregistrement_erreur(r.nom, r.erreur);
                sortie << ecrire_json(enregistrement, format_ligne) << '\n' << std::flush;
                afficher_progression(erreurs, progression_terminal, enregistrements.size() + 1, total, r.nom);
                enregistrements.push_back(std::move(enregistrement));
            },
            {}, o.threads);
    } catch (const std::exception& e) {
        // Erreur qu'aucune entrée n'absorbe : le lot s'arrête, le classeur n'est pas écrit.
        erreurs << "dalvexor-analyse : analyse interrompue (" << genre_erreur(e) << ": " << e.what() << ").\n";
        return SORTIE_ECHECS;
    }

    if (o.classeur) {
        try {
            ecrire_classeur(*o.classeur, enregistrements);
        } catch (const fs::filesystem_error& e) {
            erreurs << "dalvexor-analyse : classeur non écrit (" << e.code().message() << ").\n";
            return SORTIE_ECHECS;
        }
    }
    return echecs ? SORTIE_ECHECS : SORTIE_SUCCES;
}

}  // namespace dalvexor
