#pragma once
// Outils des essais de la fenêtre : retrouver un de ses widgets ou de ses actions par son
// nom, la montrer active et y taper un raccourci, ouvrir une image ou un projet et attendre
// l'issue de sa lecture, répondre à une boîte modale comme l'utilisateur (dès qu'elle paraît,
// ou à une suite de boîtes dans l'ordre), une fenêtre au vrai moteur sur des réglages
// jetables, et relire le journal d'audit écrit pendant un essai.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/dialogues.h"
#include "ui/main_window.h"

namespace essai {

// L'objet de type T nommé `nom` parmi les descendants de `parent` (widgets et actions de la
// fenêtre portent le nom de leur rôle, « act_gomme », « carte_pct », « controle_fils ») ;
// absent ou en double, l'essai s'arrête en le disant plutôt que de toucher un autre objet.
template <typename T>
T* enfant(const QObject& parent, const QString& nom) {
    const QList<T*> trouves = parent.findChildren<T*>(nom);
    if (trouves.size() != 1)
        qFatal("%s « %s » : %d trouvé(s) sous %s", T::staticMetaObject.className(), qPrintable(nom),
               int(trouves.size()), parent.metaObject()->className());
    return trouves.front();
}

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

// Répond à la prochaine boîte modale de type T par `reponse`, dès qu'elle paraît.
template <typename T>
inline void repondre(const std::function<void(T*)>& reponse) {
    auto* minuterie = new QTimer;
    QObject::connect(minuterie, &QTimer::timeout, [minuterie, reponse] {
        if (auto* boite = qobject_cast<T*>(QApplication::activeModalWidget())) {
            minuterie->stop();
            minuterie->deleteLater();
            reponse(boite);
        }
    });
    minuterie->start(10);
}

// Répond aux boîtes modales dans l'ordre où elles paraissent, une réponse par boîte,
// et garde le titre de chacune (et le nom proposé des boîtes de fichiers).
struct Pilote {
    using Reponse = std::function<void(QWidget*)>;
    std::deque<Reponse> reponses;
    QStringList titres;
    QStringList proposes;  // chemins proposés par les boîtes de fichiers
    QStringList messages;  // « titre | texte » des boîtes de message
    QTimer minuterie;
    QPointer<QWidget> derniere;

    Pilote() {
        QObject::connect(&minuterie, &QTimer::timeout, [this] {
            QWidget* boite = QApplication::activeModalWidget();
            if (boite == nullptr || boite == derniere || reponses.empty()) return;
            derniere = boite;
            titres << boite->windowTitle();
            if (auto* m = qobject_cast<QMessageBox*>(boite)) messages << m->windowTitle() + " | " + m->text();
            const Reponse reponse = reponses.front();
            reponses.pop_front();
            reponse(boite);
        });
        minuterie.start(10);
    }
    Pilote& puis(Reponse r) {
        reponses.push_back(std::move(r));
        return *this;
    }
    // Boîte de fichier : note le chemin proposé et choisit `chemin` (rien : annule).
    Pilote& fichier(const QString& chemin) {
        return puis([this, chemin](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY2(d != nullptr, qPrintable(w->windowTitle()));
            proposes << d->selectedFiles().value(0);
            if (chemin.isEmpty()) {
                d->reject();
                return;
            }
            d->selectFile(chemin);
            QMetaObject::invokeMethod(d, "accept");
        });
    }
    // Boîte de message : clique le bouton de ce texte.
    Pilote& bouton(const QString& texte, const std::function<void()>& avant = {}) {
        return puis([texte, avant](QWidget* w) {
            if (avant) avant();
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                if (b->text() == texte) {
                    b->click();
                    return;
                }
            }
            QFAIL(qPrintable("bouton absent : " + texte));
        });
    }
    // Boîte des informations du rapport.
    Pilote& metadonnees(const QString& identifiant, bool anonymiser, bool accepter = true) {
        return puis([=](QWidget* w) {
            auto* d = qobject_cast<dalvexor::BoiteMetadonneesRapport*>(w);
            QVERIFY(d != nullptr);
            d->findChild<QLineEdit*>()->setText(identifiant);
            d->findChild<QCheckBox*>()->setChecked(anonymiser);
            if (accepter) d->accept();
            else d->reject();
        });
    }
    bool fini() const { return reponses.empty(); }
};

// Fenêtre sur un magasin de réglages jetable, avec le vrai moteur d'analyse ; un lot encore
// en cours à la fin de l'essai est arrêté et attendu.
struct BancMoteur {
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    std::unique_ptr<dalvexor::AnalyseurMarquageApp> fenetre;

    explicit BancMoteur(bool pseudonymes = false) {
        reglages.setValue("pseudonymiser_imports", pseudonymes);
        fenetre = std::make_unique<dalvexor::AnalyseurMarquageApp>(QString(), &reglages);
    }
    ~BancMoteur() {
        if (dalvexor::LotWorker* lot = fenetre->lot_en_cours()) {
            lot->requestInterruption();
            lot->wait();
        }
    }
    dalvexor::AnalyseurMarquageApp& f() { return *fenetre; }
    QString chemin(const QString& nom) const { return dossier.filePath(nom); }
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
