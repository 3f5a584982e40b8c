// Mises à jour devant l'utilisateur, contre un serveur HTTPS local : vérification
// silencieuse ou demandée, version ignorée, boîte de mise à jour et ses états,
// téléchargement vérifié, empreinte fausse et « Réessayer », annulation sans fichier
// partiel, certificat non reconnu, installation depuis la vraie fenêtre principale.
// Les boîtes modales sont conduites comme par un utilisateur : une minuterie lit la
// boîte active et clique. Aucun vrai installeur n'est démarré.
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "base/journal.h"
#include "documents/mise_a_jour.h"
#include "outils_essais.h"
#include "serveur_local.h"
#include "ui/dialogues.h"
#include "ui/main_window.h"
#include "ui/maj.h"
#include "ui/session_analyse.h"
#include "outils_fenetre.h"
#include "worker_essai.h"

using namespace dalvexor;
using essai::enfant;
using dalvexor::test::ReponseLocale;
using dalvexor::test::ServeurLocal;
using dalvexor::test::reponse;
namespace fs = std::filesystem;

namespace {

// Checked after the prefix "Échec : " in the status label of the update box, so the wording and
// final full stop must match the application's text exactly.
const QString MSG_EMPREINTE =
    QStringLiteral("L'empreinte SHA-256 de l'installeur ne correspond pas : fichier rejeté.");
// Ends with a line break because the installer path follows it in the message.
// installation_depuis_la_fenetre cuts this prefix off to recover the path and test that the file
// exists. The same constant also marks, in the data table, the row where installation is
// postponed.
const QString DEBUT_REPORT = QStringLiteral(
    "Mise à jour reportée. L'installeur téléchargé et vérifié reste disponible ici :\n");

// Gives the digest as 64 lower-case hexadecimal characters, the form written into the test
// manifests.
std::string sha256(const std::string& octets) {
    return QCryptographicHash::hash(QByteArray::fromStdString(octets), QCryptographicHash::Sha256).toHex().toStdString();
}

// Builds a body that is the same on every run, so its digest can be computed before it is served.
// The i / 977 term shifts the 256-byte cycle: index 1 gives 131, index 2 gives 262 & 0xFF = 6, and
// index 977 gives 244 where i * 131 alone would give 243. A misplaced or repeated block therefore
// changes the content.
std::string corps_de(std::size_t taille) {
    std::string corps(taille, '\0');
    for (std::size_t i = 0; i < taille; ++i) corps[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return corps;
}

std::string manifeste_json(const std::string& version, const std::string& url, const std::string& empreinte) {
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "sha256": ")" + empreinte +
           R"(", "changelog": ["Correctif", "Nouveaut\u00e9"]})";
}

// Deux identités auto-signées : la première est reconnue par les clients de l'essai, la seconde jamais.
const std::optional<test::IdentiteTls>& identite(int i) {
    // The function-local static creates both identities on the first call and keeps them for the
    // whole run, so servers and clients refer to the same certificates. An entry is empty if
    // creation failed, which initTestCase checks before any test dereferences it. The index must
    // be 0 or 1.
    static const std::array<std::optional<test::IdentiteTls>, 2> ids = {test::fabriquer_identite_tls(),
                                                                        test::fabriquer_identite_tls()};
    return ids[static_cast<std::size_t>(i)];
}

UpdateWorker::FabriqueClient client_reconnaissant_la_premiere() {
    // The certificate is copied into the lambda, so the factory can be called later, after this
    // function has returned. Calling it again builds a separate client with the same accepted
    // root.
    const QSslCertificate racine = identite(0)->certificat;
    return [racine] { return std::make_unique<ClientHttpsQt>(QList<QSslCertificate>{racine}); };
}

// Réseau qui cale après le premier bloc d'un installeur (.exe) jusqu'à ce que son thread
// reçoive une demande d'arrêt : une annulation tombe toujours en plein téléchargement.
class ClientQuiCale : public ClientHttp {
public:
    // Takes ownership of the wrapped client, which does the real network work; this class just
    // changes the pace at which the installer body is read.
    explicit ClientQuiCale(std::unique_ptr<ClientHttp> interne) : interne_(std::move(interne)) {}
    std::unique_ptr<ReponseHttp> get(const RequeteHttp& requete) override {
        auto reponse = interne_->get(requete);
        // The manifest must arrive at normal speed, otherwise the update box would not open. The
        // final .exe in the address is what selects the slow response.
        if (!requete.url.ends_with(".exe")) return reponse;
        return std::make_unique<Reponse>(std::move(reponse));
    }

private:
    class Reponse : public ReponseHttp {
    public:
        explicit Reponse(std::unique_ptr<ReponseHttp> r) : r_(std::move(r)) {}
        int statut() const override { return r_->statut(); }
        std::string url_finale() const override { return r_->url_finale(); }
        std::optional<std::string> longueur_annoncee() const override { return r_->longueur_annoncee(); }
        // The first call passes straight through, so the box can receive one progress report with
        // a known total. From the second call on, the reading thread polls every 5 ms for an
        // interruption request, then still hands the read to the inner response.
        bool lire(std::string& bloc, std::size_t maximum) override {
            if (blocs_++ > 0) {
                // An upper bound for one read: if nobody asks the thread to stop, it resumes after
                // 30 seconds and does not hang the test run.
                const QDeadlineTimer limite(30000);
                while (!QThread::currentThread()->isInterruptionRequested() && !limite.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return r_->lire(bloc, maximum);
        }

    private:
        std::unique_ptr<ReponseHttp> r_;
        int blocs_ = 0;
    };
    std::unique_ptr<ClientHttp> interne_;
};

// Fichiers présents dans les dossiers de téléchargement (sous le TMPDIR de l'essai).
QStringList fichiers_telecharges() {
    // Collects bare names, not paths, and the recursion also lists subfolders. An empty download
    // folder adds nothing to the result, which is why the tests check dossiers_telechargement() as
    // well.
    QStringList noms;
    for (const auto& dossier : fs::directory_iterator(QDir::tempPath().toStdString())) {
        if (!dossier.path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ)) continue;
        for (const auto& f : fs::recursive_directory_iterator(dossier.path()))
            noms << QString::fromStdString(f.path().filename().string());
    }
    return noms;
}

// Dossiers de téléchargement présents (sous le TMPDIR de l'essai), vides ou non.
int dossiers_telechargement() {
    // Counting the folders themselves shows leftovers that fichiers_telecharges() cannot: a
    // cancelled download that deleted its file but kept its folder gives an empty list there and 1
    // here.
    int n = 0;
    for (const auto& dossier : fs::directory_iterator(QDir::tempPath().toStdString()))
        n += dossier.path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ) ? 1 : 0;
    return n;
}

