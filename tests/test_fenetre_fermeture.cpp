// La fermeture de la vraie fenêtre principale, hors écran : « Annuler » à la question du
// travail non enregistré garde tout, fermeture sans image sans question et avec son
// nettoyage (géométrie, dossier temporaire, audit), fermeture forcée, géométrie retenue ou
// laissée par défaut, worker qui ignore la demande d'arrêt laissé tourner et processus fini sans
// lui (attente et fin du processus injectées).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <atomic>
#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include "base/journal.h"
#include "support/audit.h"
#include "support/temporaire.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "outils_fenetre.h"
#include "worker_essai.h"

using namespace dalvexor;
using essai::enfant;

namespace {

QString ecrire_image(const QTemporaryDir& dossier, const QString& nom) {
    const QString chemin = dossier.filePath(nom);
    cv::imwrite(chemin.toStdString(), cv::Mat(40, 60, CV_8UC3, cv::Scalar(30, 60, 90)));
    return chemin;
}

// Worker qui ne regarde jamais la demande d'arrêt : il dort par petits pas jusqu'à sa libération.
class WorkerSourd : public AnalyseWorker {
public:
    WorkerSourd(const EntreePasse& entree, std::shared_ptr<std::atomic<bool>> libre)
        : AnalyseWorker(entree.image, entree.masque, entree.params, std::nullopt, std::make_shared<Cache>(),
                        entree.centre, entree.nom_image),
          libre_(std::move(libre)) {}

protected:
    ResultatAnalyse executer_passe(const SuiviProgression&, const TestAnnulation&) override {
        while (!libre_->load()) QThread::msleep(5);
        return {};
    }

private:
    std::shared_ptr<std::atomic<bool>> libre_;
};

// Entrées de journal gardées pendant la vie de l'objet.
struct Ecoute {
    std::mutex verrou;
    std::vector<EntreeJournal> entrees;
    Ecoute() {
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> g(verrou);
            entrees.push_back(e);
        });
    }
    ~Ecoute() { installer_sortie_journal({}); }
    std::vector<EntreeJournal> erreurs() {
        const std::lock_guard<std::mutex> g(verrou);
        std::vector<EntreeJournal> trouvees;
        for (const EntreeJournal& e : entrees)
            if (e.niveau == NiveauJournal::Erreur) trouvees.push_back(e);
        return trouvees;
    }
};

// Fenêtre montrée sur un magasin de réglages jetable, worker d'essai derrière sa porte,
// audit dans un fichier jetable.
struct Banc {
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    essai::Fabrique fabrique;
    std::unique_ptr<AnalyseurMarquageApp> fenetre;
    QString audit = dossier.filePath("audit.log");

    explicit Banc(const std::vector<std::pair<QString, QVariant>>& valeurs = {}) {
        reglages.setValue("onboarding_termine", true);
        for (const auto& [cle, valeur] : valeurs) reglages.setValue(cle, valeur);
        configurer_audit(audit);
        fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), &reglages);
        fenetre->session().definir_fabrique(fabrique.fonction());
        fenetre->show();
        QVERIFY(QTest::qWaitForWindowExposed(fenetre.get()));
    }
    ~Banc() { fabrique.porte->ouvrir(); }
    AnalyseurMarquageApp& f() { return *fenetre; }

    // Une image ouverte dont la passe attend derrière la porte fermée, et une modification non enregistrée.
    void image_modifiee_en_cours() {
        QVERIFY(essai::ouvrir_image(f(), ecrire_image(dossier, "a.png")));
        QTRY_VERIFY(f().session().worker() != nullptr && f().session().worker()->isRunning());
        f().document().pile().push(new QUndoCommand(QStringLiteral("Réglage")));
        QVERIFY(f().projet_modifie());
    }
};

}  // namespace

