#pragma once
// Outils des essais de la vraie fenêtre principale : une fenêtre sur un magasin de
// réglages jetable avec le worker d'essai derrière sa porte, une image de test écrite
// sur le disque, une veille qui ferme les boîtes de message modales en notant leur texte,
// et les gestes de souris sur la barre d'outils et la visionneuse.
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/widgets.h"
#include "outils_fenetre.h"
#include "worker_essai.h"

namespace essai {

// Ferme chaque boîte de message modale dès qu'elle paraît et en garde « titre | texte ».
struct VeilleBoites {
    QStringList vues;
    QTimer minuterie;
    VeilleBoites() {
        QObject::connect(&minuterie, &QTimer::timeout, [this] {
            if (auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                vues << boite->windowTitle() + " | " + boite->text();
                boite->close();
            }
        });
        minuterie.start(10);
    }
};

// Image de test écrite sur le disque ; « % Marquage » du worker d'essai = largeur ÷ 4.
inline QString ecrire_image(const QTemporaryDir& dossier, const QString& nom, int largeur, int hauteur = 48) {
    const QString chemin = dossier.filePath(nom);
    cv::Mat image(hauteur, largeur, CV_8UC3, cv::Scalar(30, 60, 90));
    image.at<cv::Vec3b>(5, 7) = cv::Vec3b(3, 2, 1);
    cv::imwrite(chemin.toStdString(), image);
    return chemin;
}

// Fenêtre sur un magasin de réglages jetable, avec le worker d'essai.
struct Banc {
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    Fabrique fabrique;
    std::unique_ptr<dalvexor::AnalyseurMarquageApp> fenetre;

    explicit Banc(const QString& chemin_cli = {}) {
        reglages.setValue("pseudonymiser_imports", false);
        fenetre = std::make_unique<dalvexor::AnalyseurMarquageApp>(chemin_cli, &reglages);
        fenetre->session().definir_fabrique(fabrique.fonction());
    }
    ~Banc() { fabrique.porte->ouvrir(); }

    dalvexor::AnalyseurMarquageApp& f() { return *fenetre; }
    std::size_t passes() const { return fabrique.passes->size(); }
    bool zone_visible() const { return enfant<QWidget>(*fenetre, "zone_progression")->isVisibleTo(fenetre.get()); }

    // Ouvre une image et laisse sa première passe finir.
    void ouvrir_et_finir(const QString& nom, int largeur, int hauteur = 48) {
        fabrique.porte->ouvrir();
        QVERIFY(ouvrir_image(f(), ecrire_image(dossier, nom, largeur, hauteur)));
        QTRY_VERIFY(!f().session().en_cours());
    }
};

// Clic sur le bouton de la barre d'outils qui porte l'action de ce nom.
inline void cliquer_outil(dalvexor::AnalyseurMarquageApp& f, const QString& nom_action) {
    QAction* action = enfant<QAction>(f, nom_action);
    QToolButton* bouton = nullptr;
    for (QToolButton* candidat : enfant<QToolBar>(f, "BarreOutils")->findChildren<QToolButton*>())
        if (candidat->defaultAction() == action) bouton = candidat;
    QVERIFY(bouton != nullptr);
    QTest::mouseClick(bouton, Qt::LeftButton);
}

// La visionneuse des résultats (à droite en comparaison).
inline dalvexor::VisionneurInteractif* visionneur_principal(dalvexor::AnalyseurMarquageApp& f) {
    return enfant<dalvexor::VisionneurInteractif>(f, "visionneur");
}

// Point de la visionneuse principale sous le pixel (x, y), image au zoom 1.
inline QPoint ecran(dalvexor::AnalyseurMarquageApp& f, int x, int y) {
    return visionneur_principal(f)->mapFromScene(QPointF(x, y));
}

inline void appuyer(dalvexor::AnalyseurMarquageApp& f, int x, int y) {
    QTest::mousePress(visionneur_principal(f)->viewport(), Qt::LeftButton, {}, ecran(f, x, y));
}
inline void glisser(dalvexor::AnalyseurMarquageApp& f, int x, int y) {
    QTest::mouseMove(visionneur_principal(f)->viewport(), ecran(f, x, y));
}
inline void relacher(dalvexor::AnalyseurMarquageApp& f, int x, int y) {
    QTest::mouseRelease(visionneur_principal(f)->viewport(), Qt::LeftButton, {}, ecran(f, x, y));
}

}  // namespace essai