// Entrées de journal gardées pendant la vie de l'objet.
struct Ecoute {
    // Guards messages, since log entries may come from a worker thread while the test reads the
    // list from the main thread.
    std::mutex verrou;
    QStringList messages;
    Ecoute() {
        // The callback captures this, so the destructor has to replace it before the object goes
        // away, or a later log entry would write into freed memory. The destructor installs an
        // empty output and does not restore whatever was there before.
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> g(verrou);
            messages << QString::fromStdString(e.message);
        });
    }
    ~Ecoute() { installer_sortie_journal({}); }
    // Compares whole entries, not fragments, so the expected text must be the complete log
    // message.
    bool contient(const QString& message) {
        const std::lock_guard<std::mutex> g(verrou);
        return messages.contains(message);
    }
};

// Called from init(), so the file and folder counts of a test start at zero whatever the previous
// one left behind. Entries without the download prefix are kept.
void vider_telechargements() {
    for (const auto& dossier : fs::directory_iterator(QDir::tempPath().toStdString()))
        if (dossier.path().filename().string().starts_with(PREFIXE_DOSSIER_MAJ)) fs::remove_all(dossier.path());
}

// Returns null both when no modal window is open and when the active one has another type.
// Scenario conditions depend on this to wait for the right kind of box.
template <class T>
T* modale() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Looks for the exact label among visible buttons only, since the box changes its buttons from one
// state to the next. A button in a box that has not been shown is not visible either, so tests
// that drive the box directly call show() first. Returns null when nothing matches.
QPushButton* bouton(QWidget* boite, const QString& texte) {
    for (QPushButton* b : boite->findChildren<QPushButton*>())
        if (b->text() == texte && b->isVisible()) return b;
    return nullptr;
}

// Depends on the order in which the box creates its labels: a label added after the status one
// would make the tests read the wrong text.
QString texte_statut(BoiteMiseAJour* boite) {
    // Le statut est la dernière étiquette de la boîte.
    return boite->findChildren<QLabel*>().last()->text();
}

// Suite d'étapes jouées pendant les boucles modales : chaque étape attend que sa
// condition soit vraie, puis agit, comme un utilisateur qui lit l'écran et clique.
// Chaque boîte de message vue est gardée sous la forme « titre | texte » ; une boîte
// encore ouverte après la dernière étape (sauf pendant un téléchargement) est gardée
// sous la forme « inattendue | titre » et refusée.
class Scenario {
public:
    // The timer keeps firing inside the nested event loop of a modal box, so steps advance even
    // while the test function is blocked in a call that opened one. Without a running event loop
    // nothing advances.
    Scenario() {
        QObject::connect(&minuterie_, &QTimer::timeout, [this] { avancer(); });
        minuterie_.start(10);
    }

    // Adds the step at the end of the queue and returns the scenario so that calls can be chained.
    // Conditions are evaluated again on each tick until they hold, so they should be cheap and
    // free of side effects.
    Scenario& quand(std::function<bool()> condition, std::function<void()> action) {
        etapes_.push_back({std::move(condition), std::move(action)});
        return *this;
    }
    // Clique le bouton de ce texte dans la boîte de mise à jour, quand il y paraît actif.
    Scenario& cliquer_maj(const QString& texte) {
        // The box is looked up again in both the condition and the action, because no box exists
        // yet when the step is queued. Requiring an enabled button stops the click from being
        // spent on a greyed one, which would do nothing.
        return quand([texte] {
            auto* b = modale<BoiteMiseAJour>();
            return b && bouton(b, texte) && bouton(b, texte)->isEnabled();
        }, [texte] { QTest::mouseClick(bouton(modale<BoiteMiseAJour>(), texte), Qt::LeftButton); });
    }
    // Répond à la prochaine boîte de message par le bouton de ce texte (« OK » par défaut).
    Scenario& repondre(const QString& texte = QStringLiteral("OK")) {
        return quand([] { return modale<QMessageBox>() != nullptr; }, [this, texte] {
            auto* boite = modale<QMessageBox>();
            // Recorded before the click, because the click closes the box and its text must be
            // read while it is open.
            vues << boite->windowTitle() + " | " + boite->text();
            QAbstractButton* choix = nullptr;
            // Button labels can carry a keyboard mnemonic, so "&OK" has to compare equal to "OK".
            // text() returns a copy, so the button itself keeps its label.
            for (QAbstractButton* b : boite->buttons())
                if (b->text().remove('&') == texte) choix = b;
            // On failure this macro marks the test as failed and leaves just this lambda, with the
            // box still open. If no step remains, the next tick records the box as unexpected and
            // rejects it, so the run goes on.
            QVERIFY2(choix != nullptr, qPrintable(texte));
            QTest::mouseClick(choix, Qt::LeftButton);
        });
    }

