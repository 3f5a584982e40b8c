// Contrôles : curseur titré (écho, remise à zéro, surbrillance au focus), section repliable,
// indicateur d'activité, écran de démarrage, boîte d'échelle.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "ui/accordeon.h"
#include "ui/icones.h"
#include "ui/styles.h"
#include "ui/widgets.h"

using namespace dalvexor;

namespace {

// Collects the first argument of each recorded signal in order of emission, so a test can compare
// the whole sequence and notice a repeated value as well as a missing one.
QList<int> valeurs(const QSignalSpy& spy) {
    QList<int> liste;
    for (const auto& args : spy) liste << args.at(0).toInt();
    return liste;
}

// Rendering at 16 × 16 with a pixel ratio of 1.0 keeps image comparisons independent of screen
// scaling. The state selects the unchecked or checked variant of the icon.
QImage image_icone(const QIcon& icone, QIcon::State etat = QIcon::Off) {
    return icone.pixmap(QSize(16, 16), 1.0, QIcon::Normal, etat).toImage();
}

}  // namespace

// Qt Test runs the private slots in order of declaration, after initTestCase. They share one
// QApplication and therefore one theme, so a slot that switches the theme midway must restore it
// for the next ones.
class TestControles : public QObject {
    Q_OBJECT
private slots:
    // The theme must be in place before any widget is created, because later checks compare
    // colours and icons with the current palette.
    void initTestCase() { appliquer_theme(qApp, "sombre"); }

