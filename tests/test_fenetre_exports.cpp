// Les exports de la vraie fenêtre principale, menés comme par un utilisateur : les boîtes
// de fichiers et de messages sont remplies et validées à leur apparition. Ce qui est
// écrit est relu : images décodées, classeurs par un lecteur de classeur, rapport par
// pdftotext et pdfimages, archive de diagnostic membre par membre.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "documents/projet.h"
#include "lecteur_classeur.h"
#include "outils_essais.h"
#include "outils_fenetre.h"
#include "support/chemins.h"
#include "support/confidentialite.h"
#include "synthese.h"
#include "ui/dialogues.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

using namespace dalvexor;
using essai::enfant;
using namespace dalvexor::essais;
using essai::Pilote;
namespace fs = std::filesystem;

namespace {

// Un lot qui ne commence qu'une fois son arrêt demandé : l'annulation arrive toujours
// avant la fin, puis le vrai travail du LotWorker la constate.
class LotRetenu : public LotWorker {
public:
    using LotWorker::LotWorker;

protected:
    // The loop polls the interruption flag every 2 ms and has no other way out, so a test using
    // this class must have the window cancel the batch or the thread never ends. The inherited
    // run() then starts with the flag already set.
    void run() override {
        while (!isInterruptionRequested()) QThread::msleep(2);
        LotWorker::run();
    }
};

// Un lot dont la tâche rend une empreinte inventée : ce que montre le classeur vient des
// issues du lot, jamais d'une relecture du fichier par la fenêtre.
class LotEmpreinteInventee : public LotWorker {
public:
    using LotWorker::LotWorker;
    // Sixty-four characters, the length of a SHA-256 digest in hexadecimal, but a value no real
    // file is expected to have. The worker and the test both read it from here, so they can't
    // drift apart.
    static std::string empreinte() { return std::string(64, 'e'); }

protected:
    // Neither the entries nor the inherited run() is used: one outcome is emitted whatever was
    // asked for. It therefore suits only a batch made of the single file a.png, at index 0. The
    // same digest goes into the result and into the source, so the two agree.
    void run() override {
        IssueEntree issue;
        issue.resultat = ResultatLot{0, "a.png", Valeur::objet_vide(), "illisible", empreinte()};
        issue.source = SourceAnalysee{"a.png", empreinte(), std::nullopt, FichierSource::Image};
        emit termine({issue});
    }
};

// Hashes the raw bytes on disk rather than the decoded pixels. toHex() gives lower-case digits,
// and the comparisons with workbook and report text are case-sensitive, so the exports have to
// write lower case too.
QString sha256(const QString& chemin) {
    return QString::fromLatin1(QCryptographicHash::hash(lire_fichier(chemin), QCryptographicHash::Sha256).toHex());
}

// The seed and the small fixed size make each sample quick to analyse and built from known
// options. A failed QVERIFY in this helper marks the test as failed but returns only from the
// helper, so the caller carries on.
void ecrire_tissu(const QString& chemin, int graine = 1) {
    synthese::OptionsTissu options;
    options.largeur = 160;
    options.hauteur = 120;
    options.filaments = 8;
    options.graine = static_cast<std::uint64_t>(graine);
    QVERIFY(cv::imwrite(chemin.toStdString(), synthese::image_tissu(options)));
}

// Fenêtre avec le vrai moteur d'analyse.
struct Banc : essai::BancMoteur {
    using BancMoteur::BancMoteur;

    // Ouvre une image de tissu sous ce nom et attend son résultat et son empreinte.
    void ouvrir(const QString& nom) {
        ecrire_tissu(chemin(nom));
        QVERIFY(essai::ouvrir_image(f(), chemin(nom)));
        // Two waits are needed. The session can be idle before it has produced anything, hence the
        // added check that views exist; the digest is awaited on its own because the exports
        // compared with sha256() need it. Each wait gives up after 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!f().session().en_cours() && !f().vues().empty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(f().empreinte_source().has_value(), 60000);
    }
    // With no toast yet, the index is -1 and QList::value() returns an empty string instead of
    // reading out of bounds, so a comparison simply fails.
    QString dernier_toast() const { return fenetre->toasts().messages().value(fenetre->toasts().messages().size() - 1); }
};

// The text must match exactly. When no entry has it the result is null, which the caller has to
// test before triggering. The menu keeps its actions; the pointer is only borrowed.
QAction* action_du_menu(QMenu* menu, const QString& texte) {
    for (QAction* a : menu->actions()) {
        if (a->text() == texte) return a;
    }
    return nullptr;
}

}  // namespace

