// La disposition de la vraie fenêtre à chaque taille d'écran courante : tout outil de la barre
// est visible en entier ou dans le menu du bouton de débordement, chaque outil a aussi son
// entrée dans les menus, les textes de menu faits de données gardent leurs « & », et à la
// taille minimale rien n'est coupé ni posé sur autre chose.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <set>

#include "ui/accordeon.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "banc_fenetre.h"

using namespace dalvexor;
using essai::enfant;
using essai::Banc;

namespace {

// Toutes les actions atteignables depuis la barre de menus, sous-menus compris.
void actions_des_menus(const QList<QAction*>& actions, std::set<QAction*>& trouvees) {
    for (QAction* a : actions) {
        trouvees.insert(a);
        if (QMenu* sous_menu = a->menu()) {
            emit sous_menu->aboutToShow();
            actions_des_menus(sous_menu->actions(), trouvees);
        }
    }
}

std::set<QAction*> actions_des_menus(AnalyseurMarquageApp& f) {
    std::set<QAction*> trouvees;
    actions_des_menus(f.menuBar()->actions(), trouvees);
    return trouvees;
}

QString sans_mnemonique(QString texte) {
    texte.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    texte.remove(QLatin1Char('&'));
    return texte.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// Le widget est-il entièrement dans la fenêtre et dans chacun de ses parents ? Les parents
// qui défilent verticalement (zones de défilement) ne le coupent pas en hauteur.
bool entier(QWidget* w, QString& raison) {
    for (QWidget* enfant = w; enfant->parentWidget() != nullptr && !enfant->isWindow();
         enfant = enfant->parentWidget()) {
        QWidget* parent = enfant->parentWidget();
        const QRect r = enfant->geometry();
        const bool defile = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) != nullptr &&
                            parent == static_cast<QAbstractScrollArea*>(parent->parentWidget())->viewport();
        const bool dedans = defile ? (r.left() >= 0 && r.right() <= parent->width() - 1)
                                   : parent->rect().contains(r);
        if (!dedans) {
            raison = QStringLiteral("%1 %2 hors de %3 %4")
                         .arg(enfant->metaObject()->className(), enfant->objectName(),
                              parent->metaObject()->className(), parent->objectName());
            return false;
        }
    }
    return true;
}

// Les contrôles visibles plus petits que leur taille minimale, ou coupés par un parent.
QStringList controles_abimes(QWidget* racine) {
    QStringList abimes;
    for (QWidget* w : racine->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(racine) || w->isWindow() || w->window() != racine) continue;
        const bool controle = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                              qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w) ||
                              qobject_cast<QAbstractSpinBox*>(w);
        if (!controle || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        const QSize minimum = w->minimumSizeHint();
        auto* label = qobject_cast<QLabel*>(w);
        const bool largeur_libre = label != nullptr && (label->wordWrap() || label->text().isEmpty());
        QString raison;
        if ((!largeur_libre && w->width() < minimum.width()) || w->height() < minimum.height())
            abimes << QStringLiteral("%1 « %2 » : %3×%4 < %5×%6")
                          .arg(w->metaObject()->className(), w->accessibleName() + w->objectName())
                          .arg(w->width()).arg(w->height()).arg(minimum.width()).arg(minimum.height());
        else if (!entier(w, raison))
            abimes << raison;
    }
    return abimes;
}

// Ce que le menu du bouton de débordement propose, sous-menus compris (ouverts comme à l'écran).
std::set<QAction*> menu_debordement(AnalyseurMarquageApp& f) {
    QMenu* menu = enfant<QMenu>(f, "menu_debordement");
    emit menu->aboutToShow();
    std::set<QAction*> trouvees;
    actions_des_menus(menu->actions(), trouvees);
    return trouvees;
}

