// Visionneuse interactive, synchronisation, inspecteur de couches, fenêtre flottante, et les
// services de utils (racine des ressources, conversion d'images, logo).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>

#include <opencv2/core.hpp>

#include "ui/styles.h"
#include "ui/widgets.h"
#include "ui/fichiers_assets.h"

using namespace dalvexor;

namespace {

QImage image_unie(int largeur, int hauteur) {
    QImage image(largeur, hauteur, QImage::Format_RGB888);
    image.fill(Qt::darkGreen);
    return image;
}

void molette(VisionneurInteractif& v, QPoint delta) {
    const QPointF pos = v.viewport()->rect().center();
    QWheelEvent e(pos, v.viewport()->mapToGlobal(pos), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.viewport(), &e);
}

void souris(VisionneurInteractif& v, QEvent::Type type, QPoint pos, Qt::MouseButton bouton, Qt::MouseButtons tenus) {
    QMouseEvent e(type, pos, v.viewport()->mapToGlobal(pos), bouton, tenus, Qt::NoModifier);
    QApplication::sendEvent(v.viewport(), &e);
}

// Appui, trois déplacements bouton tenu, relâchement.
void geste(VisionneurInteractif& v, Qt::MouseButton bouton = Qt::LeftButton) {
    souris(v, QEvent::MouseButtonPress, {50, 50}, bouton, bouton);
    for (int i = 1; i <= 3; ++i) souris(v, QEvent::MouseMove, {50 + 10 * i, 50}, Qt::NoButton, bouton);
    souris(v, QEvent::MouseButtonRelease, {80, 50}, bouton, Qt::NoButton);
}

void mettre_mode(VisionneurInteractif& v, const QString& mode) {
    v.mode = mode;
    v.setDragMode(mode == "NAVIGATION" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}

}  // namespace

class TestVisionneur : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { appliquer_theme(qApp, "sombre"); }

    void etat_initial() {
        VisionneurInteractif v;
        QCOMPARE(v.objectName(), QString("Visionneur"));
        QCOMPARE(v.mode, QString("NAVIGATION"));
        QCOMPARE(v.taille_gomme, 20);
        QVERIFY(v.ajuste_automatiquement);
        QVERIFY(!v.a_une_image());
        QCOMPARE(v.backgroundBrush().color(), QColor(palette().visionneur));
        QSignalSpy zoom(&v, &VisionneurInteractif::zoom_modifie);
        v.ajuster();  // sans image : rien
        QCOMPARE(zoom.count(), 0);
        v.definir_image(image_unie(30, 20));
        QVERIFY(v.a_une_image());
        QCOMPARE(v.sceneRect(), QRectF(0, 0, 30, 20));
        QCOMPARE(zoom.count(), 0);
        QCOMPARE(v.facteur_zoom(), 1.0);
    }

