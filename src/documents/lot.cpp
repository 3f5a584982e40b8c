/*
 * Analyses a batch of image and project files and hands back one issue per entry, in entry order.
 * analyser_entree does the work for one entry: it loads the file, settles the parameters, centre
 * and scale, runs the analysis and turns expected failures into text, so that one bad file doesn't
 * stop the rest. recueillir_entrees spreads these calls over the pool of analyser_lot through one
 * slot per entry, analyser_entrees gathers the issues in a list, and LotWorker runs that on a
 * QThread and reports by signals. Entries and context are shared by the tasks for reading only.
 */
#include "documents/lot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/chemin_utf8.h"
#include "base/empreinte.h"
#include "base/journal.h"
#include "moteur/analyse.h"
#include "moteur/images.h"
#include "moteur/mesures.h"
#include "moteur/ressources.h"
#include "support/confidentialite.h"
#include "support/erreurs.h"

namespace fs = std::filesystem;

namespace dalvexor {

namespace {

const Journal& journal() {
    static const Journal j("dalvexor.lot");
    return j;
}

std::string _minuscules(std::string texte) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, and UTF-8 bytes above 0x7F are negative where char is signed.
    std::transform(texte.begin(), texte.end(), texte.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texte;
}

// Message d'un échec du système à la lecture d'une entrée.
std::string _message_lecture(const std::error_code& code, const std::string& nom) {
    if (code == std::errc::no_such_file_or_directory) return "Le fichier « " + nom + " » est introuvable.";
    return "Impossible de lire « " + nom + " » : " + description_systeme(code) + ".";
}

// Le centre demandé, ramené dans l'image comme un clic de la fenêtre ; le dit quand il bouge.
cv::Point _centre_dans_image(cv::Point centre, cv::Size taille, const std::string& nom,
                             std::vector<std::string>& avertissements) {
    // The last valid pixel is (width - 1, height - 1): (120, -5) in a 100 × 80 image becomes (99,
    // 0). The image must not be empty, because std::clamp requires a lower bound no greater than
    // the upper one.
    const cv::Point dedans(std::clamp(centre.x, 0, taille.width - 1), std::clamp(centre.y, 0, taille.height - 1));
    if (dedans != centre) {
        avertissements.push_back("« " + nom + " » : le centre (" + std::to_string(centre.x) + ", " +
                                 std::to_string(centre.y) + ") est hors de l'image (" + std::to_string(taille.width) +
                                 " × " + std::to_string(taille.height) + " px) ; il est ramené en (" +
                                 std::to_string(dedans.x) + ", " + std::to_string(dedans.y) + ").");
    }
    return dedans;
}

void _enregistrer_types_lot() {
    static std::once_flag fait;
    // Signals queued between threads need the type registered, under the name written in the
    // signal's signature.
    std::call_once(fait, [] { qRegisterMetaType<IssuesLot>("dalvexor::IssuesLot"); });
}

}  // namespace

GenreEntree genre_entree(const fs::path& chemin) {
    const std::string ext = _minuscules(chemin_vers_utf8(chemin.extension()));
    // Only the last extension counts, whatever the file contains: « scan.ABX » is a project, «
    // scan.zip.tif » an image, as is a name without extension.
    return ext == ".abx" || ext == ".zip" ? GenreEntree::Projet : GenreEntree::Image;
}

bool echelle_convertible(const Echelle& e) {
    const double ratio = e.ratio();
    const double aire_max = static_cast<double>(MEGAPIXELS_MAX) * 1e6;
    // isfinite also rejects NaN, and ratio > 0 rules out zero and negative scales. The conversions
    // are tried on the largest pixel count accepted because a finite ratio can still overflow once
    // applied.
    return std::isfinite(ratio) && ratio > 0 && std::isfinite(convertir_aire(aire_max, ratio)) &&
           std::isfinite(convertir_longueur(aire_max, ratio));
}

ParamsUI appliquer_surcharges(const ParamsUI& base, const std::vector<std::pair<std::string, Valeur>>& surcharges) {
    Valeur brut = parametres_vers_valeur(base);
    for (const auto& [cle, valeur] : surcharges) brut.definir(cle, valeur);
    // Validation runs once, after the last override, so the set is judged in its final state and
    // not halfway through.
    return valider_parametres(brut);
}

std::vector<VuePng> encoder_vues(const JeuVues& vues) {
    std::vector<VuePng> png;
    // Une vue à la fois : faite, encodée, puis rendue avant la suivante.
    for (const std::string& nom : vues.noms()) {
        cv::Mat a_ecrire = vues.faire(nom);
        // imencode expects BGR while three-channel views are RGB; without the swap, red and blue
        // would trade places in the file. A view with another channel count is encoded as it is.
        if (a_ecrire.channels() == 3) cv::cvtColor(a_ecrire, a_ecrire, cv::COLOR_RGB2BGR);
        VuePng v{nettoyer_nom_vue(nom) + ".png", {}};
        if (!cv::imencode(".png", a_ecrire, v.octets)) {
            throw ErreurDalvexor("ErreurEncodage", "Encodage PNG impossible : " + nom);
        }
        png.push_back(std::move(v));
    }
    return png;
}

Valeur enregistrement_erreur(const std::string& nom, const std::string& message) {
    Valeur v = Valeur::objet_vide();
    v.definir(MESURE_FICHIER, nom);
    v.definir("Erreur", message);
    return v;
}

Valeur enregistrement_lot(const ResultatLot& resultat) {
    // An empty error text is what marks success, so a failure must carry a non-empty message to
    // come out as an error line.
    return resultat.erreur.empty() ? resultat.donnees : enregistrement_erreur(resultat.nom, resultat.erreur);
}

IssueEntree analyser_entree(const EntreeLot& entree, const ContexteLot& ctx, int index, int threads) {
    const auto nommer = [&](const std::string& texte) { return ctx.nommer ? ctx.nommer(texte) : nom_sans_dossier(texte); };
    std::string nom = nommer(chemin_affichable(entree.chemin));
    const std::string nom_reel = chemin_affichable(entree.chemin.filename());
    IssueEntree issue;
    issue.source.fichier = entree.genre == GenreEntree::Projet ? FichierSource::Projet : FichierSource::Image;
    // Lue ici, avec le fichier, par le thread de l'entrée.
    const std::string empreinte = empreinte_sha256(entree.chemin);
    // Captures nom by reference, so the result carries the name known at the time of the call:
    // that of the path at first, then the one stored in the project. It moves issue out, so it can
    // serve only once per entry.
    const auto rendre = [&](Valeur donnees, std::string erreur) {
        issue.resultat = ResultatLot{index, nom, std::move(donnees), std::move(erreur), empreinte};
        issue.source.nom = nom;
        issue.source.empreinte = empreinte;
        return std::move(issue);
    };
    const auto echec = [&](const std::string& message) {
        // The message may quote the real file name, hence the passage through masquer_nom with
        // both names when the context asks for it.
        return rendre(Valeur::objet_vide(), ctx.masquer_noms ? masquer_nom(message, nom_reel, nom) : message);
    };
    std::vector<std::string>& avertissements = issue.avertissements;
    try {
        cv::setNumThreads(threads);
        cv::Mat image;
        cv::Mat masque;
        ParamsUI parametres = ctx.parametres.value_or(PARAMS_DEFAUT);
        std::optional<cv::Point> centre = ctx.centre;
        std::optional<Echelle> echelle = ctx.echelle;
        std::string source_echelle = SOURCE_ECHELLE_OPTION;
        std::string lecture;
        if (entree.genre == GenreEntree::Projet) {
            Projet projet = charger_projet(entree.chemin);
            image = projet.image;
            masque = projet.masque;
            // A value from the context wins over the project's, for parameters, centre and scale
            // alike.
            if (!ctx.parametres) parametres = projet.parametres;
            if (!centre) centre = projet.centre_manuel;
            if (!echelle) {
                echelle = projet.echelle;
                source_echelle = SOURCE_ECHELLE_PROJET;
            }
            // Known only after loading: a project that fails to load is reported under its path
            // name.
            nom = nommer(projet.nom_image_origine);
            avertissements = projet.avertissements;
        } else {
            ImageChargee chargee = charger_image(entree.chemin, OptionsLecture{ctx.canaux});
            image = chargee.image;
            avertissements = std::move(chargee.avertissements);
            if (const auto profondeur = message_profondeur(chargee.infos)) avertissements.push_back(*profondeur);
            if (chargee.infos.alerte_contenu) avertissements.push_back(*chargee.infos.alerte_contenu);
            if (chargee.infos.canaux >= 2)
                avertissements.push_back(std::to_string(chargee.infos.canaux) + " canaux composés : " +
                                         decrire_correspondance(chargee.infos.correspondance));
            const std::optional<TaillePixel>& taille = chargee.infos.taille_pixel;
            if (!echelle && taille) {
                echelle = echelle_depuis_taille_pixel(taille->um);
                source_echelle = std::string(SOURCE_ECHELLE_FICHIER) + " (" + taille->source + ")";
            }
            lecture = decrire_lecture(chargee.infos);
            masque = cv::Mat(image.size(), CV_8U, cv::Scalar(255));
        }
        // The prefix goes on here once for everything gathered so far. Warnings added further down
        // write it themselves, so moving them above this loop would double it.
        for (std::string& a : avertissements) a = "« " + nom + " » : " + a;
        if (centre) centre = _centre_dans_image(*centre, image.size(), nom, avertissements);
        if (echelle && !echelle_convertible(*echelle)) {
            avertissements.push_back("« " + nom + " » : l'échelle du projet donne un rapport qui n'est pas un nombre "
                                     "fini ; elle est ignorée.");
            // Dropping the scale before the settings are recorded keeps the two in step: the
            // provenance then holds a default Echelle with no source, and the measures stay
            // unconverted.
            echelle.reset();
        }
        const ParamsUI appliques = appliquer_surcharges(parametres, ctx.surcharges);
        const Params p = construire_parametres_analyse(appliques, 0);
        // Recorded before the analysis, so that an entry failing in it still tells which settings
        // were applied.
        issue.source.reglages = ReglagesAnalyse{appliques, echelle.value_or(Echelle{}), centre,
                                                echelle && echelle->posee() ? source_echelle : std::string(), lecture};
        Valeur donnees;
        {
            // Image, masque, cache et vues vivent dans ce bloc : libérés avant le retour.
            Cache cache;
            ResultatAnalyse r = executer_analyse(image, masque, p, std::nullopt, cache, centre, nom);
            image.release();
            masque.release();
            if (ctx.encoder_vues) {
                // A view that can't be encoded must not cost the measures: the error is kept apart
                // in erreur_vues and the entry still succeeds.
                try {
                    issue.vues = encoder_vues(r.vues);
                } catch (const std::exception& e) {
                    issue.erreur_vues = e.what();
                }
            }
            donnees = std::move(r.mesures);
        }
        journal().debug("Image %d du lot analysée", index);
        if (echelle) donnees = construire_ligne_export(donnees, *echelle);
        return rendre(std::move(donnees), {});
    } catch (const ProjetInvalideError& e) {
        return echec(e.message());
    } catch (const std::system_error& e) {
        // std::filesystem::filesystem_error derives from std::system_error and lands here; this
        // handler must stay above the std::exception one, which would otherwise catch it first.
        return echec(_message_lecture(e.code(), nom_reel));
    } catch (const std::exception& e) {
        const std::optional<std::string> message = message_echec_lot(e);
        if (!message) throw;
        return echec(*message);
    }
}

void recueillir_entrees(const std::vector<EntreeLot>& entrees, const ContexteLot& contexte,
                        const std::function<void(IssueEntree)>& recueillir, const TestAnnulation& annule, int cpu) {
    // Chaque tâche range son issue dans sa case ; la boucle qui recueille la prend à son rang.
    std::vector<IssueEntree> cases(entrees.size());
    analyser_lot(
        static_cast<int>(entrees.size()),
        [&](int index, int threads) {
            const auto i = static_cast<std::size_t>(index);
            // The slots are sized beforehand and each task writes its own index, so no lock is
            // needed around them. The pool gets a copy of the result, while warnings, views and
            // provenance wait in the slot.
            cases[i] = analyser_entree(entrees[i], contexte, index, threads);
            return cases[i].resultat;
        },
        [&](ResultatLot resultat) {
            IssueEntree issue = std::move(cases[static_cast<std::size_t>(resultat.index)]);
            issue.resultat = std::move(resultat);
            recueillir(std::move(issue));
        },
        annule, cpu);
}

IssuesLot analyser_entrees(const std::vector<EntreeLot>& entrees, const ContexteLot& contexte,
                           const ProgressionLot& progression, const TestAnnulation& annule, int cpu) {
    const int total = static_cast<int>(entrees.size());
    IssuesLot issues;
    issues.reserve(entrees.size());
    recueillir_entrees(
        entrees, contexte,
        [&](IssueEntree issue) {
            issues.push_back(std::move(issue));
            // Sent after the push, so the count includes this entry: the third of ten gives (3,
            // 10).
            if (progression) progression(static_cast<int>(issues.size()), total);
        },
        annule, cpu);
    return issues;
}

// ------------------------------------------------------------------ LotWorker

LotWorker::LotWorker(std::vector<EntreeLot> entrees, ContexteLot contexte, QObject* parent)
    : QThread(parent), entrees_(std::move(entrees)), contexte_(std::move(contexte)) {
    enregistrer_types_worker();
    _enregistrer_types_lot();
}

// Ends with one of erreur, annule or termine. No exception may leave run(), as it would end the
// program, hence the catch of everything; one thrown during an interruption is reported as an
// error, because issues is still empty then. An interruption requested after the last entry, but
// before the final test, still gives annule.
void LotWorker::run() {
    std::optional<IssuesLot> issues;
    std::string description;
    try {
        issues = analyser_entrees(
            entrees_, contexte_, [this](int faits, int total) { emit progression(faits, total); },
            [this] { return isInterruptionRequested(); }, nombre_cpu());
    } catch (const std::exception& e) {
        description = genre_erreur(e) + ": " + e.what();
    } catch (...) {
        description = "ErreurInterne: erreur inconnue";
    }
    if (!issues) {
        journal().ecrire(NiveauJournal::Erreur, "Analyse par lot en échec", description);
        emit erreur(QString::fromStdString(description));
    } else if (isInterruptionRequested()) {
        emit annule();
    } else {
        emit termine(*issues);
    }
}

}  // namespace dalvexor
