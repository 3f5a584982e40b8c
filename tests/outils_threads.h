#pragma once
// Outils des essais de threads : une application Qt pour les boucles d'événements, un
// thread mené à sa fin avec ses signaux délivrés, et la capture des entrées du journal.
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "base/journal.h"

namespace dalvexor::essais {

inline QCoreApplication& application() {
    static int argc = 1;
    static char nom[] = "essai";
    static char* argv[] = {nom, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Démarre le thread et fait tourner la boucle d'événements jusqu'à sa fin :
// les signaux en file d'attente sont tous délivrés avant `finished`.
inline void executer(QThread& thread) {
    application();
    QEventLoop boucle;
    QObject::connect(&thread, &QThread::finished, &boucle, &QEventLoop::quit);
    thread.start();
    boucle.exec();
    thread.wait();
}

struct Capture {
    std::mutex verrou;
    std::vector<EntreeJournal> entrees;
    Capture() {
        definir_niveau_journal(NiveauJournal::Debug);
        installer_sortie_journal([this](const EntreeJournal& e) {
            const std::lock_guard<std::mutex> g(verrou);
            entrees.push_back(e);
        });
    }
    ~Capture() {
        installer_sortie_journal({});
        definir_niveau_journal(NiveauJournal::Info);
    }
    std::vector<EntreeJournal> commencant_par(const std::string& debut) {
        const std::lock_guard<std::mutex> g(verrou);
        std::vector<EntreeJournal> r;
        for (const auto& e : entrees) {
            if (e.message.rfind(debut, 0) == 0) r.push_back(e);
        }
        return r;
    }
};

}  // namespace dalvexor::essais