    void construction_du_curseur() {
        SliderControle c("Sensibilité", 10, 300, 100);
        QCOMPARE(c.value(), 100);
        QCOMPARE(c.spin_valeur->value(), 100);
        QCOMPARE(c.spin_valeur->objectName(), QString("SpinValeur"));
        QCOMPARE(c.btn_reset->objectName(), QString("BoutonReset"));
        QCOMPARE(c.btn_reset->text(), QString("↺"));
        QCOMPARE(c.btn_reset->toolTip(), QString("Réinitialiser (défaut / dernier profil)"));
        QCOMPARE(c.spin_valeur->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QCOMPARE(c.slider->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(c.slider->orientation(), Qt::Horizontal);
        // The starting value fills both reset targets until a profile value is pushed.
        QCOMPARE(c.valeur_defaut, 100);
        QCOMPARE(c.valeur_profil, 100);
    }

    void une_emission_par_valeur() {
        SliderControle c("t", 0, 10, 5);
        QSignalSpy spy(&c, &SliderControle::valueChanged);
        // The slider and the box update each other, so an unguarded echo could report a value
        // twice, such as 6, 6, 7, 7. Exactly one signal per value is expected, whichever side was
        // moved.
        for (int v : {6, 7, 8}) c.slider->setValue(v);  // glisser de 5 à 8
        QCOMPARE(valeurs(spy), QList<int>({6, 7, 8}));
        QCOMPARE(c.spin_valeur->value(), 8);
        spy.clear();
        QTest::keyClick(c.slider, Qt::Key_Left);
        QCOMPARE(valeurs(spy), QList<int>({7}));
        spy.clear();
        c.spin_valeur->setValue(2);  // saisie dans la boîte
        QCOMPARE(valeurs(spy), QList<int>({2}));
        QCOMPARE(c.slider->value(), 2);
    }

    void bornes_de_la_plage() {
        SliderControle c("t", 10, 300, 100);
        QSignalSpy spy(&c, &SliderControle::valueChanged);
        c.spin_valeur->setValue(300);
        QCOMPARE(c.slider->value(), 300);
        QCOMPARE(spy.count(), 1);
        // The slider clamps 400 to 300, which it already holds. Nothing changes, so the signal
        // count stays at 1.
        c.slider->setValue(400);
        QCOMPARE(c.slider->value(), 300);
        QCOMPARE(c.spin_valeur->value(), 300);
        QCOMPARE(spy.count(), 1);
    }

    void cible_de_remise_a_zero() {
        SliderControle c("t", 0, 500, 100);
        // Without the second argument, only the displayed value moves: the target stays at 100,
        // and the reset goes back there.
        c.setValue(120);
        QCOMPARE(c.valeur_profil, 100);
        c.btn_reset->click();
        QCOMPARE(c.value(), 100);

        // With true, 120 also becomes the reset target; the plain 150 after it leaves that target
        // alone, so the reset gives 120.
        c.setValue(120, true);
        c.setValue(150);
        c.reset_valeur();
        QCOMPARE(c.value(), 120);
        QCOMPARE(c.spin_valeur->value(), 120);
        QSignalSpy spy(&c, &SliderControle::valueChanged);
        c.reset_valeur();  // déjà à la cible : rien
        QCOMPARE(spy.count(), 0);

        // Valeur poussée hors plage : gardée telle quelle, bornée à la remise à zéro.
        c.setValue(900, true);
        QCOMPARE(c.valeur_profil, 900);
        // Moving away to 10 first makes sure that the final 500 comes from the reset, which clamps
        // the stored 900 to the range.
        c.setValue(10);
        c.reset_valeur();
        QCOMPARE(c.value(), 500);
    }

    void valeur_poussee_signaux_bloques() {
        SliderControle c("t", 0, 500, 100);
        QSignalSpy spy(&c, &SliderControle::valueChanged);
        {
            // With both children silent, neither can pass its value to the other, so setValue has
            // to set the slider and the box directly. The count is read after the blockers are
            // gone, which also rules out a late signal.
            const QSignalBlocker b1(c.slider), b2(c.spin_valeur);
            c.setValue(250, true);
        }
        QCOMPARE(c.slider->value(), 250);
        QCOMPARE(c.spin_valeur->value(), 250);
        QCOMPARE(spy.count(), 0);
    }

    void surbrillance_au_focus() {
        SliderControle c("Titre", 0, 10, 5);
        // Showing the widget applies its style, so the colour read next is the real unfocused one.
        c.show();
        const QColor normale = c.label_titre->palette().color(QPalette::WindowText);
        // Sending the event directly avoids depending on the window system to grant focus, and
        // sendEvent returns only once it has been handled, so the checks can follow at once.
        QFocusEvent entree(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(c.slider, &entree);
        QCOMPARE(c.label_titre->property("enFocus").toBool(), true);
        // The slider's property is spelled differently from the title's enFocus; the two are
        // separate and each must be set.
        QCOMPARE(c.slider->property("en_focus").toBool(), true);
        QCOMPARE(c.label_titre->palette().color(QPalette::WindowText), QColor(palette().accent));
        QVERIFY(c.label_titre->font().bold());
        QFocusEvent sortie(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(c.slider, &sortie);
        QCOMPARE(c.label_titre->property("enFocus").toBool(), false);
        QCOMPARE(c.label_titre->palette().color(QPalette::WindowText), normale);
        QVERIFY(!c.label_titre->font().bold());
    }

    void section_repliable() {
        auto* contenu = new QWidget;
        SectionRepliable section("Détection", contenu, false);
        section.show();
        QCOMPARE(section.objectName(), QString("SectionRepliable"));
        QCOMPARE(contenu->objectName(), QString("ContenuSection"));
        QCOMPARE(section.entete->objectName(), QString("EnteteSection"));
        QCOMPARE(section.entete->accessibleName(), QString("Section Détection"));
        QVERIFY(!section.ouverte());
        // isHidden looks at the widget's own state, whereas isVisible would also depend on its
        // parents being shown.
        QVERIFY(contenu->isHidden());
        QCOMPARE(image_icone(section.entete->icon()), image_icone(icone("chevron-droite", 16)));

        // Created after the section, so it counts only later toggles.
        QSignalSpy etat(&section, &SectionRepliable::etat_change);
        QTest::mouseClick(section.entete, Qt::LeftButton);
        QVERIFY(section.ouverte());
        QVERIFY(!contenu->isHidden());
        QCOMPARE(image_icone(section.entete->icon()), image_icone(icone("chevron-bas", 16)));
        // En-tête coché sur `surface` : le chevron allumé est en `accent`, lisible.
        QCOMPARE(image_icone(section.entete->icon(), QIcon::On),
                 image_icone(icone("chevron-bas", 16, palette().accent), QIcon::Off));
        QCOMPARE(etat.count(), 1);
        QCOMPARE(etat.at(0).at(0).toBool(), true);

        section.definir_ouverte(true);  // état inchangé : rien
        QCOMPARE(etat.count(), 1);
        section.definir_ouverte(false);
        QCOMPARE(etat.count(), 2);
        QVERIFY(contenu->isHidden());

        // Après un changement de thème, le chevron prend les nouvelles couleurs.
        appliquer_theme(nullptr, "clair");
        // An icon already drawn keeps its old colours, so the section has to be told to draw it
        // again after a theme change.
        section.rafraichir_icone();
        // The reference icon is drawn at this point, hence with the light theme's colours.
        QCOMPARE(image_icone(section.entete->icon()), image_icone(icone("chevron-droite", 16)));
        appliquer_theme(qApp, "sombre");
    }

    void indicateur_d_activite() {
        SpinnerModerne indicateur;
        QCOMPARE(indicateur.size(), QSize(60, 60));
        // Each step adds 6 degrees: 61 steps make 366, which wraps around to 6.
        for (int i = 0; i < 61; ++i) indicateur.avancer();
        QCOMPARE(indicateur.angle(), 6);
        indicateur.demarrer();
        QVERIFY(indicateur.isVisible());
        const int depart = indicateur.angle();
        // The rotation needs a running event loop. QTRY_VERIFY keeps it going until the angle has
        // moved, instead of relying on a fixed delay.
        QTRY_VERIFY(indicateur.angle() != depart);
        indicateur.arreter();
        QVERIFY(indicateur.isHidden());
    }

    void ecran_de_demarrage() {
        EcranChargement ecran;
        QCOMPARE(ecran.size(), QSize(450, 350));
        QVERIFY(ecran.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(ecran.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!ecran.windowIcon().isNull());
        QStringList textes;
        int images = 0;
        // The search goes through all nested children and sorts labels by content, so it does not
        // depend on the layout or on object names.
        for (const QLabel* l : ecran.findChildren<QLabel*>()) {
            if (!l->pixmap().isNull()) ++images;
            if (!l->text().isEmpty()) textes << l->text();
        }
        QCOMPARE(images, 1);
        QVERIFY(textes.contains("Dalvexor"));
        QVERIFY(textes.contains("Initialisation de l'environnement..."));
        const auto indicateurs = ecran.findChildren<SpinnerModerne*>();
        QCOMPARE(indicateurs.size(), 1);
        // The start screen uses a smaller indicator than the default 60 × 60.
        QCOMPARE(indicateurs.front()->size(), QSize(30, 30));
    }

    void boite_d_echelle() {
        BoiteEchelle boite(Echelle{12.34, 1.5, "µm"});
        QCOMPARE(boite.windowTitle(), QString("Définir l'échelle de mesure"));
        // The box shows its value with the locale's decimal separator, so the expected text is
        // built through QLocale. One decimal turns 12.34 into 12.3; the real length has three, so
        // 1.5 is shown as 1.500 or 1,500.
        QCOMPARE(boite.spin_px->cleanText(), QLocale().toString(12.3, 'f', 1));
        QCOMPARE(boite.spin_reelle->cleanText(), QLocale().toString(1.5, 'f', 3));
        QCOMPARE(boite.combo_unite->currentText(), QString("µm"));
        QStringList unites;
        for (int i = 0; i < boite.combo_unite->count(); ++i) unites << boite.combo_unite->itemText(i);
        QCOMPARE(unites, UNITES);
        QCOMPARE(boite.spin_reelle->minimum(), 0.001);
        QVERIFY(boite.spin_px->minimum() > 0.0);  // une référence nulle ne peut être saisie
        // exec blocks until the dialog closes. The zero timer fires inside its event loop and
        // accepts it; without the timer the test would hang.
        QTimer::singleShot(0, &boite, &QDialog::accept);
        QCOMPARE(boite.exec(), int(QDialog::Accepted));
        const Echelle v = boite.get_valeurs();
        // The value returned is the rounded one from the box, not the 12.34 passed in.
        QCOMPARE(v.px_ref, 12.3);
        QCOMPARE(v.reelle_ref, 1.5);
        QCOMPARE(QString::fromStdString(v.unite), QString("µm"));

        // A unit that is not in the list falls back to "px".
        BoiteEchelle inconnue(Echelle{1.0, 1.0, "pouce"});
        QCOMPARE(inconnue.combo_unite->currentText(), QString("px"));
    }

    // Dans le thème sombre, la liste déroulante des unités montre ses cinq unités entières (la
    // dernière, « cm », n'est pas coupée) sur le fond du thème, sans bande claire dessous.
    void liste_des_unites_entiere_et_sombre() {
        appliquer_theme(qApp, "sombre", QDir(QDir::tempPath()).filePath("qss_essai_controles"));
        BoiteEchelle boite(Echelle{1.0, 1.0, "px"});
        boite.show();
        QVERIFY(QTest::qWaitForWindowExposed(&boite));
        boite.combo_unite->showPopup();
        QAbstractItemView* vue = boite.combo_unite->view();
        // The popup may take a few event loop turns to appear, and its geometry means nothing
        // before that.
        QTRY_VERIFY(vue->isVisible());
        const QModelIndex derniere = vue->model()->index(UNITES.size() - 1, 0);
        // Both values are in viewport coordinates. The height check is needed because an invalid
        // or unplaced row gives an empty rectangle whose bottom is -1, which would pass the first
        // condition.
        QVERIFY2(vue->visualRect(derniere).bottom() < vue->viewport()->height() &&
                     vue->visualRect(derniere).height() > 0,
                 qPrintable(QStringLiteral("%1 hors de %2").arg(vue->visualRect(derniere).bottom())
                                .arg(vue->viewport()->height())));
        // Grabs the popup's whole window rather than the view alone, so that anything painted
        // below the list is in the image.
        const QImage image = vue->window()->grab().toImage();
        const QColor fond(palette("sombre").surface);
        // Middle column, three pixels up from the lower edge: the place where a light band would
        // show.
        const QColor bas = image.pixelColor(image.width() / 2, image.height() - 3);
        // A gap of under 40 on the 0 to 255 lightness scale tolerates small differences in shade
        // but not a light strip on a dark background.
        QVERIFY2(qAbs(bas.lightness() - fond.lightness()) < 40, qPrintable(bas.name()));
        boite.combo_unite->hidePopup();
        qApp->setStyleSheet({});
    }
};

// Creates the QApplication that qApp refers to, then runs the slots. The moc include has to follow
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestControles)
#include "test_controles.moc"
