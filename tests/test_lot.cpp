// Le lot, une entrée à la fois, partagé par la fenêtre et la commande : images et projets
// analysés dans l'ordre d'entrée sur des threads nommés, échecs rédigés, empreinte lue avec
// chaque fichier, provenance de chaque entrée, annulation, et le LotWorker de la fenêtre.
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "documents/lot.h"
#include "documents/projet.h"
#include "outils_essais.h"
#include "outils_threads.h"
#include "synthese.h"

using namespace dalvexor;
using namespace dalvexor::essais;
namespace fs = std::filesystem;

namespace {

// The size matters to the tests that set a centre: valid positions run from (0, 0) to (239, 199).
cv::Mat petite_image() { return synthese::image_tissu({.largeur = 240, .hauteur = 200, .filaments = 8}); }

class Lot : public ::testing::Test {
protected:
    // Writes the same picture whatever the name, so the tests tell results apart by name and
    // position, not by measurements. The extension selects the format that imwrite uses.
    fs::path image(const std::string& nom) {
        const fs::path chemin = racine() / nom;
        cv::imwrite(chemin.string(), petite_image());
        return chemin;
    }
    fs::path fichier(const std::string& nom, const std::string& contenu) {
        const fs::path chemin = racine() / nom;
        // Binary mode keeps the bytes exactly as given, which the expected digests depend on. The
        // temporary stream is destroyed at the end of the statement, so the file is complete on
        // return.
        std::ofstream(chemin, std::ios::binary) << contenu;
        return chemin;
    }
    fs::path racine() const { return fs::path(dossier_.path().toStdString()); }

