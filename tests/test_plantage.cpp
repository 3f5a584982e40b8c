/*
 * Follows an uncaught error from the throw to its log entry, its remote report and the box shown
 * to the user. The RapportCrash fixture replaces the remote service with a local server and the
 * box with a function that runs its own event loop. Tests queue throwing calls, then pump the main
 * loop through attendre until the effects appear. The fatal cases run in a child process whose log
 * file the parent reads afterwards, and the last test drives the real message box.
 */
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "ui/boite_crash.h"
#include "base/erreur_base.h"
#include "support/journal_fichier.h"
#include "support/plantage.h"
#include "serveur_local.h"
#include "support/telemetrie.h"
#include "outils_essais.h"

using namespace dalvexor;
using namespace dalvexor::essais;

namespace {

// Pumps events in slices of up to 20 ms for at most 10 seconds. Running out of time is not
// reported here, so callers must check the condition's effects themselves.
void attendre(const std::function<bool()>& condition) {
    QDeadlineTimer limite(10000);
    while (!condition() && !limite.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Rapporteur installé avec un affichage factice qui, comme une boîte modale, fait
// tourner sa propre boucle d'événements un moment.
class RapportCrash : public ::testing::Test {
protected:
    void SetUp() override {
        journal = dossier.filePath("app.log");
        configurer_journal(journal);
        installer_crash_reporter([this](const QString& rapport) {
            rapports.append(rapport);
            QEventLoop boucle;
            // The 100 ms stay leaves time for another error to arrive while the first box is still
            // open.
            QTimer::singleShot(100, &boucle, &QEventLoop::quit);
            boucle.exec();
        });
        // The server's port is known at run time, so the DSN is built here; reports stay on the
        // loopback interface.
        dsn = QString("http://cle@127.0.0.1:%1/3").arg(serveur.port());
        ASSERT_TRUE(configurer_sentry(true, dsn));
    }
    void TearDown() override {
        // Remote sending and log output are detached before the fixture's members, including the
        // server and the directory, are destroyed.
        configurer_sentry(false);
        installer_sortie_journal(nullptr);
    }
    int critiques() const { return static_cast<int>(QString::fromUtf8(lire_fichier(journal)).count("[CRITICAL] ")); }

    QTemporaryDir dossier;
    QString journal;
    test::ServeurLocal serveur;
    QString dsn;
    QStringList rapports;
};

}  // namespace

TEST_F(RapportCrash, ExceptionsDansDesSlotsLApplicationContinue) {
    QObject cible;
    bool suite = false;
    // Deux erreurs dans le même tour de boucle : deux entrées, deux rapports distants, une boîte.
    QTimer::singleShot(0, &cible, [] { throw std::runtime_error("boum dans C:\\Users\\jean\\coupe.png"); });
    // Queued, so the exception leaves from the event loop and not from this line.
    QMetaObject::invokeMethod(&cible, [] { throw ErreurDalvexor("ErreurImage", "image illisible"); }, Qt::QueuedConnection);
    QTimer::singleShot(20, &cible, [&] { suite = true; });
    attendre([&] { return suite && !rapports.isEmpty() && serveur.requetes().size() >= 2; });
    // Keeps pumping so that a surplus box or request has time to show up and break the exact
    // counts below.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);

    EXPECT_TRUE(suite);
    EXPECT_EQ(critiques(), 2);
    const QString texte = QString::fromUtf8(lire_fichier(journal));
    EXPECT_TRUE(texte.contains("[CRITICAL] MainThread dalvexor: Exception non gérée\nPile d'appels"));
    // The path is replaced by a marker in the log, which also removes the user name it contained.
    EXPECT_TRUE(texte.contains("std::runtime_error: boum dans <chemin>\n"));
    EXPECT_TRUE(texte.contains("dalvexor::ErreurDalvexor: image illisible\n"));
    EXPECT_FALSE(texte.contains("jean"));
    EXPECT_EQ(serveur.requetes().size(), 2u);
    // The second error came while the first box was open: it is logged and sent, but gets no box
    // of its own.
    ASSERT_EQ(rapports.size(), 1) << rapports.join("\n=====\n").toStdString();
    const QStringList lignes = rapports[0].split('\n');
    EXPECT_EQ(lignes[0], "Dalvexor - rapport d'erreur");
    EXPECT_TRUE(lignes[1].startsWith("Qt : ")) << lignes[1].toStdString();
    EXPECT_TRUE(lignes[1].contains(" | Système : "));
    EXPECT_TRUE(lignes[2].startsWith("Journal : "));
    EXPECT_EQ(lignes[3], "");
    // The box carries the first of the two errors.
    EXPECT_TRUE(rapports[0].endsWith("std::runtime_error: boum dans <chemin>"));

    // Une fois la boîte fermée, l'erreur suivante est de nouveau affichée.
    QTimer::singleShot(0, &cible, [] { throw 42; });
    attendre([&] { return rapports.size() == 2; });
    EXPECT_TRUE(rapports[1].endsWith("\nint"));
}

TEST_F(RapportCrash, ExceptionsDansDesThreads) {
    // Corps de thread protégé.
    QThread* corps = QThread::create([] {
        nommer_thread_courant("analyse");
        try {
            throw std::out_of_range("indice /home/jean/x.tif");
        } catch (...) {
            // Takes no argument and works on the exception being handled, so it has to be called
            // inside the catch block. Letting the exception leave the thread body would end the
            // process.
            gerer_exception_courante();
        }
    });
    corps->start();
    // The main thread is blocked here and runs no events. A reporter that waited for the box to be
    // shown would deadlock, so the display has to be postponed until attendre pumps the loop.
    corps->wait();
    delete corps;
    // Boucle d'événements d'un thread de travail : la boucle continue après l'erreur.
    QThread travail;
    QObject ouvrier;
    ouvrier.moveToThread(&travail);
    travail.start();
    // Atomic because the worker writes it while the main thread polls it.
    std::atomic<bool> suite{false};
    QMetaObject::invokeMethod(&ouvrier, [] {
        nommer_thread_courant("ouvrier");
        throw std::logic_error("dans la boucle");
    }, Qt::QueuedConnection);
    // Posted after the throwing call to the same object, so it runs later and proves that the
    // worker's loop survived.
    QMetaObject::invokeMethod(&ouvrier, [&] { suite = true; }, Qt::QueuedConnection);
    attendre([&] { return suite.load() && serveur.requetes().size() >= 2 && !rapports.isEmpty(); });
    // The thread must have finished before ouvrier and travail are destroyed; destroying a running
    // QThread is fatal.
    travail.quit();
    travail.wait();

    EXPECT_TRUE(suite);
    const QString texte = QString::fromUtf8(lire_fichier(journal));
    EXPECT_TRUE(texte.contains("[CRITICAL] analyse dalvexor: Exception non gérée"));
    EXPECT_TRUE(texte.contains("std::out_of_range: indice <chemin>"));
    EXPECT_TRUE(texte.contains("[CRITICAL] ouvrier dalvexor: Exception non gérée"));
    EXPECT_TRUE(texte.contains("std::logic_error: dans la boucle"));
    EXPECT_EQ(serveur.requetes().size(), 2u);
    // The count depends on timing: the second error gets its own box if the first has already
    // closed.
    EXPECT_GE(rapports.size(), 1);
}

TEST_F(RapportCrash, AffichageQuiEchoueNeBloquePasLesSuivants) {
    int appels = 0;
    // Replaces the fixture's display with one that fails each time it is called.
    installer_crash_reporter([&](const QString&) {
        ++appels;
        throw std::runtime_error("boîte impossible");
    });
    QObject cible;
    QTimer::singleShot(0, &cible, [] { throw std::runtime_error("un"); });
    attendre([&] { return appels == 1; });
    QTimer::singleShot(0, &cible, [] { throw std::runtime_error("deux"); });
    // If the failed display still counted as an open box, the second error would not reach it and
    // this wait would time out.
    attendre([&] { return appels == 2; });
    EXPECT_EQ(appels, 2);
    EXPECT_TRUE(QString::fromUtf8(lire_fichier(journal)).contains("Impossible d'afficher le rapport d'erreur"));
}

TEST(RapportCrashFatal, TerminateJournaliseAvantLaFin) {
    // The fast style forks and runs the statement directly in the child, so both processes use the
    // same directory. The threadsafe style would rerun the test in the child and create another
    // one, leaving the parent to read the wrong log.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dossier;
    const QString journal = dossier.filePath("app.log");
    // An exception leaving a std::thread calls std::terminate, which aborts; the child must die of
    // SIGABRT with the message on its error output.
    EXPECT_EXIT(
        {
            configurer_journal(journal);
            installer_crash_reporter([](const QString&) {});
            std::thread([] { throw std::length_error("hors limites /home/jean/a.png"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "Exception non gérée");
    const QString texte = QString::fromUtf8(lire_fichier(journal));
    // The abort that follows terminate must not add a second entry for the same error.
    EXPECT_EQ(texte.count("[CRITICAL]"), 1) << texte.toStdString();
    EXPECT_TRUE(texte.contains("std::length_error: hors limites <chemin>"));
}

TEST(RapportCrashFatal, SignalFatalJournaliseAvantLaFin) {
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dossier;
    const QString journal = dossier.filePath("app.log");
    // The child must still die of SIGSEGV itself: after logging, the handler has to let the signal
    // take effect rather than exit normally.
    EXPECT_EXIT(
        {
            configurer_journal(journal);
            installer_crash_reporter([](const QString&) {});
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "Signal fatal reçu");
    EXPECT_TRUE(QString::fromUtf8(lire_fichier(journal)).contains("[CRITICAL] MainThread dalvexor: Signal fatal reçu"));
    EXPECT_TRUE(QString::fromUtf8(lire_fichier(journal)).contains("SignalFatal: SIGSEGV"));
}

// La vraie boîte : « Copier le rapport » deux fois la laisse ouverte, « Fermer » la ferme.
TEST(BoiteCrash, BoutonsEtPressePapiers) {
    const QString rapport = "Dalvexor - rapport d'erreur\nQt : 6\n\nstd::runtime_error: essai";
    // Emptied first, so that finding the report there later proves the copy button worked.
    QGuiApplication::clipboard()->clear();
    int etape = 0;
    bool ouverte_apres_copies = false;
    QTimer pilote;
    // Showing the box blocks the test, but its modal loop still runs timers, so this one plays the
    // user.
    QObject::connect(&pilote, &QTimer::timeout, [&] {
        auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!boite || !boite->isVisible()) return;
        auto bouton = [&](const QString& texte) {
            for (QAbstractButton* b : boite->buttons())
                if (b->text() == texte) return b;
            // The cast gives both returns the same type, which the lambda's deduced return type
            // requires.
            return static_cast<QAbstractButton*>(nullptr);
        };
        EXPECT_EQ(boite->windowTitle(), "Erreur inattendue");
        EXPECT_EQ(boite->text(), "Dalvexor a rencontré une erreur inattendue.");
        EXPECT_EQ(boite->detailedText(), rapport);
        ASSERT_TRUE(bouton("Ouvrir le dossier des logs"));
        // Ticks 0 and 1 copy, tick 2 closes. A box that closed on the first copy would leave etape
        // at 1.
        if (etape < 2) {
            bouton("Copier le rapport")->click();
        } else {
            ouverte_apres_copies = QGuiApplication::clipboard()->text() == rapport;
            // Saves a picture of the box when this variable names a directory.
            const QByteArray capture = qgetenv("DALVEXOR_CAPTURES");
            if (!capture.isEmpty()) boite->grab().save(QString::fromLocal8Bit(capture) + "/boite_crash.png");
            bouton("Fermer")->click();
        }
        ++etape;
    });
    pilote.start(30);
    afficher_boite_crash(rapport);
    EXPECT_EQ(etape, 3);
    EXPECT_TRUE(ouverte_apres_copies);
}

int main(int argc, char** argv) {
    // Created first and kept until the tests end, because they need its event loop, clipboard and
    // widgets.
    ApplicationProtegee application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
