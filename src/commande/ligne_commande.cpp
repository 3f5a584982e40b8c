#include "commande/ligne_commande.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <ostream>
#include <streambuf>
#include <thread>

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

ErreurFusion::ErreurFusion(const std::string& message) : ErreurDalvexor("ErreurFusion", message) {}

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

bool _est_option(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' && argument != "-";
}

// « K/N » : deux entiers, 0 ≤ K < N.
PartEntrees _lire_part(const std::string& texte) {
    const std::vector<std::string> morceaux = decouper(texte, '/');
    if (morceaux.size() != 2) throw ErreurUsage("--part attend K/N (par exemple 0/4 : la première part sur quatre).");
    const PartEntrees part{lire_entier(morceaux[0], "--part"), lire_entier(morceaux[1], "--part")};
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
    if (!o.classeur) throw ErreurUsage("--fusionner demande le classeur à écrire : --xlsx FICHIER.xlsx.");
    const std::pair<bool, const char*> analyse[] = {
        {o.profil.has_value(), "--profil"},       {!o.parametres.empty(), "--parametre"},
        {o.centre.has_value(), "--centre"},       {o.echelle.has_value(), "--echelle"},
        {o.dossier_vues.has_value(), "--vues"},   {o.pseudonymiser.has_value(), "--noms / --pseudonymiser"},
        {o.threads != 0, "--threads"},            {o.part.has_value(), "--part"},
    };
    for (const auto& [donnee, nom] : analyse) {
        if (donnee) throw ErreurUsage(std::string("L'option ") + nom + " ne s'applique pas à --fusionner, qui n'analyse rien.");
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
        } else if (a == "--part") {
            une_fois(o.part.has_value());
            o.part = _lire_part(valeur());
        } else if (a == "--fusionner") {
            une_fois(!o.fusion.empty());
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
    if (o.aide) return o;
    if (!o.fusion.empty()) _verifier_options_fusion(o);
    if (o.chemins.empty() && o.fusion.empty()) throw ErreurUsage("Aucune image, aucun projet ni dossier à analyser.");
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
           "        dalvexor-analyse --fusionner FICHIER.jsonl... --xlsx CLASSEUR.xlsx\n"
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
           "  --part K/N                 n'analyse que la part K (de 0 à N-1) des N parts\n"
           "                             contiguës des entrées ; les sorties des parts 0 à N-1,\n"
           "                             mises bout à bout, sont celles d'une seule exécution\n"
           "  --fusionner FICHIER.jsonl...  écrit le classeur --xlsx à partir des lignes JSON\n"
           "                             d'exécutions précédentes, dans l'ordre, sans rien analyser\n"
           "  --help                     affiche cette aide\n"
           "\n"
           "Sans --noms ni --pseudonymiser, la préférence « pseudonymiser les imports » de\n"
           "l'utilisateur s'applique (activée par défaut).\n"
           "\n"
           "Code de sortie : 0 si toutes les images sont analysées, 1 si certaines ont échoué,\n"
           "2 pour une erreur d'usage (rien n'est écrit). Avec --fusionner : 1 aussi quand une\n"
           "ligne est refusée (le classeur n'est alors pas écrit) ou qu'un enregistrement est\n"
           "une erreur d'analyse.\n";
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
    int threads_par_tache = 1;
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

struct Resultat {
    Valeur enregistrement;
    bool erreur = false;
};

Resultat analyser_entree(const Contexte& ctx, const Entree& entree) {
    std::string nom = nommer(ctx, chemin_vers_utf8(entree.chemin));
    const std::string nom_reel = chemin_vers_utf8(entree.chemin.filename());
    const auto echec = [&](const std::string& message) {
        return Resultat{enregistrement_erreur(nom, ctx.pseudonymiser ? masquer_nom(message, nom_reel, nom) : message), true};
    };
    try {
        cv::setNumThreads(ctx.threads_par_tache);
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
        if (!echelle) return {std::move(r.mesures), false};
        const double ratio = calculer_ratio(echelle->px_ref, echelle->reelle_ref, echelle->unite);
        return {construire_ligne_export(r.mesures, echelle->px_ref, echelle->reelle_ref, echelle->unite, ratio), false};
    } catch (const ErreurImage& e) {
        return echec(e.message());
    } catch (const ProjetInvalideError& e) {
        return echec(e.message());
    } catch (const std::bad_alloc&) {
        return echec(std::string(MESSAGE_MEMOIRE_ANALYSE));
    } catch (const std::exception& e) {
        return echec(genre_erreur(e) + ": " + e.what());
    }
}

// Répartit les entrées sur un petit pool ; `recueillir` reçoit chaque résultat
// dans l'ordre des entrées, dès qu'il est disponible.
void analyser_en_parallele(const Contexte& ctx, const std::vector<Entree>& entrees, int taches,
                           const std::function<void(std::size_t, Resultat)>& recueillir) {
    std::vector<std::optional<Resultat>> emplacements(entrees.size());
    std::mutex verrou;
    std::condition_variable pret;
    std::atomic<std::size_t> suivante{0};
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < taches; ++t) {
            pool.emplace_back([&, t] {
                nommer_thread_courant("lot_" + std::to_string(t));
                for (std::size_t i = suivante++; i < entrees.size(); i = suivante++) {
                    Resultat r = analyser_entree(ctx, entrees[i]);
                    const std::lock_guard<std::mutex> garde(verrou);
                    emplacements[i] = std::move(r);
                    pret.notify_all();
                }
            });
        }
        for (std::size_t i = 0; i < entrees.size(); ++i) {
            std::unique_lock<std::mutex> attente(verrou);
            pret.wait(attente, [&] { return emplacements[i].has_value(); });
            Resultat r = std::move(*emplacements[i]);
            emplacements[i].reset();
            attente.unlock();
            recueillir(i, std::move(r));
        }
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

// Ne garde que la part demandée des entrées et l'annonce sur la sortie d'erreur.
std::vector<Entree> _garder_part(std::vector<Entree> entrees, const PartEntrees& part, std::ostream& erreurs) {
    const auto [debut, fin] = bornes_part(entrees.size(), part);
    erreurs << "dalvexor-analyse : part " << part.indice << '/' << part.nombre << " : ";
    if (debut == fin) {
        erreurs << "aucune des " << entrees.size() << " entrée(s).\n";
    } else {
        erreurs << "entrées " << debut + 1 << " à " << fin << " sur " << entrees.size() << ".\n";
    }
    erreurs << std::flush;
    const auto premiere = entrees.begin() + static_cast<std::ptrdiff_t>(debut);
    return {std::make_move_iterator(premiere), std::make_move_iterator(premiere + static_cast<std::ptrdiff_t>(fin - debut))};
}

// Écrit le classeur ; false (et un message) si le fichier n'a pas pu l'être.
bool _ecrire_classeur(const fs::path& chemin, const std::vector<Valeur>& enregistrements, std::ostream& erreurs) {
    try {
        ecrire_classeur(chemin, enregistrements);
        return true;
    } catch (const fs::filesystem_error& e) {
        erreurs << "dalvexor-analyse : classeur non écrit (" << e.code().message() << ").\n";
        return false;
    }
}

// Réunit les lignes des fichiers en un classeur, sans rien analyser. Le
// classeur n'est écrit que si toutes les lignes sont acceptées.
int _executer_fusion(const OptionsAnalyse& o, std::ostream& erreurs) {
    std::vector<Valeur> enregistrements;
    try {
        enregistrements = lire_lignes_json(o.fusion);
    } catch (const ErreurFusion& e) {
        erreurs << "dalvexor-analyse : " << e.message() << " Classeur non écrit.\n";
        return SORTIE_ECHECS;
    }
    if (!_ecrire_classeur(*o.classeur, enregistrements, erreurs)) return SORTIE_ECHECS;
    const auto en_erreur = std::count_if(enregistrements.begin(), enregistrements.end(),
                                         [](const Valeur& e) { return e.trouver("Erreur") != nullptr; });
    erreurs << "dalvexor-analyse : " << enregistrements.size() << " ligne(s) réunie(s) dans « "
            << chemin_vers_utf8(o.classeur->filename()) << " »";
    if (en_erreur > 0) erreurs << ", dont " << en_erreur << " en erreur";
    erreurs << ".\n";
    return en_erreur > 0 ? SORTIE_ECHECS : SORTIE_SUCCES;
}

}  // namespace

std::pair<std::size_t, std::size_t> bornes_part(std::size_t total, const PartEntrees& part) {
    const auto nombre = static_cast<std::size_t>(part.nombre);
    const auto indice = static_cast<std::size_t>(part.indice);
    const std::size_t base = total / nombre;
    const std::size_t reste = total % nombre;
    const std::size_t debut = indice * base + std::min(indice, reste);
    return {debut, debut + base + (indice < reste ? 1 : 0)};
}

namespace {

// Une ligne raisonnable d'enregistrement tient en quelques kilo-octets ; au-delà
// d'un mébioctet, le fichier n'est pas un fichier de lignes de mesures.
constexpr std::size_t TAILLE_MAX_LIGNE_OCTETS = std::size_t{1} << 20;

enum class LectureLigne { Ligne, Fin, TropLongue };

// Lit une ligne sans son « \n », sans jamais garder plus de TAILLE_MAX_LIGNE_OCTETS.
LectureLigne _lire_ligne(std::streambuf& tampon, std::string& ligne) {
    ligne.clear();
    for (int c = tampon.sbumpc();; c = tampon.sbumpc()) {
        if (c == std::char_traits<char>::eof()) return ligne.empty() ? LectureLigne::Fin : LectureLigne::Ligne;
        if (c == '\n') return LectureLigne::Ligne;
        if (ligne.size() == TAILLE_MAX_LIGNE_OCTETS) return LectureLigne::TropLongue;
        ligne.push_back(static_cast<char>(c));
    }
}

bool _est_blanche(const std::string& ligne) {
    return std::all_of(ligne.begin(), ligne.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::optional<Valeur> _lire_enregistrement(const std::string& ligne) {
    try {
        Valeur v = lire_json(ligne);
        if (v.est_objet()) return v;
    } catch (const ErreurJson&) {
    }
    return std::nullopt;
}

}  // namespace

std::vector<Valeur> lire_lignes_json(const std::vector<fs::path>& fichiers) {
    std::vector<Valeur> enregistrements;
    std::string ligne;
    for (const fs::path& fichier : fichiers) {
        const std::string nom = chemin_vers_utf8(fichier);
        std::error_code ec;
        std::ifstream flux(fichier, std::ios::binary);
        if (fs::is_directory(fichier, ec) || !flux) throw ErreurFusion("« " + nom + " » ne peut pas être lu.");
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

int executer_commande(const OptionsAnalyse& o, std::ostream& sortie, std::ostream& erreurs,
                      bool progression_terminal) {
    if (o.aide) {
        sortie << texte_aide();
        return SORTIE_SUCCES;
    }
    if (!o.fusion.empty()) return _executer_fusion(o, erreurs);
    Contexte ctx;
    std::vector<Entree> entrees;
    try {
        ctx = preparer_contexte(o);
        entrees = developper_entrees(o.chemins);
        if (o.part) entrees = _garder_part(std::move(entrees), *o.part, erreurs);
    } catch (const ErreurUsage& e) {
        erreurs << "dalvexor-analyse : " << e.message() << '\n';
        return SORTIE_USAGE;
    }

    const RepartitionLot repartition = repartition_lot(o.threads);
    ctx.threads_par_tache = repartition.threads_par_tache;
    const int taches = std::max(1, std::min<int>(repartition.taches, static_cast<int>(entrees.size())));
    const int threads_avant = cv::getNumThreads();

    std::vector<Valeur> enregistrements;
    bool echecs = false;
    const FormatJson format_ligne = [] {
        FormatJson f;
        f.ascii_seulement = false;
        return f;
    }();
    analyser_en_parallele(ctx, entrees, taches, [&](std::size_t i, Resultat r) {
        echecs = echecs || r.erreur;
        sortie << ecrire_json(r.enregistrement, format_ligne) << '\n' << std::flush;
        const Valeur* nom = r.enregistrement.trouver("Fichier");
        afficher_progression(erreurs, progression_terminal, i + 1, entrees.size(), nom ? nom->texte() : "");
        enregistrements.push_back(std::move(r.enregistrement));
    });
    cv::setNumThreads(threads_avant);

    if (o.classeur && !_ecrire_classeur(*o.classeur, enregistrements, erreurs)) return SORTIE_ECHECS;
    return echecs ? SORTIE_ECHECS : SORTIE_SUCCES;
}

}  // namespace dalvexor
