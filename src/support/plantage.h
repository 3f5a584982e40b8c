#pragma once
// Rapporteur de plantage. Une exception qui échappe à un gestionnaire d'événement,
// un slot, une minuterie ou le corps d'un thread est arrêtée à cette frontière
// (ApplicationProtegee::notify, ou gerer_exception_courante dans un catch) et confiée à _gestionnaire :
// entrée CRITICAL « Exception non gérée » avec sa trace dans app.log, rapport
// distant (signaler_exception), puis rapport affiché sur le thread de l'interface
// par la boîte de plantage, une seule à la fois ; l'application continue.
// Ce que C++ ne permet pas de reprendre (std::terminate, signal fatal) est encore
// journalisé et signalé avant la fin du processus.
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include "support/erreur_capturee.h"

namespace dalvexor {

// Porte les rapports vers le thread de l'interface (connexion en file vers son propre slot).
class PontCrash : public QObject {
    Q_OBJECT
public:
    using Affichage = std::function<void(const QString&)>;
    explicit PontCrash(Affichage afficher);

    bool en_cours() const { return _en_cours; }
    // Émet rapport_pret depuis n'importe quel thread.
    void signaler(const QString& rapport);

signals:
    void rapport_pret(const QString& rapport);

private slots:
    void _afficher_rapport(const QString& rapport);

private:
    Affichage _afficher;
    bool _en_cours = false;
    // Les rapports émis pendant qu'une boîte est ouverte sont écartés, même quand la
    // boucle de la boîte ne les livre qu'après sa fermeture (répartiteur GLib).
    std::atomic<quint64> _emis{0};
    quint64 _recus = 0;
    quint64 _ecarter_jusqu_a = 0;
};

// Texte du rapport : en-tête (programme, Qt, système, emplacement du journal) puis trace nettoyée.
QString construire_rapport(const ErreurCapturee& erreur);
// Ouvre le dossier des journaux dans le gestionnaire de fichiers du bureau.
void ouvrir_dossier_logs();
// Installe le pont, le gestionnaire de std::terminate et celui des signaux fatals.
// À appeler une fois l'objet application créé. La variante sans argument (boite_crash.h)
// affiche la boîte de plantage.
void installer_crash_reporter(PontCrash::Affichage afficher);

// À appeler dans un bloc catch : traite l'exception en cours. Ne lève jamais.
void gerer_exception_courante() noexcept;

}  // namespace dalvexor