    QTemporaryDir dossier_;
};

// A set, because one task may analyse several images: only the distinct thread names matter, not
// how often each appears.
std::set<std::string> threads_des(const std::vector<EntreeJournal>& entrees) {
    std::set<std::string> noms;
    for (const auto& e : entrees) noms.insert(e.thread);
    return noms;
}

// Keeps the order of the paths, on which the tests rely to find each result by its index.
std::vector<EntreeLot> entrees(const std::vector<fs::path>& chemins) {
    std::vector<EntreeLot> e;
    for (const fs::path& c : chemins) e.push_back({c, genre_entree(c)});
    return e;
}

// Keeps only the result of each issue, for the tests that do not look at provenance, warnings or
// views.
ResultatsLot resultats(const IssuesLot& issues) {
    ResultatsLot r;
    for (const IssueEntree& i : issues) r.push_back(i.resultat);
    return r;
}

// Computed here with Qt from the file's bytes, so the digest reported by the lot is checked
// against a separate calculation.
std::string sha256(const fs::path& chemin) {
    return QCryptographicHash::hash(lire_fichier(QString::fromStdString(chemin.string())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

TEST_F(Lot, QuatreImagesDontUneVideDansLOrdreDEntree) {
    // Two different failures sit between and after good images: an empty file, and text under an
    // image extension. Neither may stop the lot or shift the other results.
    const std::vector<fs::path> chemins = {image("a.png"), fichier("b.png", ""), image("c.png"),
                                           fichier("d.tif", "pas une image")};
    Capture capture;
    cv::setNumThreads(3);
    // Read back rather than assumed to be 3, since the value OpenCV reports depends on its
    // parallel backend. The lot changes this process-wide setting for its tasks and must restore
    // it.
    const int threads_avant = cv::getNumThreads();
    // Filled without a lock and expected as 1, 2, 3, 4 in order, so the progress calls must come
    // one at a time even with four tasks running.
    std::vector<std::pair<int, int>> progression;
    const IssuesLot issues = analyser_entrees(entrees(chemins), ContexteLot{},
                                              [&](int faits, int total) { progression.emplace_back(faits, total); }, {}, 8);
    const ResultatsLot r = resultats(issues);
    ASSERT_EQ(r.size(), 4u);
    // The position follows the input, whichever task finishes first.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[static_cast<std::size_t>(i)].index, i);
    EXPECT_EQ(r[0].nom, "a.png");
    EXPECT_TRUE(r[0].erreur.empty());
    EXPECT_EQ(r[0].donnees.trouver("Fichier")->texte(), "a.png");
    EXPECT_EQ(r[1].erreur, "Le fichier « b.png » est vide (0 octet).");
    // A failed entry has no measurements at all, not even the file name that a successful record
    // carries.
    EXPECT_TRUE(r[1].donnees.objet().empty());
    EXPECT_EQ(r[2].donnees.trouver("Fichier")->texte(), "c.png");
    EXPECT_EQ(r[3].erreur, "Le fichier « d.tif » est corrompu ou n'est pas une image valide.");
    // L'empreinte de chaque fichier, lue par sa tâche, réussie ou non.
    EXPECT_EQ(r[1].empreinte, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(r[3].empreinte, "2fc8804e181211701be7aa5907af602b0a7f3cdc11a85e6ac08c1a96b3c3a23b");
    EXPECT_EQ(progression, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(cv::getNumThreads(), threads_avant);

    // 8 processeurs, 4 chemins : 4 tâches de 2 threads, sur des threads nommés lot_0 … lot_3.
    EXPECT_EQ(capture.commencant_par("Lot : 4 image(s), 4 tâche(s) de 2 thread(s)").size(), 1u);
    const auto analysees = capture.commencant_par("Image ");
    // Only the two readable images leave such a line. Which thread takes which image is not fixed,
    // so any of the four names is accepted.
    EXPECT_EQ(analysees.size(), 2u);
    for (const std::string& nom : threads_des(analysees)) {
        EXPECT_TRUE(nom == "lot_0" || nom == "lot_1" || nom == "lot_2" || nom == "lot_3") << nom;
    }
}

TEST_F(Lot, TroisCheminsSurHuitProcesseursEtNomsPresentables) {
    const std::vector<fs::path> chemins = {image("x.png"), image("y.png"), image("z.png")};
    Capture capture;
    ContexteLot contexte;
    contexte.centre = cv::Point(5, 6);
    // Drops the folder and extension: the path of y.png becomes IMG-y, which must appear both in
    // the result and in the exported record.
    contexte.nommer = [](const std::string& c) { return "IMG-" + fs::path(c).stem().string(); };
    const ResultatsLot r = resultats(analyser_entrees(entrees(chemins), contexte, {}, {}, 8));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].nom, "IMG-y");
    EXPECT_EQ(r[1].donnees.trouver("Fichier")->texte(), "IMG-y");
    EXPECT_EQ(r[2].donnees.trouver("Centre X")->entier(), 5);
    // 8 processors shared by 3 tasks give 2 whole threads each; the remaining 2 are not handed
    // out.
    EXPECT_EQ(capture.commencant_par("Lot : 3 image(s), 3 tâche(s) de 2 thread(s)").size(), 1u);
    const auto noms = threads_des(capture.commencant_par("Image "));
    for (const std::string& nom : noms) EXPECT_TRUE(nom == "lot_0" || nom == "lot_1" || nom == "lot_2") << nom;
    // Also shows that the callbacks and the processor count may be left out.
    EXPECT_TRUE(analyser_entrees({}, ContexteLot{}).empty());
}

TEST_F(Lot, AnnulationApresDeuxResultats) {
    std::vector<fs::path> chemins;
    for (int i = 0; i < 8; ++i) chemins.push_back(image("i" + std::to_string(i) + ".png"));
    Capture capture;
    cv::setNumThreads(5);
    const int threads_avant = cv::getNumThreads();
    // Links the two callbacks: progress stores the number of finished images here, and the
    // cancellation test answers yes once it reaches 2. The results already obtained are returned,
    // not thrown away.
    int recus = 0;
    // 2 processeurs : une seule tâche, les images passent l'une après l'autre.
    const ResultatsLot r = resultats(analyser_entrees(
        entrees(chemins), ContexteLot{}, [&](int faits, int) { recus = faits; }, [&] { return recus >= 2; }, 2));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].nom, "i0.png");
    EXPECT_EQ(r[1].nom, "i1.png");
    // The thread count must be restored on the cancelled path as well.
    EXPECT_EQ(cv::getNumThreads(), threads_avant);
    // Au plus l'image en cours au moment de l'annulation a été analysée en plus ; les autres sont retirées.
    EXPECT_LE(capture.commencant_par("Image ").size(), 3u);
}

TEST_F(Lot, LotWorkerEmetUneSeuleIssue) {
    // Comes before any worker, because signals queued from another thread are delivered by an
    // event loop, which needs the Qt application.
    application();
    const std::vector<fs::path> chemins = {image("p.png"), image("q.png"), image("r.png"), image("s.png")};

    {  // Lot mené à son terme.
        LotWorker w(entrees(chemins), ContexteLot{});
        // The three possible endings write to the same list, so one comparison proves that the
        // expected signal came once and the other two did not.
        std::vector<std::string> signaux;
        IssuesLot issues;
        QObject::connect(&w, &LotWorker::termine, &w, [&](const IssuesLot& i) {
            signaux.push_back("termine");
            issues = i;
        });
        QObject::connect(&w, &LotWorker::annule, &w, [&] { signaux.push_back("annule"); });
        QObject::connect(&w, &LotWorker::erreur, &w, [&](const QString&) { signaux.push_back("erreur"); });
        std::vector<int> progression;
        QObject::connect(&w, &LotWorker::progression, &w, [&](int faits, int) { progression.push_back(faits); });
        executer(w);
        EXPECT_EQ(signaux, std::vector<std::string>{"termine"});
        ASSERT_EQ(issues.size(), 4u);
        EXPECT_EQ(issues[3].resultat.nom, "s.png");
        EXPECT_EQ(progression, (std::vector<int>{1, 2, 3, 4}));
    }
    {  // Annulé après deux résultats : `annule` seul.
        LotWorker w(entrees(chemins), ContexteLot{});
        std::vector<std::string> signaux;
        QObject::connect(
            &w, &LotWorker::progression, &w,
            [&w](int faits, int) {
                // The direct connection runs this in the emitting thread, so the request is made
                // before the worker goes further. Delivered through the event loop, it could
                // arrive after more images, or after the end.
                if (faits == 2) w.requestInterruption();
            },
            Qt::DirectConnection);
        QObject::connect(&w, &LotWorker::termine, &w, [&](const IssuesLot&) { signaux.push_back("termine"); });
        QObject::connect(&w, &LotWorker::annule, &w, [&] { signaux.push_back("annule"); });
        QObject::connect(&w, &LotWorker::erreur, &w, [&](const QString&) { signaux.push_back("erreur"); });
        executer(w);
        // Unlike analyser_entrees, which returns what it has, a cancelled worker delivers no
        // results.
        EXPECT_EQ(signaux, std::vector<std::string>{"annule"});
    }
    {  // Liste vide : `termine` avec une liste vide.
        LotWorker w({}, ContexteLot{});
        int termines = 0;
        // An empty list adds 1 and any other adds 100, so a total of 1 proves a single signal
        // carrying an empty list.
        QObject::connect(&w, &LotWorker::termine, &w, [&](const IssuesLot& i) { termines += i.empty() ? 1 : 100; });
        executer(w);
        EXPECT_EQ(termines, 1);
    }
    {  // Erreur inattendue : `erreur` avec le genre et le texte, journalisée.
        Capture capture;
        ContexteLot contexte;
        // A failure outside the reading of an image: it ends the whole lot with a signal, where an
        // unreadable file only fills the error of its own result.
        contexte.nommer = [](const std::string&) -> std::string { throw std::runtime_error("nommage"); };
        LotWorker w(entrees(chemins), contexte);
        QString message;
        QObject::connect(&w, &LotWorker::erreur, &w, [&](const QString& m) { message = m; });
        executer(w);
        EXPECT_EQ(message, QString("ErreurInterne: nommage"));
        // Logged once for the lot, although it holds four entries.
        EXPECT_EQ(capture.commencant_par("Analyse par lot en échec").size(), 1u);
    }
}


// Un projet et une image dans le même lot : réglages, centre et échelle du projet, nom de
// l'image rangée dans le projet, ligne d'export avec l'échelle ; chaque issue porte sa
// provenance (empreinte du fichier lu, fichier de l'empreinte, réglages appliqués) ; une
// entrée refusée n'a pas de réglages, et sous pseudonyme son message ne cite pas le nom réel.
TEST_F(Lot, ImageProjetEtRefusAvecLeurProvenance) {
    Projet projet;
    projet.image = petite_image();
    // Same size as the image and 255 everywhere, so the mask covers all of it.
    projet.masque = cv::Mat(projet.image.size(), CV_8U, cv::Scalar(255));
    // The project's settings must be told apart from the defaults: the plain image is expected to
    // keep PARAMS_DEFAUT.fils, the project its own 70.
    projet.parametres.fils = 70;
    projet.centre_manuel = cv::Point(100, 90);
    projet.echelle = Echelle{2.0, 1.0, "mm"};
    // The project is presented under this name, not its file's: the result is called IMG-coupe.png
    // although the entry is essai.abx.
    projet.nom_image_origine = "coupe.png";
    const fs::path abx = racine() / "essai.abx";
    sauvegarder_projet(abx, projet);
    const std::vector<fs::path> chemins = {image("a.png"), abx, fichier("patient_dupont.png", "pas une image")};
    ASSERT_EQ(genre_entree(abx), GenreEntree::Projet);
    // No such file exists here: the kind is decided from the extension, ignoring case, without
    // opening anything.
    ASSERT_EQ(genre_entree(racine() / "B.ZIP"), GenreEntree::Projet);

    ContexteLot contexte;
    // Laid over the settings of each entry and replacing only the key given: the image gets the
    // defaults with tophat 7, the project keeps fils at 70 and also takes 7.
    contexte.surcharges = {{"tophat", Valeur(7)}};
    contexte.nommer = [](const std::string& texte) { return "IMG-" + fs::path(texte).stem().string() + ".png"; };
    contexte.masquer_noms = true;
    const IssuesLot issues = analyser_entrees(entrees(chemins), contexte, {}, {}, 2);
    ASSERT_EQ(issues.size(), 3u);

    const IssueEntree& a = issues[0];
    EXPECT_EQ(a.resultat.nom, "IMG-a.png");
    EXPECT_EQ(a.source.nom, "IMG-a.png");
    EXPECT_EQ(a.source.fichier, FichierSource::Image);
    EXPECT_EQ(a.source.empreinte, sha256(chemins[0]));
    EXPECT_EQ(a.resultat.empreinte, a.source.empreinte);
    ASSERT_TRUE(a.source.reglages.has_value());
    EXPECT_EQ(a.source.reglages->parametres.fils, PARAMS_DEFAUT.fils);
    EXPECT_EQ(a.source.reglages->parametres.tophat, 7);
    // A null result means that the column is absent: without a scale, no unit is exported.
    EXPECT_EQ(a.resultat.donnees.trouver("Unité de mesure"), nullptr);

    const IssueEntree& p = issues[1];
    EXPECT_TRUE(p.resultat.erreur.empty()) << p.resultat.erreur;
    EXPECT_EQ(p.resultat.nom, "IMG-coupe.png");
    EXPECT_EQ(p.source.fichier, FichierSource::Projet);
    // The digest is that of the project file as read from disk, not of the image stored inside;
    // the field checked above says which of the two it is.
    EXPECT_EQ(p.source.empreinte, sha256(abx));
    ASSERT_TRUE(p.source.reglages.has_value());
    EXPECT_EQ(p.source.reglages->parametres.fils, 70);
    EXPECT_EQ(p.source.reglages->parametres.tophat, 7);
    EXPECT_EQ(p.source.reglages->centre_manuel, std::optional<cv::Point>(cv::Point(100, 90)));
    EXPECT_EQ(p.source.reglages->echelle, (Echelle{2.0, 1.0, "mm"}));
    EXPECT_EQ(p.resultat.donnees.trouver("Centre X")->entier(), 100);
    EXPECT_EQ(p.resultat.donnees.trouver("Unité de mesure")->texte(), "mm");

    const IssueEntree& refus = issues[2];
    EXPECT_EQ(refus.resultat.erreur,
              "Le fichier « IMG-patient_dupont.png » est corrompu ou n'est pas une image valide.");
    // Settings are optional because this entry failed before any applied, yet its digest is still
    // known and can identify the file.
    EXPECT_FALSE(refus.source.reglages.has_value());
    EXPECT_EQ(refus.source.empreinte, sha256(chemins[2]));
    EXPECT_EQ(enregistrement_lot(refus.resultat),
              enregistrement_erreur("IMG-patient_dupont.png", refus.resultat.erreur));
    // A successful result is exported as its own data, unchanged; the refused one above becomes an
    // error record made from its displayed name and message.
    EXPECT_EQ(enregistrement_lot(a.resultat), a.resultat.donnees);
}

// Un centre hors de l'image est ramené dedans et le dit ; les vues demandées sont encodées.
TEST_F(Lot, CentreRameneEtVuesEncodees) {
    ContexteLot contexte;
    // Each coordinate is brought back separately to the nearest valid one: -5 becomes 0, and 1000
    // becomes 199 in an image 200 pixels high.
    contexte.centre = cv::Point(-5, 1000);
    contexte.encoder_vues = true;
    const IssuesLot issues = analyser_entrees(entrees({image("a.png")}), contexte, {}, {}, 2);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].avertissements,
              std::vector<std::string>{"« a.png » : le centre (-5, 1000) est hors de l'image (240 × 200 px) ; "
                                       "il est ramené en (0, 199)."});
    // The moved centre is the one used and exported, not the one requested.
    EXPECT_EQ(issues[0].resultat.donnees.trouver("Centre Y")->entier(), 199);
    ASSERT_FALSE(issues[0].vues.empty());
    EXPECT_EQ(issues[0].vues.front().fichier, "Rendu_Final_Complet.png");
    // View errors have their own field, apart from the error of the analysis.
    EXPECT_TRUE(issues[0].erreur_vues.empty());
}