    bool fini() const { return etapes_.empty(); }
    // Texts in the order the boxes appeared, expected and unexpected mixed, so a test that
    // compares the whole list also proves that no other box was seen.
    QStringList vues;

private:
    // Plays at most one step per tick. A step whose condition is false blocks those behind it,
    // which keeps the order strict.
    void avancer() {
        // Une boîte qu'aucune étape n'attend est notée puis refusée, au lieu de bloquer l'essai.
        if (etapes_.empty()) {
            auto* boite = modale<QDialog>();
            auto* maj = qobject_cast<BoiteMiseAJour*>(boite);
            // After the click on "Mettre à jour" the queue may be empty while the box is still
            // open for the transfer. Rejecting it then would disturb the download that the test
            // wants to see finish.
            if (boite && !(maj && maj->telechargement_en_cours())) {
                vues << "inattendue | " + boite->windowTitle();
                boite->reject();
            }
            return;
        }
        if (!etapes_.front().condition()) return;
        // The action is moved out first because pop_front destroys the step that holds it.
        // Removing the step before acting also means that fini() is already true while the last
        // action runs.
        const auto action = std::move(etapes_.front().action);
        etapes_.pop_front();
        action();
    }

    struct Etape {
        std::function<bool()> condition;
        std::function<void()> action;
    };
    std::deque<Etape> etapes_;
    QTimer minuterie_;
};

// Gestionnaire sur une fenêtre nue : la question d'enregistrement, la fermeture et
// le lanceur sont des espions.
struct Banc {
    // Declared before reglages because the settings path is built from it. Members are destroyed
    // in reverse order, so the settings are written out before the folder is deleted.
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    QWidget fenetre;
    GestionnaireMiseAJour* maj = nullptr;
    // The canned answer of the save question: true lets the installation go on. The counters below
    // record how often the manager asked and how often it closed the window.
    bool reponse_sauvegarde = true;
    int questions = 0;
    int fermetures = 0;
    std::vector<fs::path> lances;

    explicit Banc(const std::string& url_manifeste,
                  UpdateWorker::FabriqueClient fabrique = client_reconnaissant_la_premiere()) {
        OperationsFenetreMaj operations;
        // The comma operator counts the question, then returns the canned answer. These lambdas
        // hold this, so the bench must stay at the same address for as long as the manager lives.
        operations.verifier_sauvegarde = [this] { return ++questions, reponse_sauvegarde; };
        operations.fermer_sans_confirmation = [this] { ++fermetures; };
        maj = new GestionnaireMiseAJour(&fenetre, reglages, std::move(operations));
        // The reference for the version comparisons: against 1.0, a manifest with 9.0 is newer and
        // one with 1.0.0 is equal.
        maj->version = QStringLiteral("1.0");
        maj->url = QString::fromStdString(url_manifeste);
        // A null factory leaves the manager with its own client, which is how
        // certificat_non_reconnu_refuse tests a client that has not been told about the test
        // certificate.
        if (fabrique) maj->definir_fabrique_client(std::move(fabrique));
        // The path is recorded and no process is started, so tests can check what would have been
        // launched and that it happened once.
        maj->definir_lanceur([this](const fs::path& chemin) { lances.push_back(chemin); });
        // Le parcours de l'installeur, quelle que soit la plate-forme de l'essai.
        maj->definir_mode_installation(ModeInstallation::Installeur);
    }

    // Les workers lancés ont rendu leur résultat et ont été supprimés.
    bool au_repos() const { return maj->findChildren<UpdateWorker*>().isEmpty(); }
};

}  // namespace