    void bornes_du_zoom() {
        VisionneurInteractif v;
        v.resize(400, 300);
        v.show();
        v.definir_image(image_unie(800, 600));
        v.definir_zoom(32.0);
        QSignalSpy zoom(&v, &VisionneurInteractif::zoom_modifie);
        QSignalSpy vue(&v, &VisionneurInteractif::vue_modifiee);
        molette(v, {0, 120});
        QCOMPARE(v.facteur_zoom(), 32.0);
        QCOMPARE(zoom.count(), 0);
        QCOMPARE(vue.count(), 0);
        v.definir_zoom(40.0);
        QCOMPARE(v.facteur_zoom(), 32.0);
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0).at(0).toDouble(), 32.0);
        QCOMPARE(vue.count(), 1);
        v.definir_zoom(0.001);
        QCOMPARE(v.facteur_zoom(), 0.02);
        QVERIFY(!v.ajuste_automatiquement);
    }

    void pas_de_molette() {
        VisionneurInteractif v;
        v.resize(400, 300);
        v.show();
        v.definir_image(image_unie(800, 600));
        v.definir_zoom(1.0);
        for (int i = 0; i < 3; ++i) molette(v, {0, 120});
        QVERIFY(qAbs(v.facteur_zoom() - 1.520875) < 1e-9);
        for (int i = 0; i < 3; ++i) molette(v, {0, -30});  // un pas quelle que soit l'amplitude
        QVERIFY(qAbs(v.facteur_zoom() - 1.0) < 1e-9);

        const int h = v.horizontalScrollBar()->value(), vv = v.verticalScrollBar()->value();
        QSignalSpy zoom(&v, &VisionneurInteractif::zoom_modifie);
        molette(v, {120, 0});  // horizontale seule : ni zoom ni défilement
        QCOMPARE(zoom.count(), 0);
        QCOMPARE(v.horizontalScrollBar()->value(), h);
        QCOMPARE(v.verticalScrollBar()->value(), vv);
    }

    void ajustement_hors_bornes() {
        VisionneurInteractif v;
        v.resize(150, 150);
        v.show();
        v.definir_image(image_unie(60 * 150, 10));
        QSignalSpy zoom(&v, &VisionneurInteractif::zoom_modifie);
        QSignalSpy vue(&v, &VisionneurInteractif::vue_modifiee);
        v.ajuster();
        QVERIFY(v.facteur_zoom() < 0.02);
        QCOMPARE(zoom.count(), 1);
        QVERIFY(vue.count() >= 1);
        molette(v, {0, -120});
        QCOMPARE(v.facteur_zoom(), 0.02);
    }

    void redimensionnement() {
        VisionneurInteractif v;
        v.resize(400, 300);
        v.show();
        v.definir_image(image_unie(800, 600));
        v.ajuster();
        QVERIFY(qAbs(v.facteur_zoom() - 0.5) < 0.02);
        QSignalSpy zoom(&v, &VisionneurInteractif::zoom_modifie);
        QSignalSpy vue(&v, &VisionneurInteractif::vue_modifiee);
        v.resize(200, 150);
        QVERIFY(qAbs(v.facteur_zoom() - 0.25) < 0.02);
        QCOMPARE(zoom.count(), 1);
        molette(v, {0, 120});
        const double apres_molette = v.facteur_zoom();
        v.resize(400, 300);
        QCOMPARE(v.facteur_zoom(), apres_molette);
        Q_UNUSED(vue);
    }

    void gestes_par_mode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Qt::MouseButton>("bouton");
        QTest::addColumn<int>("gommes");
        QTest::addColumn<int>("fins");
        QTest::addColumn<int>("centres");
        QTest::newRow("GOMME") << "GOMME" << Qt::LeftButton << 4 << 1 << 0;
        QTest::newRow("NAVIGATION") << "NAVIGATION" << Qt::LeftButton << 0 << 0 << 0;
        QTest::newRow("CENTRE") << "CENTRE" << Qt::LeftButton << 0 << 0 << 1;
        QTest::newRow("CENTRE, bouton droit") << "CENTRE" << Qt::RightButton << 0 << 0 << 0;
        QTest::newRow("GOMME, bouton droit") << "GOMME" << Qt::RightButton << 0 << 0 << 0;
    }
    void gestes_par_mode() {
        QFETCH(QString, mode);
        QFETCH(Qt::MouseButton, bouton);
        QFETCH(int, gommes);
        QFETCH(int, fins);
        QFETCH(int, centres);
        VisionneurInteractif v;
        v.resize(300, 300);
        v.show();
        v.definir_image(image_unie(600, 600));
        v.taille_gomme = 40;
        mettre_mode(v, mode);
        QSignalSpy gomme(&v, &VisionneurInteractif::action_gomme);
        QSignalSpy fin(&v, &VisionneurInteractif::gomme_terminee);
        QSignalSpy centre(&v, &VisionneurInteractif::coordonnees_centre);
        QSignalSpy deplace(&v, &VisionneurInteractif::souris_deplacee);
        geste(v, bouton);
        QCOMPARE(gomme.count(), gommes);
        QCOMPARE(fin.count(), fins);
        QCOMPARE(centre.count(), centres);
        QCOMPARE(deplace.count(), 3);
        QVERIFY(!v.en_train_de_dessiner());
        if (gommes > 0) QCOMPARE(gomme.at(0).at(2).toInt(), 40);
        const QPointF scene = v.mapToScene(QPoint(50, 50));
        if (centres > 0) {
            QCOMPARE(centre.at(0).at(0).toInt(), int(scene.x()));
            QCOMPARE(centre.at(0).at(1).toInt(), int(scene.y()));
        }
    }

    void coordonnees_tronquees_vers_zero() {
        VisionneurInteractif v;
        v.resize(300, 300);
        v.show();
        v.definir_image(image_unie(20, 20));
        v.definir_zoom(4.0);  // image plus petite que la vue : centrée, bord gauche visible
        mettre_mode(v, "CENTRE");
        QSignalSpy centre(&v, &VisionneurInteractif::coordonnees_centre);
        const QPoint coin = v.mapFromScene(QPointF(0, 0));
        souris(v, QEvent::MouseButtonPress, coin - QPoint(1, 1), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(centre.count(), 1);
        QCOMPARE(centre.at(0).at(0).toInt(), 0);  // -0.25 pixel image donne 0, pas -1
        QCOMPARE(centre.at(0).at(1).toInt(), 0);
        souris(v, QEvent::MouseButtonPress, coin - QPoint(8, 8), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(centre.at(1).at(0).toInt(), -2);  // hors de l'image : rapporté tel quel
    }

    void sortie_et_clavier() {
        VisionneurInteractif v;
        v.resize(300, 300);
        v.show();
        v.definir_image(image_unie(600, 600));
        v.definir_zoom(1.0);
        QSignalSpy quitte(&v, &VisionneurInteractif::souris_quittee);
        QEvent sortie(QEvent::Leave);
        QApplication::sendEvent(&v, &sortie);
        QCOMPARE(quitte.count(), 1);
        QTest::keyClick(&v, Qt::Key_Plus);
        QCOMPARE(v.facteur_zoom(), 1.25);
        QTest::keyClick(&v, Qt::Key_Minus);
        QVERIFY(qAbs(v.facteur_zoom() - 1.0) < 1e-12);
        QTest::keyClick(&v, Qt::Key_Equal);
        QCOMPARE(v.facteur_zoom(), 1.25);
        QTest::keyClick(&v, Qt::Key_Plus, Qt::KeypadModifier);
        QVERIFY(qAbs(v.facteur_zoom() - 1.5625) < 1e-12);
    }

    void pastille() {
        VisionneurInteractif v;
        v.resize(300, 300);
        v.show();
        v.definir_pastille("");
        QVERIFY(v.pastille() != nullptr);
        QVERIFY(v.pastille()->isHidden());
        v.definir_pastille("Après");
        QCOMPARE(v.pastille()->objectName(), QString("Pastille"));
        QVERIFY(v.pastille()->isHidden());  // sans image, elle ne nomme rien
        v.definir_image(image_unie(100, 80));
        QVERIFY(v.pastille()->isVisible());
        QCOMPARE(v.pastille()->pos(), QPoint(12, 12));
        QVERIFY(v.pastille()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(v.childAt(QPoint(20, 20)) != v.pastille());  // les clics traversent
    }

    void synchronisation() {
        VisionneurInteractif a, b;
        a.resize(300, 300);
        b.resize(400, 300);  // largeurs différentes : même zoom et même point central
        a.show();
        b.show();
        a.definir_image(image_unie(1000, 800));
        b.definir_image(image_unie(1000, 800));
        // Loin des bords, où le défilement borné empêcherait de centrer le même point.
        a.appliquer_vue(1.0, 500, 400);
        b.appliquer_vue(1.0, 450, 380);
        auto* synchro = new SynchroVisionneuses(&a, &b);
        QCOMPARE(synchro->parent(), &a);
        auto pareils = [&] {
            const EtatVue ea = a.etat_vue(), eb = b.etat_vue();
            return qAbs(ea.zoom - eb.zoom) < 1e-9 && qAbs(ea.x - eb.x) < 1.5 && qAbs(ea.y - eb.y) < 1.5;
        };
        molette(a, {0, 120});
        QVERIFY(pareils());
        molette(b, {0, 120});
        molette(b, {0, 120});
        QVERIFY(pareils());
        QVERIFY(qAbs(a.facteur_zoom() - 1.15 * 1.15 * 1.15) < 1e-6);

        synchro->activer(false);
        const EtatVue avant = b.etat_vue();
        molette(a, {0, -120});
        QCOMPARE(b.etat_vue().zoom, avant.zoom);
        QVERIFY(!pareils());
        synchro->activer(true);  // a s'aligne sur b
        QVERIFY(pareils());
        QCOMPARE(a.facteur_zoom(), avant.zoom);
    }

    void inspecteur() {
        InspecteurCouches inspecteur;
        inspecteur.resize(400, 400);
        inspecteur.show();
        QCOMPARE(inspecteur.btn_detacher->objectName(), QString("BoutonDetacher"));
        auto vue = [](const char* nom, int largeur) { return Vue{nom, cv::Mat(10, largeur, CV_8UC3, cv::Scalar(1, 2, 3))}; };
        inspecteur.recevoir_images({vue("A", 10), vue("B", 20), vue("C", 30)});
        QCOMPARE(inspecteur.combo_couches->count(), 3);
        QCOMPARE(inspecteur.visionneur->sceneRect().width(), 10.0);
        QVERIFY(!inspecteur.premier_chargement);
        inspecteur.combo_couches->setCurrentText("B");
        QCOMPARE(inspecteur.visionneur->sceneRect().width(), 20.0);
        inspecteur.visionneur->definir_zoom(3.0);

        // Mêmes noms : sélection gardée, vue rafraîchie, zoom de l'utilisateur conservé.
        inspecteur.recevoir_images({vue("A", 10), vue("B", 25), vue("C", 30)});
        QCOMPARE(inspecteur.combo_couches->currentText(), QString("B"));
        QCOMPARE(inspecteur.visionneur->sceneRect().width(), 25.0);
        QCOMPARE(inspecteur.visionneur->facteur_zoom(), 3.0);
        // Nouvelle liste sans « B » : la première vue.
        inspecteur.recevoir_images({vue("D", 40), vue("C", 30)});
        QCOMPARE(inspecteur.combo_couches->currentText(), QString("D"));
        QCOMPARE(inspecteur.visionneur->sceneRect().width(), 40.0);
        QCOMPARE(inspecteur.images_actuelles.size(), std::size_t(2));
    }

    void detachement() {
        InspecteurCouches inspecteur;
        inspecteur.show();
        QSignalSpy detacher(&inspecteur, &InspecteurCouches::demande_detachement);
        QSignalSpy attacher(&inspecteur, &InspecteurCouches::demande_attachement);
        QCOMPARE(inspecteur.btn_detacher->text(), QString("↗ Détacher"));
        QVERIFY(!inspecteur.btn_detacher->isEnabled());  // sans vue, rien à détacher
        inspecteur.recevoir_images({{"Vue", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))}});
        QVERIFY(inspecteur.btn_detacher->isEnabled());
        inspecteur.btn_detacher->click();
        QCOMPARE(detacher.count(), 1);
        QVERIFY(!inspecteur.est_detache);  // l'inspecteur ne se déplace pas lui-même
        inspecteur.definir_detache(true);
        QCOMPARE(inspecteur.btn_detacher->text(), QString("↙ Intégrer"));
        QCOMPARE(inspecteur.btn_detacher->property("primaire").toBool(), true);
        inspecteur.btn_detacher->click();
        QCOMPARE(attacher.count(), 1);

        // Fermer la fenêtre flottante par sa barre de titre : elle survit, cachée ; le propriétaire
        // rattache l'inspecteur.
        FenetreFlottante fenetre;
        QCOMPARE(fenetre.windowTitle(), QString("Inspecteur de couches"));
        QCOMPARE(fenetre.size(), QSize(800, 600));
        QVERIFY(!fenetre.windowIcon().isNull());
        QObject::connect(&fenetre, &FenetreFlottante::fermee, &inspecteur, [&] { inspecteur.definir_detache(false); });
        QSignalSpy fermee(&fenetre, &FenetreFlottante::fermee);
        fenetre.show();
        QVERIFY(!fenetre.close());
        QCOMPARE(fermee.count(), 1);
        QVERIFY(fenetre.isHidden());
        QCOMPARE(inspecteur.btn_detacher->text(), QString("↗ Détacher"));
        QCOMPARE(inspecteur.btn_detacher->property("primaire").toBool(), false);
    }

    void conversion_d_images() {
        QVERIFY(tableau_vers_qimage(cv::Mat()).isNull());
        cv::Mat gris(3, 5, CV_8UC1);
        for (int i = 0; i < 15; ++i) gris.data[i] = uchar(i * 10);
        const QImage qgris = tableau_vers_qimage(gris);
        QCOMPARE(qgris.format(), QImage::Format_Grayscale8);
        QCOMPARE(qgris.size(), QSize(5, 3));
        QCOMPARE(qGray(qgris.pixel(4, 2)), 140);

        cv::Mat couleur(2, 3, CV_8UC3, cv::Scalar(200, 100, 50));  // rouge, vert, bleu
        const QImage qcouleur = tableau_vers_qimage(couleur);
        QCOMPARE(qcouleur.format(), QImage::Format_RGB888);
        QCOMPARE(qcouleur.pixelColor(1, 1), QColor(200, 100, 50));
        couleur.setTo(cv::Scalar(0, 0, 0));  // copie profonde
        QCOMPARE(qcouleur.pixelColor(1, 1), QColor(200, 100, 50));

        // Une région non contiguë est recopiée ligne à ligne.
        cv::Mat grand(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
        grand(cv::Rect(2, 2, 3, 4)).setTo(cv::Scalar(9, 8, 7));
        const QImage region = tableau_vers_qimage(grand(cv::Rect(2, 2, 3, 4)));
        QCOMPARE(region.size(), QSize(3, 4));
        QCOMPARE(region.pixelColor(2, 3), QColor(9, 8, 7));

        QVERIFY(tableau_vers_qimage(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(1))).isNull());
        QVERIFY(tableau_vers_qimage(cv::Mat(4, 4, CV_8UC2, cv::Scalar::all(1))).isNull());
        QVERIFY(tableau_vers_qimage(cv::Mat(4, 4, CV_16UC1, cv::Scalar::all(1))).isNull());
        const int tailles[] = {2, 2, 2};
        QVERIFY(tableau_vers_qimage(cv::Mat(3, tailles, CV_8UC1, cv::Scalar::all(1))).isNull());
    }

    // Un tableau est montré sans copie : l'image partagée lit ses pixels et le garde vivant
    // après que l'appelant l'a rendu ; mêmes refus que la copie.
    void image_partagee_sans_copie() {
        cv::Mat grand(10, 12, CV_8UC3);
        for (int i = 0; i < grand.rows * grand.cols * 3; ++i) grand.data[i] = uchar(i * 7);
        cv::Mat gris(6, 9, CV_8UC1);
        for (int i = 0; i < gris.rows * gris.cols; ++i) gris.data[i] = uchar(i * 5);
        for (const cv::Mat& tableau : {grand, cv::Mat(grand(cv::Rect(3, 2, 5, 7))), gris}) {
            const QImage partagee = tableau_vers_qimage_partagee(tableau);
            QCOMPARE(partagee.constBits(), tableau.data);
            QCOMPARE(partagee, tableau_vers_qimage(tableau));
        }
        QImage survivante;
        {
            cv::Mat rendu(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
            survivante = tableau_vers_qimage_partagee(rendu);
        }
        QCOMPARE(survivante.pixelColor(3, 3), QColor(200, 100, 50));
        QVERIFY(tableau_vers_qimage_partagee(cv::Mat()).isNull());
        QVERIFY(tableau_vers_qimage_partagee(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(1))).isNull());
        QVERIFY(tableau_vers_qimage_partagee(cv::Mat(4, 4, CV_16UC1, cv::Scalar::all(1))).isNull());
    }

    // Le visionneur peint chaque tableau montré, gris ou en couleur, net quand on l'agrandit
    // (chaque pixel devient un carré de sa couleur) ; l'image affichée est en RGB32, gris
    // répété sur les trois canaux ; un tableau refusé ne laisse aucune image.
    void tableau_montre_et_peint() {
        cv::Mat damier(2, 2, CV_8UC3, cv::Scalar(255, 0, 0));  // R, G, B
        damier.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 255);
        damier.at<cv::Vec3b>(1, 0) = cv::Vec3b(0, 0, 255);
        const cv::Mat gris(2, 2, CV_8UC1, cv::Scalar(40));
        VisionneurInteractif v;
        v.definir_tableau(gris);
        v.definir_tableau(damier);
        QCOMPARE(v.scene()->sceneRect(), QRectF(0, 0, 2, 2));
        QCOMPARE(v.scene()->items().size(), 1);
        QImage rendu(16, 16, QImage::Format_RGB32);
        {
            QPainter peintre(&rendu);
            peintre.setRenderHint(QPainter::SmoothPixmapTransform);
            v.scene()->render(&peintre, QRectF(0, 0, 16, 16), QRectF(0, 0, 2, 2));
        }
        for (const auto& [x, y, couleur] : {std::tuple{1, 1, QColor(255, 0, 0)}, {7, 7, QColor(255, 0, 0)},
                                            {8, 7, QColor(0, 0, 255)}, {7, 8, QColor(0, 0, 255)},
                                            {14, 14, QColor(255, 0, 0)}})
            QCOMPARE(rendu.pixelColor(x, y), couleur);

        v.definir_tableau(gris);
        QCOMPARE(v.image_affichee().format(), QImage::Format_RGB32);
        QCOMPARE(v.image_affichee().pixelColor(1, 1), QColor(40, 40, 40));
        v.definir_tableau(cv::Mat(4, 4, CV_16UC1, cv::Scalar::all(1)));
        QVERIFY(!v.a_une_image());
        QVERIFY(v.image_affichee().isNull());
    }

    void racine_des_ressources() {
        // Depuis le dossier de construction : le logo copié à côté du programme d'essai.
        QVERIFY(QFile::exists(chemin_ressource("assets/logo.png")));
        QVERIFY(QDir::isAbsolutePath(chemin_ressource("assets/logo.png")));
        QCOMPARE(racine_ressources(), QCoreApplication::applicationDirPath());

        QTemporaryDir dossier;
        // Un programme sans ressources autour de lui ne va pas les chercher ailleurs (ni dans
        // l'arbre des sources de la construction) : la racine reste son propre dossier.
        QVERIFY(QDir(dossier.path()).mkpath("seul/bin"));
        QCOMPARE(chercher_racine_ressources(dossier.filePath("seul/bin")), dossier.filePath("seul/bin"));
        // Installation Unix : prefixe/bin/dalvexor et prefixe/share/dalvexor/assets.
        QVERIFY(QDir(dossier.path()).mkpath("unix/bin"));
        QVERIFY(QDir(dossier.path()).mkpath("unix/share/dalvexor/assets"));
        QCOMPARE(chercher_racine_ressources(dossier.filePath("unix/bin")), dossier.filePath("unix/share/dalvexor"));
        // Installation à plat : assets/ à côté du programme, préféré à tout le reste.
        QVERIFY(QDir(dossier.path()).mkpath("plat/assets"));
        QCOMPARE(chercher_racine_ressources(dossier.filePath("plat")), dossier.filePath("plat"));
    }

    void logo() {
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        const QPixmap logo = charger_logo(28);
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.height(), qRound(28 * ratio));
        QCOMPARE(logo.deviceIndependentSize().height(), 28.0);
        QVERIFY(logo.hasAlphaChannel());
        QCOMPARE(logo.toImage().pixelColor(0, 0).alpha(), 0);  // coins transparents
    }
};

QTEST_MAIN(TestVisionneur)
#include "test_visionneur.moc"