class TestFenetreFermeture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void annuler_a_la_question_garde_tout() {
        Banc banc;
        banc.image_modifiee_en_cours();
        QString question;
        essai::QuandModale annuler([&question](QWidget* b) {
            auto* boite = qobject_cast<QMessageBox*>(b);
            QVERIFY(boite != nullptr);
            question = boite->windowTitle();
            for (QAbstractButton* bouton : boite->buttons())
                if (bouton->text() == QStringLiteral("Annuler")) QTest::mouseClick(bouton, Qt::LeftButton);
        });
        QVERIFY(!banc.f().close());
        QCOMPARE(question, QString("Projet non sauvegardé"));
        QVERIFY(banc.f().isVisible());
        QVERIFY(banc.f().session().worker() != nullptr && banc.f().session().worker()->isRunning());
        QVERIFY(QFileInfo(dossier_session()).isDir());
        QVERIFY(!banc.reglages.contains("fenetre/geometrie"));
        QVERIFY(!banc.reglages.contains("fenetre/splitter"));
        const QStringList actions = essai::actions_audit(banc.audit);
        QVERIFY2(!actions.contains("fermeture") && !actions.contains("purge_temp"), qPrintable(actions.join(',')));

        // La fenêtre reste en service : la passe finit et son résultat s'affiche.
        banc.fabrique.porte->ouvrir();
        QTRY_VERIFY(!banc.f().vues().empty());
    }

    void fermeture_sans_image_nettoie_sans_question() {
        Banc banc;
        const QString temporaire = dossier_session();
        QFile fichier(QDir(temporaire).filePath("vue.png"));
        QVERIFY(fichier.open(QIODevice::WriteOnly));
        fichier.write("donnees");
        fichier.close();
        banc.f().notifier(QStringLiteral("Bonjour"), QStringLiteral("info"));
        QCOMPARE(banc.f().toasts().messages(), QStringList({"Bonjour"}));
        essai::QuandModale aucune([](QWidget* b) { b->close(); });

        QVERIFY(banc.f().close());
        QCOMPARE(aucune.vues, 0);
        QVERIFY(!QFileInfo::exists(temporaire));
        QVERIFY(banc.f().toasts().messages().isEmpty());
        QVERIFY(!banc.reglages.value("fenetre/geometrie").toByteArray().isEmpty());
        QVERIFY(!banc.reglages.value("fenetre/splitter").toByteArray().isEmpty());
        QCOMPARE(essai::actions_audit(banc.audit), QStringList({"purge_temp", "fermeture"}));
        // Au moins le fichier écrit ici ; les images de la feuille de style du thème s'y ajoutent.
        QVERIFY(essai::derniere_ligne(banc.audit, "purge_temp").value("fichiers").toInt() >= 1);
    }

    void fermeture_forcee_sans_question() {
        Banc banc;
        banc.image_modifiee_en_cours();
        essai::QuandModale aucune([](QWidget* b) { b->close(); });
        banc.f().fermer_sans_confirmation();
        QVERIFY(!banc.f().isVisible());
        QCOMPARE(aucune.vues, 0);
        QCOMPARE(banc.f().session().worker(), nullptr);
        QCOMPARE(essai::actions_audit(banc.audit).mid(1), QStringList({"purge_temp", "fermeture"}));
    }

    void geometrie_restauree_ou_par_defaut_data() {
        QTest::addColumn<QVariant>("geometrie");
        QTest::addColumn<QVariant>("colonnes");
        QTest::addColumn<bool>("restauree");
        QTest::newRow("absente") << QVariant() << QVariant() << false;
        QTest::newRow("vide") << QVariant(QByteArray()) << QVariant(QByteArray()) << false;
        QTest::newRow("texte") << QVariant(QString("1000x700")) << QVariant(QString("200")) << false;
        QTest::newRow("enregistrée") << QVariant(QByteArray("*")) << QVariant(QByteArray("*")) << true;
    }
    void geometrie_restauree_ou_par_defaut() {
        QFETCH(QVariant, geometrie);
        QFETCH(QVariant, colonnes);
        QFETCH(bool, restauree);
        QByteArray geometrie_enregistree;
        QByteArray colonnes_enregistrees;
        QList<int> largeurs;
        if (restauree) {
            // Une première fenêtre redimensionnée et fermée laisse sa géométrie.
            Banc premiere;
            premiere.f().resize(1000, 700);
            enfant<QSplitter>(premiere.f(), "splitter_principal")->setSizes({400, 300, 300});
            largeurs = enfant<QSplitter>(premiere.f(), "splitter_principal")->sizes();
            QVERIFY(premiere.f().close());
            geometrie_enregistree = premiere.reglages.value("fenetre/geometrie").toByteArray();
            colonnes_enregistrees = premiere.reglages.value("fenetre/splitter").toByteArray();
            geometrie = geometrie_enregistree;
            colonnes = colonnes_enregistrees;
        }
        std::vector<std::pair<QString, QVariant>> valeurs;
        if (geometrie.isValid()) valeurs.emplace_back("fenetre/geometrie", geometrie);
        if (colonnes.isValid()) valeurs.emplace_back("fenetre/splitter", colonnes);
        QTemporaryDir dossier;
        QSettings reglages(dossier.filePath("r.ini"), QSettings::IniFormat);
        for (const auto& [cle, valeur] : valeurs) reglages.setValue(cle, valeur);
        AnalyseurMarquageApp fenetre(QString(), &reglages);
        if (!restauree) {
            QCOMPARE(fenetre.size(), QSize(1280, 800));
            return;
        }
        QCOMPARE(fenetre.size(), QSize(1000, 700));
        fenetre.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fenetre));
        QCOMPARE(enfant<QSplitter>(fenetre, "splitter_principal")->sizes(), largeurs);
    }

    // Un worker qui n'écoute pas la demande d'arrêt n'est jamais interrompu de l'extérieur :
    // la fermeture va au bout, puis le processus finit sans l'attendre ni le détruire.
    void worker_sourd_laisse_et_fin_du_processus() {
        Ecoute ecoute;
        Banc banc;
        auto libre = std::make_shared<std::atomic<bool>>(false);
        banc.f().session().definir_fabrique(
            [libre](const EntreePasse& entree, std::optional<Params>, std::shared_ptr<Cache>) -> AnalyseWorker* {
                return new WorkerSourd(entree, libre);
            });
        // Les quinze secondes du worker sourd passent sans qu'on les attende ; les autres threads
        // (la lecture de l'image, qui peut encore calculer son empreinte) sont vraiment attendus.
        std::vector<int> attentes;
        banc.f().session().definir_attente([&attentes](QThread& thread, int delai_ms) {
            if (dynamic_cast<WorkerSourd*>(&thread) == nullptr) return thread.wait(QDeadlineTimer(delai_ms));
            attentes.push_back(delai_ms);
            return false;
        });
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.dossier, "b.png")));
        QTRY_VERIFY(banc.f().session().worker() != nullptr && banc.f().session().worker()->isRunning());
        QPointer<AnalyseWorker> worker = banc.f().session().worker();
        const QString temporaire = dossier_session();

        // Ce que voit la fin du processus : la fermeture déjà faite, le worker toujours en cours.
        std::vector<int> codes;
        QStringList actions_a_la_fin;
        bool worker_en_cours = false;
        bool temporaire_efface = false;
        banc.f().definir_fin_processus([&](int code) {
            codes.push_back(code);
            actions_a_la_fin = essai::actions_audit(banc.audit);
            worker_en_cours = !worker.isNull() && worker->isRunning();
            temporaire_efface = !QFileInfo::exists(temporaire);
        });

        QVERIFY(banc.f().close());
        QCOMPARE(attentes, std::vector<int>({ATTENTE_ARRET_MS}));
        QCOMPARE(codes, std::vector<int>({0}));
        QVERIFY(worker_en_cours);
        QVERIFY(temporaire_efface);
        QCOMPARE(actions_a_la_fin.mid(1), QStringList({"purge_temp", "fermeture"}));
        QVERIFY(!banc.reglages.value("fenetre/geometrie").toByteArray().isEmpty());
        bool journalise = false;
        for (const EntreeJournal& e : ecoute.erreurs())
            journalise |= e.message ==
                          "Thread AnalyseWorker non arrêté après 15000 ms : fin du processus sans l'attendre";
        QVERIFY(journalise);

        // Laissé sans parent par la session : l'essai, qui ne finit pas le processus, le libère.
        QVERIFY(!worker.isNull() && worker->parent() == nullptr);
        libre->store(true);
        QVERIFY(worker->wait(QDeadlineTimer(10000)));
        delete worker.data();
    }
};

QTEST_MAIN(TestFenetreFermeture)
#include "test_fenetre_fermeture.moc"