// Qt Test runs the private slots one by one; a slot ending in _data supplies the rows for the test
// of the same name, and init() runs again before each row.
class TestMaj : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Redirects the standard locations to test folders, so the run does not touch the user's
        // own data. It is set here, before any window is created.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(identite(0) && identite(1), "la commande openssl n'a pas pu fabriquer de certificat");
    }
    void init() { vider_telechargements(); }

    // ------------------------------------------------------------ boîte seule

    void progression_data() {
        QTest::addColumn<int>("recus");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("statut");
        QTest::addColumn<int>("maximum");  // 0 : barre occupée, sans étendue
        QTest::addColumn<int>("valeur");
        // The label counts in units of 1,048,576 bytes: 10485760 gives 10.0 and 20971520 gives
        // 20.0, hence 50 percent.
        QTest::newRow("moitié") << 10485760 << 20971520 << "Téléchargement : 10.0 / 20.0 Mo" << 100 << 50;
        // A total of 0 means the size is unknown: the label shows the received amount alone and
        // the bar has no range. The -1 tells the test to skip the check of the bar's value.
        QTest::newRow("total inconnu") << 13107200 << 0 << "Téléchargement : 12.5 Mo" << 0 << -1;
        // Receiving 3 MiB out of 1 announced would be 300 percent; the bar must stop at 100 while
        // the label keeps the true figures.
        QTest::newRow("au-delà du total annoncé") << 3145728 << 1048576 << "Téléchargement : 3.0 / 1.0 Mo"
                                                  << 100 << 100;
        // 1999 of 2000 is 99.95 percent and must be cut to 99, so the bar does not show 100 before
        // the last byte has come in.
        QTest::newRow("pourcentage tronqué") << 1999 << 2000 << "Téléchargement : 0.0 / 0.0 Mo" << 100 << 99;
    }
    void progression() {
        QFETCH(int, recus);
        QFETCH(int, total);
        QFETCH(QString, statut);
        QFETCH(int, maximum);
        QFETCH(int, valeur);
        // The box is tested alone: it has no manager or worker, so the address is never contacted,
        // and the click just emits the request signal and switches the box to its download state.
        BoiteMiseAJour boite(Manifeste{"2.0", "https://x/a.exe", std::string(64, 'a'), "", std::nullopt, ""}, "1.0");
        boite.show();
        QSignalSpy demandes(&boite, &BoiteMiseAJour::mise_a_jour_demandee);
        QTest::mouseClick(bouton(&boite, "Mettre à jour"), Qt::LeftButton);
        QCOMPARE(demandes.size(), 1);
        auto* barre = boite.findChild<QProgressBar*>();
        QVERIFY(barre->isVisible());
        // A maximum of 0, with a minimum of 0, is how Qt shows a busy bar. The box must start that
        // way, since nothing is known about the size until the first progress report.
        QCOMPARE(barre->maximum(), 0);
        QCOMPARE(texte_statut(&boite), QString("Téléchargement en cours…"));

        boite.rafraichir_progression(recus, total);
        QCOMPARE(texte_statut(&boite), statut);
        QCOMPARE(barre->maximum(), maximum);
        if (valeur >= 0) QCOMPARE(barre->value(), valeur);
    }

    void boite_offre_et_notes_absentes() {
        BoiteMiseAJour boite(Manifeste{"2.1", "https://x/a.exe", std::string(64, 'a'), "", std::nullopt, ""}, "1.0.3");
        boite.show();
        QCOMPARE(boite.windowTitle(), QString("Mise à jour disponible"));
        QCOMPARE(boite.minimumWidth(), 520);
        auto* titre = boite.findChild<QLabel*>("TitreActivation");
        QVERIFY(titre != nullptr);
        QCOMPARE(titre->text(), QString("Dalvexor 2.1 est disponible"));
        // Taken by position, so this check depends on the version label being the second one
        // created in the box.
        QCOMPARE(boite.findChildren<QLabel*>()[1]->text(), QString("Version installée : 1.0.3"));
        auto* notes = boite.findChild<QPlainTextEdit*>();
        QVERIFY(notes->isReadOnly());
        // The manifest built above has no notes, so the box must show a replacement sentence and
        // not an empty area.
        QCOMPARE(notes->toPlainText(), QString("Aucune note de version fournie."));
        QVERIFY(!boite.findChild<QProgressBar*>()->isVisible());
        QPushButton* maj = bouton(&boite, "Mettre à jour");
        QVERIFY(maj->isDefault());
        QCOMPARE(maj->property("primaire"), QVariant(true));

        // Échap avant tout téléchargement : fermée, rien à annuler.
        QSignalSpy annulations(&boite, &BoiteMiseAJour::annulation_demandee);
        QTest::keyClick(&boite, Qt::Key_Escape);
        QVERIFY(!boite.isVisible());
        QCOMPARE(boite.result(), int(QDialog::Rejected));
        QCOMPARE(annulations.size(), 0);
    }

    // ------------------------------------------------------------ vérification

    void verification_data() {
        QTest::addColumn<QString>("annoncee");
        QTest::addColumn<QString>("ignoree");
        QTest::addColumn<bool>("manuelle");
        QTest::addColumn<QString>("attendu");  // « boîte », « à jour » ou vide : rien
        QTest::newRow("plus récente, silencieuse") << "9.0" << "" << false << "boîte";
        // An ignored version stays quiet on a silent check, while the next row shows that a check
        // requested by the user still offers it. Ignoring 8.0 does not hide 9.0 either.
        QTest::newRow("ignorée, silencieuse") << "9.0" << "9.0" << false << "";
        QTest::newRow("ignorée, demandée") << "9.0" << "9.0" << true << "boîte";
        QTest::newRow("une autre ignorée") << "9.0" << "8.0" << false << "boîte";
        // 1.0.0 is compared with the installed 1.0: the missing part counts as zero, so the
        // versions are equal. A plain text comparison would see two different versions.
        QTest::newRow("égale, demandée") << "1.0.0" << "" << true << "à jour";
        QTest::newRow("égale, silencieuse") << "1.0.0" << "" << false << "";
    }
    void verification() {
        QFETCH(QString, annoncee);
        QFETCH(QString, ignoree);
        QFETCH(bool, manuelle);
        QFETCH(QString, attendu);
        // This server has no route and must exist before the manifest, which contains its address.
        // The later check that it received no request proves that checking for updates does not
        // start a download.
        ServeurLocal serveur({}, identite(0), reponse("absent", 404));
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json(annoncee.toStdString(),
                                                                   serveur.url("/Setup.exe"), std::string(64, 'b')))}},
                               identite(0));
        Banc banc(manifeste.url("/v.json"));
        if (!ignoree.isEmpty()) banc.reglages.setValue(CLE_IGNOREE, ignoree);

        Scenario scenario;
        QString titre_vu;
        if (attendu == "boîte") {
            scenario.quand([] { return modale<BoiteMiseAJour>() != nullptr; }, [&] {
                auto* boite = modale<BoiteMiseAJour>();
                titre_vu = boite->findChild<QLabel*>("TitreActivation")->text();
                QCOMPARE(boite->findChild<QPlainTextEdit*>()->toPlainText(), QString("• Correctif\n• Nouveauté"));
                QCOMPARE(banc.maj->dialogue(), boite);
            });
            // This choice closes the box without downloading and stores 9.0 as ignored. In the row
            // that began with 8.0, the stored value must therefore have been replaced.
            scenario.cliquer_maj("Ignorer cette version");
        } else if (attendu == "à jour") {
            scenario.repondre();
        }
        if (manuelle) banc.maj->verifier_manuellement();
        else banc.maj->verifier_silencieusement();
        // Both calls return before the answer has arrived, so the check must already be reported
        // as running here.
        QVERIFY(banc.maj->verification_en_cours());
        // Waiting also runs the event loop that delivers worker results and scenario ticks. Both
        // conditions are needed: a worker can be gone while a box remains to be answered, and
        // steps can be finished while a worker is still running.
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);

        QCOMPARE(manifeste.requetes().size(), std::size_t{1});
        QVERIFY(serveur.requetes().empty());
        QVERIFY(banc.maj->dialogue() == nullptr);
        if (attendu == "boîte") {
            QCOMPARE(titre_vu, QString("Dalvexor 9.0 est disponible"));
            QCOMPARE(banc.reglages.value(CLE_IGNOREE).toString(), QString("9.0"));
        } else if (attendu == "à jour") {
            QCOMPARE(scenario.vues, QStringList{"Mises à jour | Dalvexor 1.0 est à jour."});
        } else {
            QVERIFY(scenario.vues.isEmpty());
            QCOMPARE(banc.reglages.value(CLE_IGNOREE).toString(), ignoree);
        }
    }

    void deuxieme_verification_pendant_la_premiere() {
        // Le manifeste ne vient jamais : la première vérification reste en cours.
        auto serveur = std::make_unique<ServeurLocal>(
            std::map<std::string, ReponseLocale>{{"/v.json", reponse("{}").muette()}}, identite(0));
        Banc banc(serveur->url("/v.json"));
        banc.maj->verifier_silencieusement();
        // Waits until the server has received the request, so the first check is certainly under
        // way when the next ones are made.
        QVERIFY(serveur->attendre(1));

        Scenario scenario;
        // Two answers are queued: one for the "already in progress" box, the other for the failure
        // shown once the server has gone.
        scenario.repondre().repondre();
        // La demande de l'utilisateur est reprise par la vérification en cours : pas de boîte.
        banc.maj->verifier_manuellement();
        QVERIFY(scenario.vues.isEmpty());
        banc.maj->verifier_manuellement();  // revient quand la boîte est fermée
        QCOMPARE(scenario.vues, QStringList{"Mises à jour | Une vérification est déjà en cours."});
        banc.maj->verifier_silencieusement();  // sans un mot
        QCOMPARE(scenario.vues.size(), 1);
        // Four checks were requested but a single worker exists, so the later requests did not
        // start a second transfer.
        QCOMPARE(banc.maj->findChildren<UpdateWorker*>().size(), 1);

        // Le serveur s'en va : l'échec de la vérification est montré à qui l'a demandée.
        serveur.reset();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);
        QCOMPARE(scenario.vues.size(), 2);
        QVERIFY2(scenario.vues[1].startsWith("Mises à jour | Impossible de vérifier les mises à jour :\n"),
                 qPrintable(scenario.vues[1]));
    }

    // Une vérification silencieuse en cours répond aussi à la demande faite pendant elle.
    void demande_pendant_la_verification_silencieuse_voit_le_resultat() {
        auto serveur = std::make_unique<ServeurLocal>(
            std::map<std::string, ReponseLocale>{
                {"/v.json", reponse(manifeste_json("1.0", "https://x/a.exe", std::string(64, 'a')))
                                .retardee(std::chrono::minutes(5))}},
            identite(0));
        Banc banc(serveur->url("/v.json"));
        banc.maj->verifier_silencieusement();
        QVERIFY(serveur->attendre(1));
        Scenario scenario;
        scenario.repondre();
        banc.maj->verifier_manuellement();
        QVERIFY(scenario.vues.isEmpty());
        // La réponse ne vient pas : l'arrêt du serveur fait échouer la vérification, montrée.
        serveur.reset();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);
        QCOMPARE(scenario.vues.size(), 1);
        QVERIFY2(scenario.vues[0].startsWith("Mises à jour | Impossible de vérifier"), qPrintable(scenario.vues[0]));
    }

    void planification_selon_le_reglage() {
        // Each setting gets a new server and a new bench, so the request count is 0 when automatic
        // checks are off and 1 when they are on, with nothing carried over.
        for (const bool actif : {false, true}) {
            ServeurLocal serveur({{"/v.json", reponse(manifeste_json("1.0", "https://x/a.exe", std::string(64, 'a')))}},
                                 identite(0));
            Banc banc(serveur.url("/v.json"));
            banc.maj->definir_verification_auto(actif);
            QCOMPARE(banc.reglages.value(CLE_AUTO).toBool(), actif);
            banc.maj->planifier_verification_silencieuse(0);
            // Une minuterie armée après celle de la vérification sonne après elle.
            bool repere = false;
            QTimer::singleShot(0, banc.maj, [&] { repere = true; });
            QTRY_VERIFY(repere);
            // Read as soon as the marker has fired: a worker must exist if the setting is on, and
            // none if it is off.
            QCOMPARE(banc.au_repos(), !actif);
            QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && serveur.requetes().size() == (actif ? 1u : 0u), 30000);
        }
    }

    void certificat_non_reconnu_refuse() {
        // Vérification : le client du système ne reconnaît pas le certificat auto-signé.
        ServeurLocal inconnu({{"/v.json", reponse(manifeste_json("9.0", "https://x/a.exe", std::string(64, 'a')))},
                              {"/Setup.exe", reponse("MZ")}},
                             identite(1));
        {
            // The null factory keeps the manager's default client, which does not know the
            // self-signed certificate of this server.
            Banc banc(inconnu.url("/v.json"), nullptr);
            Scenario scenario;
            scenario.repondre();
            banc.maj->verifier_manuellement();
            QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);
            QCOMPARE(scenario.vues, QStringList{"Mises à jour | Impossible de vérifier les mises à jour :\n"
                                                "Le certificat du serveur de mises à jour n'est pas reconnu : "
                                                "connexion refusée."});
        }
        // Téléchargement : manifeste d'un serveur reconnu, installeur d'un serveur qui ne l'est pas.
        ServeurLocal reconnu({{"/v.json", reponse(manifeste_json("9.0", inconnu.url("/Setup.exe"), sha256("MZ")))}},
                             identite(0));
        Banc banc(reconnu.url("/v.json"));
        Scenario scenario;
        QString statut;
        // The middle step copies the status text while the failed box is still open, because the
        // "Fermer" step closes it right afterwards.
        scenario.cliquer_maj("Mettre à jour")
            .quand([] { return modale<BoiteMiseAJour>() && bouton(modale<BoiteMiseAJour>(), "Réessayer"); },
                   [&] { statut = texte_statut(modale<BoiteMiseAJour>()); })
            .cliquer_maj("Fermer");
        banc.maj->verifier_manuellement();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);
        QCOMPARE(statut, QString("Échec : Téléchargement refusé : le certificat du serveur n'est pas "
                                 "reconnu."));
        // The certificate is rejected during the TLS handshake, before any HTTP request is sent,
        // so the server has nothing to record from either half of the test.
        QVERIFY(inconnu.requetes().empty());
        QVERIFY(banc.lances.empty());
        QVERIFY(fichiers_telecharges().isEmpty());
    }

    // ------------------------------------------------------------ téléchargement

    void telechargement_verifie_puis_installe() {
        const std::string installeur = corps_de(300000);
        ServeurLocal serveur({{"/Setup.exe", reponse(installeur)}}, identite(0));
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json("9.0", serveur.url("/Setup.exe"), sha256(installeur)))}},
                               identite(0));
        Banc banc(manifeste.url("/v.json"));
        Scenario scenario;
        scenario.cliquer_maj("Mettre à jour");
        banc.maj->verifier_silencieusement();
        // The scenario is finished as soon as the button is clicked, well before the file arrives,
        // so the launch itself is also waited for.
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini() && !banc.lances.empty(), 30000);

        QCOMPARE(banc.lances.size(), std::size_t{1});
        // The saved name is built from the version in the manifest, not from the address, which
        // ends in Setup.exe.
        QCOMPARE(banc.lances[0].filename().string(), std::string("Dalvexor_Setup_9.0.exe"));
        QCOMPARE(essais::lire_fichier(banc.lances[0]), installeur);
        QCOMPARE(banc.questions, 1);
        QCOMPARE(banc.fermetures, 1);
        QVERIFY(scenario.vues.isEmpty());
    }

    void empreinte_fausse_puis_reessayer() {
        ServeurLocal serveur({{"/Setup.exe", reponse(corps_de(100000))}}, identite(0));
        // The manifest gives the digest of another text, so the transfer succeeds and the check
        // that follows it fails, on the first attempt and on the retry alike.
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json("9.0", serveur.url("/Setup.exe"), sha256("autre")))}},
                               identite(0));
        Banc banc(manifeste.url("/v.json"));
        Scenario scenario;
        QStringList etats;
        // While a retry is running, the "Réessayer" button is still visible but disabled. Testing
        // that it is enabled is what separates a displayed failure from a download in progress.
        const auto echec_affiche = [] {
            auto* b = modale<BoiteMiseAJour>();
            return b && bouton(b, "Réessayer") && bouton(b, "Réessayer")->isEnabled();
        };
        const auto noter = [&] {
            auto* b = modale<BoiteMiseAJour>();
            etats << texte_statut(b);
            QVERIFY(bouton(b, "Fermer") != nullptr);
            QVERIFY(bouton(b, "Ignorer cette version") == nullptr);
            QVERIFY(!b->findChild<QProgressBar*>()->isVisible());
            QVERIFY(!b->telechargement_en_cours());
        };
        // « Réessayer » repasse par l'état de téléchargement, puis échoue de nouveau.
        scenario.cliquer_maj("Mettre à jour")
            .quand(echec_affiche, noter)
            .quand(echec_affiche, [] {
                // The checks run right after the click, in the same step, because the new attempt
                // may fail soon and bring the failed state back.
                auto* b = modale<BoiteMiseAJour>();
                QTest::mouseClick(bouton(b, "Réessayer"), Qt::LeftButton);
                QVERIFY(!bouton(b, "Réessayer")->isEnabled());
                QVERIFY(bouton(b, "Annuler") != nullptr);
                QCOMPARE(b->findChild<QProgressBar*>()->maximum(), 0);
                QVERIFY(b->findChild<QProgressBar*>()->isVisible());
            })
            .quand(echec_affiche, noter)
            .cliquer_maj("Fermer");
        banc.maj->verifier_manuellement();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);

        const QString attendu = "Échec : " + MSG_EMPREINTE;
        QCOMPARE(etats, (QStringList{attendu, attendu}));
        // Two requests show that the retry fetched the file again and did not reuse the rejected
        // one.
        QCOMPARE(serveur.requetes().size(), std::size_t{2});
        QVERIFY(banc.lances.empty());
        QCOMPARE(banc.questions, 0);
        QVERIFY(fichiers_telecharges().isEmpty());
        QCOMPARE(dossiers_telechargement(), 0);
    }

    void annulation_ferme_aussitot_sans_fichier_partiel() {
        // 8 << 20 is 8,388,608 bytes, shown as 8.0 Mo. The scenario waits for a status ending in
        // that total, which proves that a progress report arrived before it cancels.
        const std::string installeur = corps_de(8 << 20);
        ServeurLocal serveur({{"/Setup.exe", reponse(installeur)}}, identite(0));
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json("9.0", serveur.url("/Setup.exe"), sha256(installeur)))}},
                               identite(0));
        const QSslCertificate racine = identite(0)->certificat;
        // Wraps the usual client in the stalling one. The worker is then held in its second read
        // when "Annuler" is clicked, however fast the local connection is.
        Banc banc(manifeste.url("/v.json"), [racine] {
            return std::make_unique<ClientQuiCale>(std::make_unique<ClientHttpsQt>(QList<QSslCertificate>{racine}));
        });
        Scenario scenario;
        QString statut;
        bool fermee_aussitot = false;
        scenario.cliquer_maj("Mettre à jour")
            .quand([] {
                auto* b = modale<BoiteMiseAJour>();
                return b && texte_statut(b).endsWith(" / 8.0 Mo");
            }, [&] {
                auto* b = modale<BoiteMiseAJour>();
                statut = texte_statut(b);
                QCOMPARE(b->findChild<QProgressBar*>()->maximum(), 100);
                QTest::mouseClick(bouton(b, "Annuler"), Qt::LeftButton);
                // Read straight after the click, with no event loop run in between, so it shows
                // that the box closes at once and does not wait for the worker.
                fermee_aussitot = !b->isVisible();
            });
        banc.maj->verifier_manuellement();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);

        QVERIFY2(statut.startsWith("Téléchargement : "), qPrintable(statut));
        QVERIFY(fermee_aussitot);
        QVERIFY(banc.maj->dialogue() == nullptr);
        QVERIFY(banc.lances.empty());
        QCOMPARE(banc.questions, 0);
        QCOMPARE(fichiers_telecharges(), QStringList{});
        QCOMPARE(dossiers_telechargement(), 0);
    }

    // Serveur muet après les en-têtes de l'installeur : « Annuler » arrête le transfert tout
    // de suite (pas au bout des 30 s du délai de lecture), efface tout, journalise l'annulation ;
    // quitter pendant un tel transfert n'attend pas.
    void transfert_bloque_annule_ou_quitte_aussitot_data() {
        QTest::addColumn<bool>("quitter");
        QTest::newRow("annuler") << false;
        QTest::newRow("quitter") << true;
    }
    void transfert_bloque_annule_ou_quitte_aussitot() {
        QFETCH(bool, quitter);
        // Declared before the bench, so it is destroyed after it and log entries written while the
        // bench shuts down still have a valid receiver.
        Ecoute ecoute;
        ServeurLocal serveur({{"/Setup.exe", reponse(corps_de(1000)).muette()}}, identite(0));
        // The digest does not match the body, which has no effect here since the body is never
        // fully received.
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json("9.0", serveur.url("/Setup.exe"), sha256("x")))}},
                               identite(0));
        Banc banc(manifeste.url("/v.json"));
        Scenario scenario;
        // Stays at -1 if the quitting step was not reached, so the later comparison with 0 cannot
        // pass by accident.
        int restants = -1;
        scenario.cliquer_maj("Mettre à jour")
            .quand([&] { return modale<BoiteMiseAJour>() && serveur.requetes().size() == 1; }, [&] {
                if (quitter) {
                    // La fermeture de la fenêtre commence par là, boîte encore ouverte.
                    restants = banc.maj->attendre_fin();
                    modale<BoiteMiseAJour>()->reject();
                } else {
                    QTest::mouseClick(bouton(modale<BoiteMiseAJour>(), "Annuler"), Qt::LeftButton);
                }
            });
        banc.maj->verifier_manuellement();
        // Bien moins que le délai de lecture : le worker a fini de lui-même.
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 10000);
        if (quitter) QCOMPARE(restants, 0);
        QVERIFY(ecoute.contient("Mise à jour (telecharger) annulée : Téléchargement annulé."));
        QVERIFY(banc.lances.empty());
        QCOMPARE(fichiers_telecharges(), QStringList{});
        QCOMPARE(dossiers_telechargement(), 0);
    }

    // Avec le gestionnaire de paquets : la nouvelle version, ses notes et l'adresse du paquet,
    // rien de téléchargé.
    void gestionnaire_de_paquets_annonce_sans_telecharger() {
        ServeurLocal serveur({{"/Setup.exe", reponse("MZ")}}, identite(0));
        // Uses the per-platform form of the manifest, with the notes as one string and not a list.
        // The Windows entry points to a server that could really answer, so the absence of
        // requests shows that the package mode itself prevents the download.
        const std::string json = "{\"version\": \"9.0\", \"changelog\": \"Correctif\", \"installeurs\": "
                                 "{\"windows\": {\"url\": \"" + serveur.url("/Setup.exe") + "\", \"sha256\": \"" +
                                 sha256("MZ") + "\"}, \"linux\": {\"url\": \"https://exemple.org/dalvexor/paquets\"}}}";
        ServeurLocal manifeste({{"/v.json", reponse(json)}}, identite(0));
        Banc banc(manifeste.url("/v.json"));
        // Replaces the installer mode set by the bench constructor, and has to be done before the
        // check starts.
        banc.maj->definir_mode_installation(ModeInstallation::GestionnairePaquets);
        Scenario scenario;
        QString statut;
        QString notes;
        bool sans_mise_a_jour = false;
        scenario.quand([] { return modale<BoiteMiseAJour>() != nullptr; }, [&] {
            auto* b = modale<BoiteMiseAJour>();
            statut = texte_statut(b);
            notes = b->findChild<QPlainTextEdit*>()->toPlainText();
            // Buttons are looked up by visibility, so a null result means that the user cannot see
            // the choice, whether the button is hidden or was not created.
            sans_mise_a_jour = bouton(b, "Mettre à jour") == nullptr && bouton(b, "Plus tard") == nullptr &&
                               bouton(b, "Ignorer cette version") != nullptr;
        }).cliquer_maj("Fermer");
        banc.maj->verifier_manuellement();
        QTRY_VERIFY_WITH_TIMEOUT(banc.au_repos() && scenario.fini(), 30000);
        QCOMPARE(statut, QString("Dalvexor est installé par un paquet : mettez-le à jour avec le gestionnaire "
                                 "de paquets de votre système.\nPaquet de la version 9.0 : "
                                 "https://exemple.org/dalvexor/paquets"));
        QCOMPARE(notes, QString("Correctif"));
        QVERIFY(sans_mise_a_jour);
        QVERIFY(serveur.requetes().empty());
        QVERIFY(banc.lances.empty());
        QCOMPARE(dossiers_telechargement(), 0);
        QVERIFY(scenario.vues.isEmpty());
    }

    // ------------------------------------------------------------ vraie fenêtre

    void installation_depuis_la_fenetre_data() {
        QTest::addColumn<QString>("choix");        // bouton de la question d'enregistrement
        QTest::addColumn<bool>("lanceur_echoue");
        QTest::addColumn<QString>("boite");        // boîte attendue ensuite, vide : aucune
        QTest::addColumn<bool>("fenetre_ouverte");
        // Cancelling the save question postpones the installation: the window stays open, the file
        // is kept and a second box gives its path.
        QTest::newRow("annuler : installation reportée") << "Annuler" << false << DEBUT_REPORT << true;
        QTest::newRow("ne pas sauvegarder : installeur lancé") << "Ne pas sauvegarder" << false << "" << false;
        // The expected text joins the application's own sentence with the message of the exception
        // thrown by the test launcher further down.
        QTest::newRow("installeur qui ne démarre pas")
            << "Ne pas sauvegarder" << true << "Impossible de lancer l'installeur :\nInstalleur introuvable." << true;
    }
    void installation_depuis_la_fenetre() {
        QFETCH(QString, choix);
        QFETCH(bool, lanceur_echoue);
        QFETCH(QString, boite);
        QFETCH(bool, fenetre_ouverte);
        const std::string installeur = corps_de(50000);
        ServeurLocal serveur({{"/Setup.exe", reponse(installeur)}}, identite(0));
        ServeurLocal manifeste({{"/v.json", reponse(manifeste_json("9.0", serveur.url("/Setup.exe"), sha256(installeur)))}},
                               identite(0));

        QTemporaryDir dossier;
        QSettings reglages(dossier.filePath("reglages.ini"), QSettings::IniFormat);
        reglages.setValue("pseudonymiser_imports", false);
        essai::Fabrique fabrique;
        fabrique.porte->ouvrir();
        AnalyseurMarquageApp fenetre({}, &reglages);
        fenetre.session().definir_fabrique(fabrique.fonction());
        fenetre.show();
        fenetre.mises_a_jour().version = QStringLiteral("1.0");
        fenetre.mises_a_jour().url = QString::fromStdString(manifeste.url("/v.json"));
        fenetre.mises_a_jour().definir_fabrique_client(client_reconnaissant_la_premiere());
        fenetre.mises_a_jour().definir_mode_installation(ModeInstallation::Installeur);
        std::vector<fs::path> lances;
        fenetre.mises_a_jour().definir_lanceur([&](const fs::path& chemin) {
            // Stands for an installer that cannot start. The manager must catch the exception,
            // show its message and leave the window open.
            if (lanceur_echoue) throw ErreurMiseAJour("Installeur introuvable.");
            lances.push_back(chemin);
        });

        // Une image ouverte et une modification non enregistrée.
        const QString image = dossier.filePath("a.png");
        // The matrix takes rows first, so this is an image 64 pixels wide and 48 high, in a single
        // colour.
        cv::imwrite(image.toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(30, 60, 90)));
        QVERIFY(essai::ouvrir_image(fenetre, image));
        QTRY_VERIFY(!fenetre.session().en_cours());
        // An empty command changes nothing in the document but makes the undo stack unclean, which
        // is enough for the project to count as modified. The stack takes ownership of the
        // command.
        fenetre.document().pile().push(new QUndoCommand(QStringLiteral("Réglage")));
        QVERIFY(fenetre.projet_modifie());

        Scenario scenario;
        scenario.cliquer_maj("Mettre à jour").repondre(choix);
        // An answer is queued only if a second box is expected. In the row without one, an extra
        // box would be recorded as unexpected and fail the count below.
        if (!boite.isEmpty()) scenario.repondre();
        enfant<QAction>(fenetre, "act_verifier_maj")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(fenetre.mises_a_jour().findChildren<UpdateWorker*>().isEmpty() && scenario.fini(), 30000);

        // value(0) gives an empty string when no box was seen, so the comparison fails with a
        // readable message and the index cannot go out of range.
        QCOMPARE(scenario.vues.value(0), QString("Projet non sauvegardé | Vous avez des modifications non "
                                                 "enregistrées.\nVoulez-vous sauvegarder avant de continuer ?"));
        // L'installeur reste tant qu'il peut encore servir ; celui qui ne démarre pas est retiré.
        const QStringList fichiers = fichiers_telecharges();
        QCOMPARE(fichiers, lanceur_echoue ? QStringList{} : QStringList{"Dalvexor_Setup_9.0.exe"});
        QCOMPARE(dossiers_telechargement(), lanceur_echoue ? 0 : 1);
        if (boite == DEBUT_REPORT) {
            QVERIFY2(scenario.vues.value(1).startsWith("Mise à jour | " + DEBUT_REPORT), qPrintable(scenario.vues.value(1)));
            // What remains after the prefix is the path alone, so the message must have no text
            // after it.
            const QString chemin = scenario.vues.value(1).mid(QString("Mise à jour | " + DEBUT_REPORT).size());
            QVERIFY2(QFileInfo(chemin).isFile() && chemin.endsWith("Dalvexor_Setup_9.0.exe"), qPrintable(chemin));
        } else if (!boite.isEmpty()) {
            QCOMPARE(scenario.vues.value(1), "Mise à jour | " + boite);
        }
        QCOMPARE(scenario.vues.size(), boite.isEmpty() ? 1 : 2);
        // A launch is recorded only for the row where the launcher works and no box follows; a
        // postponed installation must not reach the launcher.
        QCOMPARE(lances.size(), std::size_t{!lanceur_echoue && boite.isEmpty() ? 1u : 0u});
        QCOMPARE(fenetre.isVisible(), fenetre_ouverte);
        // Une pile d'annulation encore pleine notifie la fenêtre pendant sa destruction.
        fenetre.document().pile().clear();
    }

    void menu_aide() {
        QTemporaryDir dossier;
        QSettings reglages(dossier.filePath("reglages.ini"), QSettings::IniFormat);
        // Written before the window is built, so the check mark tested next must come from the
        // stored setting.
        reglages.setValue(CLE_AUTO, false);
        AnalyseurMarquageApp fenetre({}, &reglages);
        QVERIFY(!enfant<QAction>(fenetre, "action_maj_auto")->isChecked());
        // Triggering the action flips it from off to on, and both the manager and the settings
        // file must follow. The second trigger checks the way back.
        enfant<QAction>(fenetre, "action_maj_auto")->trigger();
        QVERIFY(fenetre.mises_a_jour().verification_auto());
        QCOMPARE(reglages.value(CLE_AUTO).toBool(), true);
        enfant<QAction>(fenetre, "action_maj_auto")->trigger();
        QCOMPARE(reglages.value(CLE_AUTO).toBool(), false);
    }
};

int main(int argc, char** argv) {
    // Dossier temporaire propre à l'essai : les dossiers de téléchargement y sont créés.
    QTemporaryDir temporaire;
    if (!temporaire.isValid()) return 1;
    // QDir::tempPath() reads this variable on Unix, so it is set before the application and the
    // tests start. The folder is declared first and so is removed last, after everything that may
    // still write into it.
    qputenv("TMPDIR", temporaire.path().toLocal8Bit());
    QApplication application(argc, argv);
    TestMaj essais;
    // The result is the number of failed tests, so the process ends with 0 only when all of them
    // passed.
    return QTest::qExec(&essais, argc, argv);
}

#include "test_maj.moc"