// Qt Test runs initTestCase() first, then each slot, once per row when a matching _data slot
// exists. Each test builds its own window, so no result passes from one to the next. What they
// share is the temporary home folder, a member so that it lasts for the whole run and is deleted
// with the object.
class TestFenetreExports : public QObject {
    Q_OBJECT
    QTemporaryDir maison_;

private slots:
    // Un dossier personnel jetable, avec son dossier « Documents » où les boîtes proposent d'écrire.
    void initTestCase() {
        // Test mode and both variables must be set before dossier_documents() is first called,
        // since later tests build their expected paths from it. HOME serves Unix and USERPROFILE
        // serves Windows.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(maison_.isValid());
        qputenv("HOME", maison_.path().toUtf8());
        qputenv("USERPROFILE", maison_.path().toUtf8());
        QVERIFY(QDir().mkpath(dossier_documents()));
        // Confirms that the redirection took effect. If it did not, the proposed names checked
        // below would point into the real user's folder.
        QVERIFY(dossier_documents().startsWith(maison_.path()));
    }

    // Sans résultat, chaque export le dit sans ouvrir de boîte.
    void rien_a_exporter_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("attendu");
        QTest::newRow("excel") << "excel" << "Aucun résultat à exporter : lancez d'abord une analyse.";
        QTest::newRow("pdf") << "pdf" << "Aucune analyse disponible : ouvrez d'abord une image.";
        QTest::newRow("image") << "image" << "Aucune analyse à exporter : ouvrez d'abord une image.";
    }
    void rien_a_exporter() {
        QFETCH(QString, action);
        QFETCH(QString, attendu);
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        // Translates the short row key into the object name of the action. at() throws on an
        // unknown key, so a row added to the data without an entry here stops the test instead of
        // triggering nothing.
        const std::map<QString, QString> actions = {
            {"excel", "act_export_excel"}, {"pdf", "act_rapport_pdf"}, {"image", "act_export_image"}};
        // QAction::trigger() does nothing on a disabled action, so the action has to stay enabled
        // without a result for the toast to appear. No Pilote is set up because no box is
        // expected.
        enfant<QAction>(f, actions.at(action))->trigger();
        QCOMPARE(banc.dernier_toast(), attendu);
    }

    // Une vue nommée : nom proposé nettoyé dans Documents ; « .jpg » donne un JPEG, sinon un PNG fidèle.
    void vue_nommee_png_ou_jpeg() {
        Banc banc;
        banc.ouvrir("echantillon.png");
        AnalyseurMarquageApp& f = banc.f();
        QAction* originale = action_du_menu(enfant<QMenu>(f, "menu_export_vue"), VUE_AVANT);
        QVERIFY(originale != nullptr);

        Pilote pilote;
        // Answers are queued before the triggers because each trigger opens a modal box and
        // returns only once it is closed. They are used in order: the first export receives
        // vue.jpg, the second vue.png.
        pilote.fichier(banc.chemin("vue.jpg")).fichier(banc.chemin("vue.png"));
        originale->trigger();
        originale->trigger();
        QVERIFY(pilote.fini());
        QCOMPARE(pilote.titres.value(0), QString("Enregistrer : 1a. Originale (Couleur)"));
        // Shows the cleaning rule on a real name: spaces become underscores, while the dot and the
        // parentheses stay. "1a. Originale (Couleur)" becomes "1a._Originale_(Couleur)", followed
        // by the base name of the image.
        QCOMPARE(pilote.proposes.value(0), QDir(dossier_documents()).filePath("1a._Originale_(Couleur)_echantillon.png"));
        // The leading bytes are checked because the extension proves nothing: FF D8 FF opens a
        // JPEG, and 89 followed by "PNG" opens a PNG.
        QVERIFY(lire_fichier(banc.chemin("vue.jpg")).startsWith("\xFF\xD8\xFF"));
        QVERIFY(lire_fichier(banc.chemin("vue.png")).startsWith("\x89PNG"));
        const cv::Mat relue = cv::imread(banc.chemin("vue.png").toStdString());
        const cv::Mat source = cv::imread(banc.chemin("echantillon.png").toStdString());
        // NORM_INF is the largest absolute difference over all pixels and channels, so 0.0 means
        // that not one value changed. Only the PNG is held to this; JPEG is lossy and would not
        // pass.
        QCOMPARE(cv::norm(relue, source, cv::NORM_INF), 0.0);
        QCOMPARE(banc.dernier_toast(), QString("Image enregistrée : vue.png"));
    }

    // L'image affichée est la vue choisie, même grise et zoomée, pas le rendu final.
    void image_affichee_grise_telle_quelle() {
        Banc banc;
        banc.ouvrir("echantillon.png");
        AnalyseurMarquageApp& f = banc.f();
        // Takes the first view with a single channel, whichever it is, so the test does not depend
        // on a view's name. The iterator points into the window's own list and is read again after
        // the export, so that list must not be rebuilt in between.
        const auto grise = std::find_if(f.vues().begin(), f.vues().end(),
                                        [](const Vue& v) { return v.image.channels() == 1; });
        QVERIFY(grise != f.vues().end());
        enfant<QComboBox>(f, "combo_vue_principale")->setCurrentText(QString::fromStdString(grise->nom));
        f.zoom_avant();
        f.zoom_avant();

        Pilote pilote;
        pilote.fichier(banc.chemin("affichee.png"));
        enfant<QAction>(f, "act_export_image")->trigger();
        QCOMPARE(pilote.proposes.value(0), QDir(dossier_documents()).filePath("visuel_echantillon.png"));
        // IMREAD_UNCHANGED keeps the channels as stored. The default mode would turn a grey file
        // into three equal channels and hide how the export really wrote it.
        const cv::Mat relue = cv::imread(banc.chemin("affichee.png").toStdString(), cv::IMREAD_UNCHANGED);
        // The window was zoomed twice, so an export of what the screen shows would differ in size.
        // Equality proves that the full view was written.
        QCOMPARE(relue.size(), grise->image.size());
        std::vector<cv::Mat> canaux;
        cv::split(relue, canaux);
        // The grey view is expected as a colour file in which each of the three channels repeats
        // it: a pixel of 128 must read back as 128, 128, 128.
        for (int c = 0; c < 3; ++c) QCOMPARE(cv::norm(canaux[static_cast<std::size_t>(c)], grise->image, cv::NORM_INF), 0.0);
        QCOMPARE(banc.dernier_toast(), QString("Image enregistrée : affichee.png"));
    }

    // Classeur des mesures affichées : colonnes d'échelle, valeurs converties selon l'unité,
    // et la feuille « Paramètres » du résultat affiché.
    void excel_selon_l_unite_data() {
        QTest::addColumn<QString>("unite");
        QTest::addColumn<double>("px_ref");
        QTest::newRow("micrometres") << "µm" << 2.0;
        QTest::newRow("pixels") << "px" << 1.0;
    }
    void excel_selon_l_unite() {
        QFETCH(QString, unite);
        QFETCH(double, px_ref);
        Banc banc;
        banc.ouvrir("echantillon.png");
        AnalyseurMarquageApp& f = banc.f();
        // The scale is set once the analysis is over, so the workbook has to take the document's
        // scale at export time. In the first row, 2 pixels stand for 1 µm.
        f.document().poser_echelle(Echelle{px_ref, 1.0, unite.toStdString()});

        Pilote pilote;
        pilote.fichier(banc.chemin("r.xlsx"));
        enfant<QAction>(f, "act_export_excel")->trigger();
        QCOMPARE(pilote.titres.value(0), QString("Enregistrer Excel"));
        QCOMPARE(pilote.proposes.value(0), QDir(dossier_documents()).filePath("resultats_echantillon.xlsx"));
        const ClasseurLu lu = lire_classeur(banc.chemin("r.xlsx").toStdString());
        QCOMPARE(lu.feuilles.size(), std::size_t(2));
        const FeuilleLue& mesures = lu.feuilles[0];
        QCOMPARE(mesures.lignes.size(), std::size_t(2));
        const std::vector<std::string> colonnes = mesures.textes(0);
        QCOMPARE(colonnes.front(), std::string("Fichier"));
        // Returns the column's index, or the number of columns when the name is absent. That is
        // why the checks below compare with colonnes.size() to learn whether a column exists.
        const auto position = [&](const std::string& nom) {
            return std::find(colonnes.begin(), colonnes.end(), nom) - colonnes.begin();
        };
        QVERIFY(position("Unité de mesure") < static_cast<std::ptrdiff_t>(colonnes.size()));
        QVERIFY(position("Pétales") < position("Unité de mesure"));
        const bool convertie = position("Aire Forme (µm²)") < static_cast<std::ptrdiff_t>(colonnes.size());
        QCOMPARE(convertie, unite != "px");
        if (convertie) {
            const QVariant px = mesures.cellule(1, static_cast<std::size_t>(position("Aire Forme (px)")));
            const QVariant um = mesures.cellule(1, static_cast<std::size_t>(position("Aire Forme (µm²)")));
            // With 2 pixels per µm, one µm² covers 2 × 2 = 4 pixels, hence the division by 4.
            // Multiplying by 100, rounding and dividing again keeps two decimals: 1001 px gives
            // 250.25 µm².
            QCOMPARE(um.toDouble(), std::round(px.toDouble() / 4.0 * 100) / 100);
        }
        const FeuilleLue& p = lu.feuille("Paramètres");
        // A missing setting falls back to row 9999, well past the end of the sheet, rather than to
        // row 0, whose content could be mistaken for a value.
        const auto valeur = [&](const std::string& reglage) { return p.cellule(p.trouver_ligne(reglage).value_or(9999), 1); };
        QCOMPARE(valeur("Échelle : unité").toString(), unite);
        QCOMPARE(valeur("Sensibilité marquage (fils)").toInt(), f.lire_parametres().fils);
        // The sheet also holds a table of source files, whose heading row begins with "Fichier".
        // Data starts on the next row, with the name in column 0 and the digest in column 1.
        const std::size_t titres = p.trouver_ligne("Fichier").value_or(0);
        QCOMPARE(p.cellule(titres + 1, 0).toString(), QString("echantillon.png"));
        QCOMPARE(p.cellule(titres + 1, 1).toString(), sha256(banc.chemin("echantillon.png")));
        QCOMPARE(banc.dernier_toast(), QString("Résultats exportés : r.xlsx"));
    }

    // Ouvert depuis un projet : l'empreinte du classeur est celle de l'archive, et il le dit.
    void excel_d_un_projet_dit_l_empreinte_de_l_archive() {
        Banc banc;
        ecrire_tissu(banc.chemin("coupe.png"));
        Projet projet;
        projet.image = cv::imread(banc.chemin("coupe.png").toStdString());
        // The mask must have the same size as the image and one channel; 255 everywhere selects
        // the whole picture.
        projet.masque = cv::Mat(projet.image.size(), CV_8UC1, cv::Scalar(255));
        projet.nom_image_origine = "coupe.png";
        sauvegarder_projet(banc.chemin("essai.abx").toStdString(), projet);
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::ouvrir_projet(f, banc.chemin("essai.abx")));
        QTRY_VERIFY_WITH_TIMEOUT(!f.session().en_cours() && !f.vues().empty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(f.empreinte_source().has_value(), 60000);

        Pilote pilote;
        pilote.fichier(banc.chemin("r.xlsx"));
        enfant<QAction>(f, "act_export_excel")->trigger();
        QVERIFY(pilote.fini());
        const FeuilleLue p = lire_classeur(banc.chemin("r.xlsx").toStdString()).feuille("Paramètres");
        const std::size_t titres = p.trouver_ligne("Fichier").value_or(0);
        QCOMPARE(p.textes(titres).at(2), std::string("Empreinte de"));
        QCOMPARE(p.cellule(titres + 1, 0).toString(), QString("coupe.png"));
        // The expected digest is that of essai.abx, not of coupe.png, although the name on the
        // same row is the image's. The third column exists to tell the reader which file the
        // digest belongs to.
        QCOMPARE(p.cellule(titres + 1, 1).toString(), sha256(banc.chemin("essai.abx")));
        QCOMPARE(p.cellule(titres + 1, 2).toString(), QString("l'archive du projet (.abx)"));
    }

    // Un échec d'écriture ouvre la boîte « Réessayer » ; après réparation, le classeur est écrit.
    void reessai_apres_echec_d_ecriture() {
        Banc banc;
        banc.ouvrir("echantillon.png");
        // Le fichier temporaire est un dossier : l'écriture échoue, même pour root.
        QVERIFY(QDir().mkpath(banc.chemin("r.xlsx.tmp")));
        Pilote pilote;
        // The lambda removes the obstructing folder while the box is being answered, so the second
        // attempt finds the temporary name free. Capturing by reference is fine here: trigger()
        // returns only after the boxes are closed, while banc still exists.
        pilote.fichier(banc.chemin("r.xlsx")).bouton("Réessayer", [&] { QDir(banc.chemin("r.xlsx.tmp")).removeRecursively(); });
        enfant<QAction>(banc.f(), "act_export_excel")->trigger();
        QVERIFY(pilote.fini());
        QCOMPARE(pilote.titres.value(1), QString("Export Excel"));
        QVERIFY(QFileInfo(banc.chemin("r.xlsx")).isFile());
        QCOMPARE(lire_classeur(banc.chemin("r.xlsx").toStdString()).feuilles.size(), std::size_t(2));
        QCOMPARE(banc.dernier_toast(), QString("Résultats exportés : r.xlsx"));

        // « Annuler » : rien d'écrit, pas de toast de succès.
        QVERIFY(QDir().mkpath(banc.chemin("s.xlsx.tmp")));
        // The count is taken beforehand because the last toast is still the success message of the
        // first export. Reading its text would not show whether a new one was added.
        const qsizetype toasts = banc.f().toasts().messages().size();
        pilote.fichier(banc.chemin("s.xlsx")).bouton("Annuler");
        enfant<QAction>(banc.f(), "act_export_excel")->trigger();
        QVERIFY(!QFileInfo::exists(banc.chemin("s.xlsx")));
        QCOMPARE(banc.f().toasts().messages().size(), toasts);
    }

    // Lot : ordre des noms (majuscules d'abord), colonnes selon la première erreur, résumé.
    void lot_ordre_et_colonnes_data() {
        QTest::addColumn<QStringList>("bonnes");
        QTest::addColumn<QStringList>("mauvaises");
        QTest::addColumn<QStringList>("ordre");
        QTest::addColumn<QString>("deuxieme_colonne");
        QTest::addColumn<QString>("resume");
        // "B" (66) sorts before "a" (97) by character code, unlike in a dictionary order. The
        // second column follows from the first row: measures if that image succeeded, "Erreur" if
        // it failed, since columns are taken in the order the rows bring them.
        QTest::newRow("majuscules d'abord") << QStringList{"a.png", "B.png"} << QStringList{} << QStringList{"B.png", "a.png"}
                                            << "Aire Forme (px)"
                                            << "2 image(s) analysée(s) : lot.xlsx\nCliquez pour voir les résultats du lot.";
        QTest::newRow("première en erreur") << QStringList{"b.png"} << QStringList{"a.png"} << QStringList{"a.png", "b.png"}
                                               << "Erreur"
                                               << "1 image(s) analysée(s), 1 en erreur : lot.xlsx\nEn erreur : a.png\n"
                                                  "Cliquez pour voir les résultats du lot.";
        QTest::newRow("dernière en erreur") << QStringList{"a.png"} << QStringList{"b.png"} << QStringList{"a.png", "b.png"}
                                               << "Aire Forme (px)"
                                               << "1 image(s) analysée(s), 1 en erreur : lot.xlsx\nEn erreur : b.png\n"
                                                  "Cliquez pour voir les résultats du lot.";
    }
    void lot_ordre_et_colonnes() {
        QFETCH(QStringList, bonnes);
        QFETCH(QStringList, mauvaises);
        QFETCH(QStringList, ordre);
        QFETCH(QString, deuxieme_colonne);
        QFETCH(QString, resume);
        Banc banc;
        QVERIFY(QDir().mkpath(banc.chemin("images")));
        for (const QString& n : bonnes) ecrire_tissu(banc.chemin("images/" + n));
        // These files have an image extension but plain text inside, so they are picked from the
        // folder and fail later at decoding. notes.txt, by contrast, must not be picked at all:
        // the row count below would be one too high.
        for (const QString& n : mauvaises) ecrire_fichier(banc.chemin("images/" + n).toStdString(), "pas une image");
        ecrire_fichier(banc.chemin("images/notes.txt").toStdString(), "ignoré");
        AnalyseurMarquageApp& f = banc.f();

        Pilote pilote;
        pilote.fichier(banc.chemin("images")).fichier(banc.chemin("lot.xlsx"));
        enfant<QAction>(f, "act_lot")->trigger();
        QVERIFY(pilote.fini());
        QCOMPARE(pilote.titres, QStringList({"Dossier d'images à analyser", "Enregistrer les résultats du lot"}));
        QCOMPARE(pilote.proposes.value(1), QDir(dossier_documents()).filePath("analyse_lot.xlsx"));
        // These checks must come before any wait. QTRY lets events through, after which the batch
        // may have advanced past 0 or finished.
        QVERIFY(f.lot_en_cours());
        QVERIFY(!enfant<QAction>(f, "act_lot")->isEnabled());
        QCOMPARE(enfant<QLabel>(f, "EtapeAnalyse")->text(), QString("Lot : 0 / %1").arg(ordre.size()));
        // isVisibleTo() asks whether the zone would show if the window did, so the check works
        // even though this test never shows the window.
        QVERIFY(enfant<QWidget>(f, "zone_progression")->isVisibleTo(&f));
        QTRY_VERIFY_WITH_TIMEOUT(!f.lot_en_cours(), 60000);
        QVERIFY(enfant<QAction>(f, "act_lot")->isEnabled());
        QVERIFY(!enfant<QWidget>(f, "zone_progression")->isVisibleTo(&f));
        QCOMPARE(banc.dernier_toast(), resume);

        const ClasseurLu lu = lire_classeur(banc.chemin("lot.xlsx").toStdString());
        const FeuilleLue& m = lu.feuilles.at(0);
        QCOMPARE(m.lignes.size(), std::size_t(ordre.size() + 1));
        for (qsizetype i = 0; i < ordre.size(); ++i) QCOMPARE(m.cellule(std::size_t(i + 1), 0).toString(), ordre[i]);
        const std::vector<std::string> colonnes = m.textes(0);
        QCOMPARE(QString::fromStdString(colonnes.at(1)), deuxieme_colonne);
        QCOMPARE(std::count(colonnes.begin(), colonnes.end(), "Erreur"), std::ptrdiff_t(mauvaises.isEmpty() ? 0 : 1));
        QVERIFY(std::find(colonnes.begin(), colonnes.end(), "Unité de mesure") == colonnes.end());
        // When no image failed, this is the number of columns, one past the last. Reading there
        // must give an invalid cell for each row, which is what the loop below expects of good
        // images.
        const std::size_t erreur = std::size_t(std::find(colonnes.begin(), colonnes.end(), "Erreur") - colonnes.begin());
        // Une erreur venue après un succès prend place après les mesures.
        if (!mauvaises.isEmpty() && !mauvaises.contains(ordre.first())) QCOMPARE(erreur, colonnes.size() - 1);
        for (qsizetype i = 0; i < ordre.size(); ++i) {
            const bool mauvaise = mauvaises.contains(ordre[i]);
            QCOMPARE(m.cellule(std::size_t(i + 1), erreur).isValid(), mauvaise);
        }
        // Chaque fichier, avec l'empreinte de ses octets.
        const FeuilleLue& p = lu.feuille("Paramètres");
        const std::size_t titres = p.trouver_ligne("Fichier").value_or(0);
        for (qsizetype i = 0; i < ordre.size(); ++i)
            QCOMPARE(p.cellule(titres + 1 + std::size_t(i), 1).toString(), sha256(banc.chemin("images/" + ordre[i])));
    }

    // Sous pseudonyme, le message d'erreur d'une image du lot ne cite jamais son nom réel.
    void lot_sous_pseudonyme_sans_nom_reel() {
        Banc banc(true);
        QVERIFY(QDir().mkpath(banc.chemin("images")));
        ecrire_fichier(banc.chemin("images/patient_dupont.png").toStdString(), "pas une image");
        Pilote pilote;
        pilote.fichier(banc.chemin("images")).fichier(banc.chemin("lot.xlsx"));
        banc.f().analyser_dossier();
        QTRY_VERIFY_WITH_TIMEOUT(!banc.f().lot_en_cours(), 60000);
        const FeuilleLue m = lire_classeur(banc.chemin("lot.xlsx").toStdString()).feuilles.at(0);
        const QString pseudonyme = m.cellule(1, 0).toString();
        QVERIFY(est_pseudonyme(pseudonyme));
        QCOMPARE(m.cellule(1, 1).toString(),
                 QString("Le fichier « %1 » est corrompu ou n'est pas une image valide.").arg(pseudonyme));
        // The shared strings table is searched as well, because a name could remain in a cell the
        // checks above do not look at.
        const std::string tout = lire_membre_zip(banc.chemin("lot.xlsx").toStdString(), "xl/sharedStrings.xml");
        QVERIFY(tout.find("dupont") == std::string::npos);
    }

    // L'empreinte de chaque image du lot est celle que sa tâche a lue avec le fichier.
    void lot_empreintes_des_taches() {
        Banc banc;
        QVERIFY(QDir().mkpath(banc.chemin("images")));
        ecrire_tissu(banc.chemin("images/a.png"));
        AnalyseurMarquageApp& f = banc.f();
        // The factory has to be in place before the batch starts, since it is what creates the
        // worker. The window is passed as the last constructor argument.
        f.definir_fabrique_lot([&f](std::vector<EntreeLot> entrees, ContexteLot contexte) -> LotWorker* {
            return new LotEmpreinteInventee(std::move(entrees), std::move(contexte), &f);
        });
        Pilote pilote;
        pilote.fichier(banc.chemin("images")).fichier(banc.chemin("lot.xlsx"));
        f.analyser_dossier();
        QTRY_VERIFY_WITH_TIMEOUT(!f.lot_en_cours(), 60000);
        const FeuilleLue p = lire_classeur(banc.chemin("lot.xlsx").toStdString()).feuille("Paramètres");
        const std::size_t titres = p.trouver_ligne("Fichier").value_or(0);
        QCOMPARE(p.cellule(titres + 1, 0).toString(), QString("a.png"));
        // The real digest of a.png is different, so equality shows that the window passed on what
        // the worker reported and did not hash the file again.
        QCOMPARE(p.cellule(titres + 1, 1).toString().toStdString(), LotEmpreinteInventee::empreinte());
    }

    // Échap pendant un lot : « Annulation… », puis aucun classeur et le toast d'annulation ;
    // un second lot est refusé tant que le premier court.
    void lot_annule_par_echap() {
        Banc banc;
        QVERIFY(QDir().mkpath(banc.chemin("images")));
        ecrire_tissu(banc.chemin("images/a.png"));
        AnalyseurMarquageApp& f = banc.f();
        f.definir_fabrique_lot([&f](std::vector<EntreeLot> entrees, ContexteLot contexte) -> LotWorker* {
            return new LotRetenu(std::move(entrees), std::move(contexte), &f);
        });
        Pilote pilote;
        pilote.fichier(banc.chemin("images")).fichier(banc.chemin("lot.xlsx"));
        f.analyser_dossier();
        QVERIFY(f.lot_en_cours());
        // No further answers are queued, so the refusal has to come before the folder box opens.
        // The held worker guarantees that the first batch is still running at this point.
        f.analyser_dossier();
        QCOMPARE(banc.dernier_toast(), QString("Un traitement par lot est déjà en cours."));

        // The window is shown and made active before the key press, as Qt delivers shortcuts only
        // to an active window.
        QVERIFY(essai::montrer_active(f));
        QTest::keyClick(enfant<VisionneurInteractif>(f, "visionneur"), Qt::Key_Escape);
        QCOMPARE(enfant<QLabel>(f, "EtapeAnalyse")->text(), QString("Annulation…"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.lot_en_cours(), 60000);
        QVERIFY(f.toasts().messages().contains("Traitement par lot annulé."));
        QVERIFY(!QFileInfo::exists(banc.chemin("lot.xlsx")));
        QVERIFY(enfant<QAction>(f, "act_lot")->isEnabled());
    }

    // Rapport : nom proposé anonymisé ou non, informations gardées pour la fois suivante
    // même quand le fichier n'est pas choisi, PDF relu.
    void rapport_pdf() {
        Banc banc;
        banc.ouvrir("echantillon.png");
        AnalyseurMarquageApp& f = banc.f();
        Pilote pilote;
        // An empty path stands for a file box closed without a choice. The identifier typed in the
        // first box must survive this, as the check on metadonnees_rapport() shows.
        pilote.metadonnees("lot 7", false).fichier(QString());
        enfant<QAction>(f, "act_rapport_pdf")->trigger();
        QVERIFY(pilote.fini());
        QVERIFY(QRegularExpression("/rapport_echantillon_\\d{8}_\\d{4}\\.pdf$").match(pilote.proposes.value(0)).hasMatch());
        QCOMPARE(f.metadonnees_rapport()->identifiant, std::string("lot 7"));

        // This step inspects the box before answering it, which the ready-made metadonnees()
        // answer does not allow. accept() closes the modal box; until then the export can't go on
        // to the file box.
        pilote.puis([](QWidget* w) {
            // Pré-remplie avec la saisie précédente.
            QCOMPARE(w->findChild<QLineEdit*>()->text(), QString("lot 7"));
            QVERIFY(!w->findChild<QCheckBox*>()->isChecked());
            w->findChild<QCheckBox*>()->setChecked(true);
            qobject_cast<QDialog*>(w)->accept();
        });
        const QString pdf = banc.chemin("rapport.pdf");
        pilote.fichier(pdf);
        enfant<QAction>(f, "act_rapport_pdf")->trigger();
        QVERIFY(pilote.fini());
        // Index 1 is the second file box, since the lists of pilote keep growing over the test.
        // With masking on, the proposed name says "analyse" in place of the image's name.
        QVERIFY(QRegularExpression("/rapport_analyse_\\d{8}_\\d{4}\\.pdf$").match(pilote.proposes.value(1)).hasMatch());
        QCOMPARE(banc.dernier_toast(), QString("Rapport PDF créé : rapport.pdf"));

        // Runs a command-line tool and returns its standard output. If the tool is missing or
        // fails, the text is empty, so the positive checks on its content fail rather than pass
        // unnoticed.
        const auto sortie = [](const QString& programme, const QStringList& arguments) {
            QProcess p;
            p.start(programme, arguments);
            p.waitForFinished(60000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString texte = sortie("pdftotext", {"-layout", pdf, "-"});
        QVERIFY2(texte.contains("(nom masqué)"), qPrintable(texte));
        QVERIFY(!texte.contains("echantillon"));
        QVERIFY(texte.indexOf("Paramètres de l'analyse") > texte.indexOf("Mesures calculées"));
        // The digest stays in the report even when the name is masked, so the report can still be
        // matched to its source file.
        QVERIFY(texte.contains(sha256(banc.chemin("echantillon.png"))));
        // With -layout, pdftotext keeps columns apart with a varying number of spaces, hence " +"
        // between the label and its value.
        QVERIFY(texte.contains(QRegularExpression("Sensibilité marquage \\(fils\\) +45")));
        const QStringList images = sortie("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(images.size() >= 2 + 2, qPrintable(images.join('\n')));  // en-tête, trait, avant, après (et le logo)
    }

    // Sous pseudonyme, une image a un seul code : celui des mesures et de la provenance du
    // classeur et du rapport PDF ; son nom réel ne paraît ni dans l'un ni dans l'autre.
    void un_seul_code_par_image() {
        Banc banc(true);
        banc.ouvrir("Dupont Jean.png");
        AnalyseurMarquageApp& f = banc.f();
        Pilote pilote;
        pilote.fichier(banc.chemin("r.xlsx"));
        enfant<QAction>(f, "act_export_excel")->trigger();
        pilote.metadonnees("", true).fichier(banc.chemin("r.pdf"));
        enfant<QAction>(f, "act_rapport_pdf")->trigger();
        QVERIFY(pilote.fini());

        // The expected code is computed again from the file name and the window's own salt. One
        // salt must therefore serve both exports, or the workbook and the report would show
        // different codes for the same image.
        const QString code = pseudonymiser_nom("Dupont Jean.png", f.sel_anonymisation());
        const ClasseurLu lu = lire_classeur(banc.chemin("r.xlsx").toStdString());
        QCOMPARE(lu.feuilles.at(0).cellule(1, 0).toString(), code);
        const FeuilleLue& p = lu.feuille("Paramètres");
        QCOMPARE(p.cellule(p.trouver_ligne("Fichier").value_or(0) + 1, 0).toString(), code);
        QProcess pdftotext;
        pdftotext.start("pdftotext", {"-layout", banc.chemin("r.pdf"), "-"});
        QVERIFY(pdftotext.waitForFinished(60000));
        const QString texte = QString::fromUtf8(pdftotext.readAllStandardOutput());
        QVERIFY2(texte.contains(code + " (nom masqué)"), qPrintable(texte));
        // A workbook can keep text in the shared table or directly in the sheet, so both members
        // are searched, ignoring case.
        for (const std::string& membre : {std::string("xl/sharedStrings.xml"), std::string("xl/worksheets/sheet1.xml")})
            QVERIFY(QString::fromStdString(lire_membre_zip(banc.chemin("r.xlsx").toStdString(), membre))
                        .indexOf("Dupont", 0, Qt::CaseInsensitive) < 0);
        QVERIFY(!texte.contains("Dupont", Qt::CaseInsensitive));
    }

    // Archive de diagnostic : journaux nettoyés, faits de la fenêtre ; un échec le dit une fois.
    void archive_de_diagnostic() {
        Banc banc;
        const QString logs = dossier_logs();
        QVERIFY(QDir().mkpath(logs));
        ecrire_fichier((logs + "/app.log.1").toStdString(), "ancien contact : jean.dupont@example.org\n");
        Pilote pilote;
        const QString zip = banc.chemin("diag.zip");
        pilote.fichier(zip);
        enfant<QAction>(banc.f(), "act_diagnostic")->trigger();
        QVERIFY(pilote.fini());
        QVERIFY(QRegularExpression("/dalvexor_diagnostic_\\d{8}_\\d{4}\\.zip$").match(pilote.proposes.value(0)).hasMatch());
        QCOMPARE(pilote.titres.value(0), QString("Exporter les journaux de diagnostic"));
        const std::string journal = lire_membre_zip(zip.toStdString(), "app.log.1");
        QVERIFY(journal.find("<email>") != std::string::npos);
        QVERIFY(journal.find("dupont") == std::string::npos);
        const Valeur systeme = lire_json(lire_membre_zip(zip.toStdString(), "systeme.json"));
        QVERIFY(systeme.trouver("theme") != nullptr && systeme.trouver("theme")->est_texte());
        QCOMPARE(systeme.trouver("rapports_erreur")->booleen(), false);
        QVERIFY(!lire_membre_zip(zip.toStdString(), "LISEZMOI.txt").empty());
        QCOMPARE(banc.dernier_toast(),
                 QString("Archive de diagnostic créée (chemins et identités retirés des journaux)."));

        // Dossier de destination absent : la boîte « Erreur », sans « Réessayer ».
        pilote.fichier(banc.chemin("absent/diag.zip")).bouton("OK");
        enfant<QAction>(banc.f(), "act_diagnostic")->trigger();
        QVERIFY(pilote.fini());
        // Titles are kept from the start of the test: 0 is the first file box, 1 the second, 2 the
        // error box. The missing folder must not be created by the failed export either.
        QCOMPARE(pilote.titres.value(2), QString("Erreur"));
        QVERIFY(!QFileInfo::exists(banc.chemin("absent")));
        // The log folder is not tied to banc, so the planted log is removed to keep it out of
        // later runs.
        QFile::remove(logs + "/app.log.1");
    }
};

// Creates the application object the widgets need, then runs the test class. The .moc file is
// included after it because a Q_OBJECT class declared in a .cpp needs its generated code in the
// same translation unit.
QTEST_MAIN(TestFenetreExports)
#include "test_fenetre_exports.moc"
