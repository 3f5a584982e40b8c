#pragma once
// Outils des essais de la fenêtre : la montrer active et y taper un raccourci, ouvrir une
// image ou un projet et attendre l'issue de sa lecture, répondre à une boîte modale comme
// l'utilisateur (dès qu'elle paraît) et relire le journal d'audit écrit pendant un essai.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QKeySequence>
#include <QTimer>
#include <QtTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/main_window.h"

namespace essai {

// Montre la fenêtre et attend qu'elle soit exposée puis active (les raccourcis en dépendent).
inline bool montrer_active(QWidget& fenetre) {
    fenetre.show();
    if (!QTest::qWaitForWindowExposed(&fenetre)) return false;
    fenetre.activateWindow();
    return QTest::qWaitForWindowActive(&fenetre);
}

// Raccourci tapé dans la fenêtre, redevenue active (une boîte modale a pu l'être).
inline void touche(QWidget& fenetre, const QKeySequence& sequence) {
    fenetre.activateWindow();
    QTRY_VERIFY(fenetre.isActiveWindow());
    QTest::keySequence(&fenetre, sequence);
}

// Demande l'image à la fenêtre et fait tourner la boucle jusqu'à l'issue de sa lecture :
// vrai quand l'image est prise (sa première passe est alors lancée).
inline bool ouvrir_image(dalvexor::AnalyseurMarquageApp& fenetre, const QString& chemin) {
    QSignalSpy issue(&fenetre, &dalvexor::AnalyseurMarquageApp::ouverture_image_terminee);
    fenetre.ouvrir_image(chemin);
    return issue.wait(60000) && issue.front().front().toBool();
}

// De même pour un projet ; faux sans attendre quand la demande n'a pas abouti (question
// du travail en cours refusée, boîte de fichiers fermée).
inline bool ouvrir_projet(dalvexor::AnalyseurMarquageApp& fenetre, const std::optional<QString>& chemin = {}) {
    QSignalSpy issue(&fenetre, &dalvexor::AnalyseurMarquageApp::ouverture_projet_terminee);
    if (!fenetre.ouvrir_projet(chemin)) return false;
    return issue.wait(60000) && issue.front().front().toBool();
}

// Appelle `geste` une fois, sur la première boîte modale active qui paraît, puis se tait.
// Garder l'objet vivant tant que la boîte peut paraître ; `vues` compte les boîtes traitées.
class QuandModale {
public:
    explicit QuandModale(std::function<void(QWidget*)> geste) : geste_(std::move(geste)) {
        QObject::connect(&minuterie_, &QTimer::timeout, [this] {
            QWidget* boite = QApplication::activeModalWidget();
            if (boite == nullptr || !boite->isVisible()) return;
            minuterie_.stop();
            ++vues;
            geste_(boite);
        });
        minuterie_.start(10);
    }

    int vues = 0;

private:
    std::function<void(QWidget*)> geste_;
    QTimer minuterie_;
};

// Les lignes JSON du fichier d'audit, dans l'ordre.
inline std::vector<QJsonObject> lignes_audit(const QString& chemin) {
    std::vector<QJsonObject> lignes;
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::ReadOnly)) return lignes;
    while (!fichier.atEnd()) {
        const QByteArray ligne = fichier.readLine().trimmed();
        if (!ligne.isEmpty()) lignes.push_back(QJsonDocument::fromJson(ligne).object());
    }
    return lignes;
}

// Les actions des lignes d'audit, dans l'ordre.
inline QStringList actions_audit(const QString& chemin) {
    QStringList actions;
    for (const QJsonObject& ligne : lignes_audit(chemin)) actions << ligne.value("action").toString();
    return actions;
}

// La dernière ligne d'audit de l'action donnée (vide si aucune).
inline QJsonObject derniere_ligne(const QString& chemin, const QString& action) {
    QJsonObject trouvee;
    for (const QJsonObject& ligne : lignes_audit(chemin))
        if (ligne.value("action").toString() == action) trouvee = ligne;
    return trouvee;
}

}  // namespace essai