void dimensionner(AnalyseurMarquageApp& f, const QSize& taille) {
    f.resize(taille);
    QTRY_COMPARE(f.size(), taille.expandedTo(f.minimumSize()));
    // Les mises en page différées (barre, colonnes, défilement) sont faites.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

class TestFenetreDisposition : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // À chaque taille, chaque élément de la barre est soit montré en entier (boutons, liste des
    // vues assez large pour son plus long nom), soit proposé par le menu de débordement, dont le
    // bouton n'est là que s'il sert ; la barre de Qt ne coupe jamais rien de son côté.
    void barre_complete_a_chaque_taille_data() {
        QTest::addColumn<QSize>("taille");
        QTest::newRow("minimale") << QSize(1, 1);
        QTest::newRow("1024x680") << QSize(1024, 680);
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void barre_complete_a_chaque_taille() {
        QFETCH(QSize, taille);
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::montrer_active(f));
        banc.ouvrir_et_finir("a.png", 100);
        auto* barre = enfant<QToolBar>(f, "BarreOutils");
        auto* debordement = enfant<QToolButton>(f, "bouton_debordement");
        auto* vues = enfant<QComboBox>(f, "combo_vue_principale");
        auto* menu_vues = enfant<QMenu>(f, "menu_vues");
        QTRY_VERIFY(vues->count() > 0);
        dimensionner(f, taille);

        const std::set<QAction*> replies = menu_debordement(f);
        bool repli = false;
        for (QAction* porteur : barre->actions()) {
            QWidget* w = barre->widgetForAction(porteur);
            if (w == nullptr || w == debordement) continue;
            auto* bouton = qobject_cast<QToolButton*>(w);
            const QString nom = bouton ? bouton->defaultAction()->text() : w->accessibleName();
            if (porteur->isVisible()) {
                QVERIFY2(w->isVisible(), qPrintable(nom));
                QVERIFY2(barre->rect().contains(w->geometry()), qPrintable(nom));
                QVERIFY2(w->width() >= w->sizeHint().width() || w->sizePolicy().horizontalPolicy() ==
                                                                    QSizePolicy::Expanding, qPrintable(nom));
                continue;
            }
            repli = true;
            if (bouton != nullptr) QVERIFY2(replies.count(bouton->defaultAction()) == 1, qPrintable(nom));
            if (w == vues) {
                QVERIFY(replies.count(menu_vues->menuAction()) == 1);
                QCOMPARE(menu_vues->actions().size(), vues->count());
            }
            if (w == enfant<QSlider>(f, "slider_gomme"))
                QVERIFY(replies.count(enfant<QMenu>(f, "menu_taille_gomme")->menuAction()) == 1);
        }
        QCOMPARE(debordement->isVisible(), repli);
        if (repli) QVERIFY(barre->rect().contains(debordement->geometry()));
        auto* extension = barre->findChild<QToolButton*>("qt_toolbar_ext_button");
        QVERIFY(extension == nullptr || !extension->isVisible());
        // Aux tailles courantes d'un ordinateur de bureau, rien ne se replie : seuls des textes cèdent.
        if (taille.width() >= 1280) QVERIFY(!repli);
    }

    // Choisir une taille de gomme ou une vue dans le menu de débordement agit comme la barre.
    void menu_de_debordement_agit() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::montrer_active(f));
        banc.ouvrir_et_finir("a.png", 100);
        dimensionner(f, f.minimumSize());
        QVERIFY(enfant<QToolButton>(f, "bouton_debordement")->isVisible());
        menu_debordement(f);
        auto* tailles = enfant<QMenu>(f, "menu_taille_gomme");
        emit tailles->aboutToShow();
        for (QAction* a : tailles->actions())
            if (a->text() == QStringLiteral("80 px")) a->trigger();
        QCOMPARE(enfant<QSlider>(f, "slider_gomme")->value(), 80);
        QCOMPARE(enfant<QLabel>(f, "label_taille_gomme")->text(), QString("80 px"));
        auto* vues = enfant<QComboBox>(f, "combo_vue_principale");
        auto* menu_vues = enfant<QMenu>(f, "menu_vues");
        emit menu_vues->aboutToShow();
        const int autre = vues->currentIndex() == 0 ? 1 : 0;
        menu_vues->actions().at(autre)->trigger();
        QCOMPARE(vues->currentIndex(), autre);
        emit menu_vues->aboutToShow();
        QVERIFY(menu_vues->actions().at(autre)->isChecked());
    }

    // Chaque outil de la barre a son entrée dans les menus : vue affichée, remises à zéro, modes,
    // thème (avec Ctrl+T affiché) ; les titres de la barre de menus ont chacun leur lettre.
    void chaque_outil_a_son_menu() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        banc.ouvrir_et_finir("a.png", 100);
        const std::set<QAction*> menus = actions_des_menus(f);
        for (QToolButton* bouton : enfant<QToolBar>(f, "BarreOutils")->findChildren<QToolButton*>()) {
            if (bouton->defaultAction() == nullptr) continue;
            QVERIFY2(menus.count(bouton->defaultAction()) == 1, qPrintable(bouton->defaultAction()->text()));
        }
        auto* vues = enfant<QComboBox>(f, "combo_vue_principale");
        auto* menu_vues = enfant<QMenu>(f, "menu_vues");
        QVERIFY(menus.count(menu_vues->menuAction()) == 1);
        QCOMPARE(menu_vues->actions().size(), vues->count());
        for (int i = 0; i < vues->count(); ++i)
            QCOMPARE(sans_mnemonique(menu_vues->actions().at(i)->text()), vues->itemText(i));

        QMenu* edition = nullptr;
        QMenu* theme = nullptr;
        for (QAction* a : menus) {
            if (a->menu() && sans_mnemonique(a->text()) == QStringLiteral("Édition")) edition = a->menu();
            if (a->menu() && a->text() == QStringLiteral("Thème")) theme = a->menu();
        }
        QVERIFY(edition != nullptr && theme != nullptr);
        QVERIFY(edition->actions().contains(enfant<QAction>(f, "act_reparer_gomme")));
        QVERIFY(edition->actions().contains(enfant<QAction>(f, "act_centre_auto")));
        bool ctrl_t = false;
        for (QAction* a : theme->actions()) ctrl_t = ctrl_t || a->shortcut() == QKeySequence("Ctrl+T");
        QVERIFY(ctrl_t);

        QSet<QString> lettres;
        for (QAction* titre : f.menuBar()->actions()) {
            const QKeySequence lettre = QKeySequence::mnemonic(titre->text());
            QVERIFY2(!lettre.isEmpty(), qPrintable(titre->text()));
            QVERIFY2(!lettres.contains(lettre.toString()), qPrintable(titre->text()));
            lettres.insert(lettre.toString());
        }
    }

    // Les noms de vue deviennent des entrées de menu telles quelles : « N&B » reste « N&B »,
    // sans lettre soulignée (vrai pipeline, pour ses vrais noms).
    void noms_de_vue_sans_mnemonique() {
        QTemporaryDir dossier;
        QSettings reglages(dossier.filePath("reglages.ini"), QSettings::IniFormat);
        reglages.setValue("pseudonymiser_imports", false);
        AnalyseurMarquageApp f({}, &reglages);
        QVERIFY(essai::ouvrir_image(f, essai::ecrire_image(dossier, "a.png", 120, 90)));
        auto* menu_export = enfant<QMenu>(f, "menu_export_vue");
        auto* menu_vues = enfant<QMenu>(f, "menu_vues");
        QTRY_VERIFY_WITH_TIMEOUT(menu_export->isEnabled() && !f.session().en_cours(), 60000);
        emit menu_vues->aboutToShow();
        bool esperluette = false;
        for (QMenu* menu : {menu_export, menu_vues}) {
            QCOMPARE(menu->actions().size(), int(f.vues().size()));
            for (int i = 0; i < menu->actions().size(); ++i) {
                const QString texte = menu->actions().at(i)->text();
                QCOMPARE(sans_mnemonique(texte), QString::fromStdString(f.vues().noms()[std::size_t(i)]));
                QVERIFY2(QKeySequence::mnemonic(texte).isEmpty(), qPrintable(texte));
                esperluette = esperluette || texte.contains(QStringLiteral("&&"));
            }
        }
        QVERIFY(esperluette);
    }

    // À la taille minimale, toutes les sections ouvertes, rien n'est écrasé ni coupé ; la
    // fenêtre ne descend pas au-dessous.
    void taille_minimale_sans_chevauchement() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::montrer_active(f));
        banc.ouvrir_et_finir("a.png", 100);
        for (SectionRepliable* section : f.findChildren<SectionRepliable*>()) section->definir_ouverte(true);
        for (const QSize& taille : {f.minimumSize(), QSize(1024, 680)}) {
            dimensionner(f, taille);
            const QStringList abimes = controles_abimes(&f);
            QVERIFY2(abimes.isEmpty(), qPrintable(abimes.join('\n')));
            const QList<QFrame*> cartes = f.findChildren<QFrame*>("Carte");
            QCOMPARE(cartes.size(), 6);
            for (QFrame* a : cartes)
                for (QFrame* b : cartes)
                    QVERIFY(a == b || !a->geometry().intersects(b->geometry()));
        }
        f.resize(400, 300);
        QTRY_VERIFY(f.width() >= f.minimumWidth());
        QVERIFY(f.height() >= f.minimumHeight());
    }
};

QTEST_MAIN(TestFenetreDisposition)
#include "test_fenetre_disposition.moc"
