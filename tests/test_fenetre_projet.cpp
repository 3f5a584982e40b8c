// Projet, profils et fichiers récents dans la vraie fenêtre principale, hors écran : les
// boîtes modales et les boîtes de fichiers sont menées comme par l'utilisateur (un pilote
// clique leurs boutons, tape le chemin). Question avant d'abandonner le travail, titre,
// écriture gardée et « Réessayer », aller-retour d'un projet, nom pseudonymisé et ligne
// d'audit, menu des récents, profils, et une écriture tuée en plein travail. Les curseurs,
// la gomme et les raccourcis sont menés au clavier et à la souris sur la fenêtre montrée.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "banc_fenetre.h"
#include "documents/projet.h"
#include "documents/recents.h"
#include "outils_essais.h"
#include "support/audit.h"
#include "synthese.h"
#include "ui/main_window.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"
#include "worker_essai.h"

using namespace dalvexor;
using essai::enfant;

namespace {

constexpr const char* ARG_ECRIVAIN = "--ecrire-gros-projet";
constexpr int ATTENTE_ANALYSE_MS = 60000;

// Répond aux fenêtres modales dans l'ordre prévu, comme l'utilisateur, et note ce qu'il voit :
// « titre | texte » d'une boîte de message, « titre | dossier | nom proposé » d'une boîte de
// fichiers. Une fenêtre modale imprévue est notée « imprévue : titre » puis fermée.
class Pilote {
public:
    using Geste = std::function<void(QWidget*)>;

    explicit Pilote(std::initializer_list<Geste> gestes = {}) : gestes_(gestes) {
        QObject::connect(&minuterie_, &QTimer::timeout, [this] { regarder(); });
        minuterie_.start(10);
    }

    QStringList vues;
    void ajouter(Geste geste) { gestes_.push_back(std::move(geste)); }
    bool fini() const { return gestes_.empty(); }

    // Clique le bouton de ce texte, après `avant` (ce que l'utilisateur fait hors de la boîte).
    static Geste bouton(const QString& texte, std::function<void()> avant = {}) {
        return [texte, avant](QWidget* w) {
            auto* boite = qobject_cast<QMessageBox*>(w);
            QVERIFY2(boite != nullptr, qPrintable(w->windowTitle()));
            if (avant) avant();
            for (QAbstractButton* b : boite->buttons())
                if (b->text() == texte) return QTest::mouseClick(b, Qt::LeftButton);
            QFAIL(qPrintable("pas de bouton " + texte));
        };
    }
    static Geste echap() {
        return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
    }
    // Choisit ce fichier dans la boîte de fichiers et la valide.
    static Geste fichier(const QString& chemin) {
        return [chemin](QWidget* w) {
            auto* boite = qobject_cast<QFileDialog*>(w);
            QVERIFY2(boite != nullptr, qPrintable(w->windowTitle()));
            // Le fichier choisi dans la boîte, puis la validation de la boîte.
            boite->selectFile(chemin);
            QMetaObject::invokeMethod(boite, "accept");
        };
    }

private:
    void regarder() {
        QWidget* modale = QApplication::activeModalWidget();
        if (modale == nullptr || modale == traitee_ || !modale->isVisible()) return;
        traitee_ = modale;
        if (auto* boite = qobject_cast<QMessageBox*>(modale)) vues << boite->windowTitle() + " | " + boite->text();
        else if (auto* boite = qobject_cast<QFileDialog*>(modale))
            vues << boite->windowTitle() + " | " + boite->directory().absolutePath() + " | " +
                        boite->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        if (gestes_.empty()) {
            vues << "imprévue : " + modale->windowTitle();
            QTest::keyClick(modale, Qt::Key_Escape);
            return;
        }
        const Geste geste = gestes_.front();
        gestes_.pop_front();
        geste(modale);
    }

    std::deque<Geste> gestes_;
    QPointer<QWidget> traitee_;
    QTimer minuterie_;
};

// Image de test écrite sur le disque.
QString ecrire_image(const QString& chemin, int largeur = 60) {
    cv::Mat image(48, largeur, CV_8UC3, cv::Scalar(30, 60, 90));
    image.at<cv::Vec3b>(5, 7) = cv::Vec3b(3, 2, 1);
    cv::imwrite(chemin.toStdString(), image);
    return chemin;
}

// Petit projet reconnaissable à son réglage « fils ».
Projet petit_projet(int fils) {
    Projet projet;
    projet.image = cv::Mat(48, 60, CV_8UC3, cv::Scalar(10, 20, 30));
    projet.masque = cv::Mat(48, 60, CV_8UC1, cv::Scalar(255));
    projet.parametres.fils = fils;
    return projet;
}

QString ecrire_projet(const QString& chemin, int fils) {
    sauvegarder_projet(chemin.toStdString(), petit_projet(fils));
    return chemin;
}

QStringList lignes_audit(const QString& chemin) {
    QStringList lignes = QString::fromUtf8(essais::lire_fichier(chemin)).split('\n', Qt::SkipEmptyParts);
    for (QString& l : lignes) l = l.trimmed();
    return lignes;
}

// Fenêtre sur un magasin de réglages jetable ; worker d'essai, ou vraie analyse.
struct Banc {
    QTemporaryDir dossier;
    QSettings reglages{dossier.filePath("reglages.ini"), QSettings::IniFormat};
    essai::Fabrique fabrique;
    std::unique_ptr<AnalyseurMarquageApp> fenetre;

    explicit Banc(bool vraie_analyse = false, bool pseudonymiser = false) {
        reglages.setValue("pseudonymiser_imports", pseudonymiser);
        fenetre = std::make_unique<AnalyseurMarquageApp>(QString(), &reglages);
        fabrique.porte->ouvrir();
        if (!vraie_analyse) fenetre->session().definir_fabrique(fabrique.fonction());
    }

    AnalyseurMarquageApp& f() { return *fenetre; }
    QString chemin(const QString& nom) const { return dossier.filePath(nom); }

    // Fenêtre montrée et active (les raccourcis en dépendent), image ouverte, sa passe finie.
    void montrer_image(const QString& nom = QStringLiteral("a.png")) {
        QVERIFY(essai::montrer_active(f()));
        image_ouverte(nom);
    }

    void image_ouverte(const QString& nom = QStringLiteral("a.png")) {
        QVERIFY(essai::ouvrir_image(f(), ecrire_image(chemin(nom))));
        QTRY_VERIFY_WITH_TIMEOUT(!f().session().en_cours(), ATTENTE_ANALYSE_MS);
    }

    // Image ouverte, sa passe finie, puis une modification validée : le travail est modifié.
    void image_modifiee(const QString& nom = QStringLiteral("a.png")) {
        image_ouverte(nom);
        f().document().pile().push(new QUndoCommand(QStringLiteral("Réglage « Fils »")));
        QVERIFY(f().projet_modifie());
    }
};

// Texte de la première entrée du menu « Édition », celle d'annulation.
QString entree_annuler(AnalyseurMarquageApp& f) {
    for (QAction* a : f.menuBar()->actions())
        if (a->menu() != nullptr && a->text() == QStringLiteral("&Édition")) return a->menu()->actions().value(0)->text();
    return {};
}

using essai::touche;

// Processus enfant : écrit un gros projet par-dessus `chemin`, le temps d'être tué.
int ecrire_gros_projet(const char* chemin) {
    Projet projet;
    projet.image = cv::Mat(3000, 3000, CV_8UC3);
    cv::randu(projet.image, cv::Scalar::all(0), cv::Scalar::all(256));
    projet.masque = cv::Mat(projet.image.size(), CV_8UC1, cv::Scalar(255));
    projet.parametres.fils = 12;
    sauvegarder_projet(chemin, projet);
    return 0;
}

}  // namespace

class TestFenetreProjet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Le titre suit l'état : rien, image sans fichier, projet, et « * » tant que c'est modifié.
    void titre_selon_l_etat() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QCOMPARE(f.windowTitle(), QString("Dalvexor"));
        banc.image_modifiee();
        QCOMPARE(f.windowTitle(), QString("Dalvexor - Nouveau projet*"));
        const QString chemin = banc.chemin("titre.abx");
        Pilote pilote{Pilote::fichier(chemin)};
        enfant<QAction>(f, "act_enregistrer")->trigger();
        QCOMPARE(f.windowTitle(), QString("Dalvexor - titre.abx"));
        QVERIFY(!f.projet_modifie());
        f.document().pile().undo();
        QCOMPARE(f.windowTitle(), QString("Dalvexor - titre.abx*"));
    }

    // Le « * » paraît dès l'appui de la gomme, avant que le coup ne devienne une étape, et
    // tombe à l'enregistrement (Ctrl+S) : d'abord sous un nom choisi, puis sans rien demander.
    void titre_des_l_appui_de_la_gomme() {
        Banc banc;
        banc.montrer_image();
        AnalyseurMarquageApp& f = banc.f();
        essai::cliquer_outil(f, "act_gomme");
        QVERIFY(enfant<QAction>(f, "act_gomme")->isChecked());
        f.zoom_100();
        const QString chemin = banc.chemin("gomme.abx");
        Pilote pilote{Pilote::fichier(chemin)};
        const QList<QPoint> points{{10, 10}, {50, 40}};
        for (const QString& nom : {QString("Nouveau projet"), QString("gomme.abx")}) {
            const QPoint point = points[nom == "gomme.abx" ? 1 : 0];
            QCOMPARE(f.windowTitle(), "Dalvexor - " + nom);
            const int etapes = f.document().pile().count();
            essai::appuyer(f, point.x(), point.y());
            QCOMPARE(f.document().pile().count(), etapes);
            QCOMPARE(f.windowTitle(), "Dalvexor - " + nom + "*");
            essai::relacher(f, point.x(), point.y());
            touche(f, QKeySequence("Ctrl+S"));
            QCOMPARE(f.windowTitle(), QString("Dalvexor - gomme.abx"));
            QVERIFY(!f.projet_modifie());
        }
        QCOMPARE(pilote.vues.size(), 1);
        const Projet ecrit = charger_projet(chemin.toStdString());
        for (const QPoint& point : points) QCOMPARE(int(ecrit.masque.at<uchar>(point.y(), point.x())), 0);
    }

    // Sans image : les deux commandes d'enregistrement le disent, sans boîte de fichiers.
    void enregistrer_sans_image() {
        Banc banc;
        Pilote pilote;
        enfant<QAction>(banc.f(), "act_enregistrer_sous")->trigger();
        banc.f().enregistrer_projet();  // « Enregistrer » est grisé sans image
        QCOMPARE(banc.f().toasts().messages(),
                 QStringList(2, "Aucune image ni projet ouvert : rien à enregistrer."));
        QVERIFY2(pilote.vues.isEmpty(), qPrintable(pilote.vues.join('\n')));
    }

    // Travail non modifié : ouvrir un projet ne demande rien.
    void travail_propre_sans_question() {
        Banc banc;
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.chemin("a.png"))));
        QTRY_VERIFY(!banc.f().session().en_cours());
        Pilote pilote;
        QVERIFY(essai::ouvrir_projet(banc.f(), ecrire_projet(banc.chemin("p.abx"), 77)));
        QVERIFY2(pilote.vues.isEmpty(), qPrintable(pilote.vues.join('\n')));
    }

    // Un projet ouvert pendant la lecture d'une image l'emporte : l'image lue ensuite est oubliée.
    void projet_ouvert_pendant_une_lecture() {
        Banc banc;
        const auto porte = essai::retenir_lectures(banc.f().session());
        QSignalSpy issues(&banc.f(), &AnalyseurMarquageApp::ouverture_image_terminee);
        banc.f().ouvrir_image(ecrire_image(banc.chemin("b.png"), 40));
        const QString projet = ecrire_projet(banc.chemin("p.abx"), 77);
        QVERIFY(essai::ouvrir_projet(banc.f(), projet));
        porte->ouvrir();
        QTRY_VERIFY(essai::lectures_finies(banc.f().session()));
        QCOMPARE(issues.count(), 0);
        QCOMPARE(banc.f().projet_ouvert(), std::optional<QString>(projet));
        QCOMPARE(banc.f().document().image().cols, 60);
        QCOMPARE(enfant<SliderControle>(banc.f(), "controle_fils")->value(), 77);
    }

    // Un travail modifié pendant la lecture d'une image : la question revient à son issue, et
    // « Annuler » garde le travail.
    void travail_modifie_pendant_une_lecture_data() {
        QTest::addColumn<QString>("reponse");
        QTest::addColumn<bool>("ouverte");
        QTest::newRow("annuler") << "Annuler" << false;
        QTest::newRow("ne pas sauvegarder") << "Ne pas sauvegarder" << true;
    }
    void travail_modifie_pendant_une_lecture() {
        QFETCH(QString, reponse);
        QFETCH(bool, ouverte);
        Banc banc;
        banc.image_ouverte("a.png");
        const auto porte = essai::retenir_lectures(banc.f().session());
        QSignalSpy issues(&banc.f(), &AnalyseurMarquageApp::ouverture_image_terminee);
        banc.f().ouvrir_image(ecrire_image(banc.chemin("b.png"), 40));
        banc.f().document().pile().push(new QUndoCommand(QStringLiteral("Réglage « Fils »")));
        Pilote pilote{Pilote::bouton(reponse)};
        porte->ouvrir();
        QTRY_COMPARE(issues.count(), 1);
        QCOMPARE(issues.front().front().toBool(), ouverte);
        QCOMPARE(pilote.vues.size(), 1);
        QVERIFY(pilote.vues.front().startsWith("Projet non sauvegardé | "));
        QCOMPARE(banc.f().document().image().cols, ouverte ? 40 : 60);
        QCOMPARE(banc.f().projet_modifie(), !ouverte);
    }

    // La question avant d'ouvrir un projet par-dessus un travail modifié, et chacune de ses issues.
    void question_et_ses_issues_data() {
        QTest::addColumn<QString>("reponse");
        QTest::addColumn<QString>("dialogue");  // boîte d'enregistrement : « » pas vue, « annuler », ou un nom
        QTest::addColumn<bool>("ouvert");
        QTest::newRow("annuler") << "Annuler" << "" << false;
        QTest::newRow("echap") << "echap" << "" << false;
        QTest::newRow("ne pas sauvegarder") << "Ne pas sauvegarder" << "" << true;
        QTest::newRow("sauvegarder puis renoncer") << "Sauvegarder" << "annuler" << false;
        QTest::newRow("sauvegarder") << "Sauvegarder" << "sauve.abx" << true;
    }
    void question_et_ses_issues() {
        QFETCH(QString, reponse);
        QFETCH(QString, dialogue);
        QFETCH(bool, ouvert);
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        banc.image_modifiee();
        const QString autre = ecrire_projet(banc.chemin("autre.abx"), 77);
        Pilote pilote{reponse == "echap" ? Pilote::echap() : Pilote::bouton(reponse)};
        if (!dialogue.isEmpty())
            pilote.ajouter(dialogue == "annuler" ? Pilote::echap() : Pilote::fichier(banc.chemin(dialogue)));

        QCOMPARE(essai::ouvrir_projet(f, autre), ouvert);
        QCOMPARE(pilote.vues.value(0), QString("Projet non sauvegardé | Vous avez des modifications non "
                                               "enregistrées.\nVoulez-vous sauvegarder avant de continuer ?"));
        QCOMPARE(pilote.vues.size(), dialogue.isEmpty() ? 1 : 2);
        if (!dialogue.isEmpty())
            QCOMPARE(pilote.vues.value(1), "Enregistrer le projet sous | " + dossier_documents() + " | ");
        QCOMPARE(f.projet_ouvert().has_value(), ouvert);
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->value(), ouvert ? 77 : PARAMS_DEFAUT.fils);
        QCOMPARE(QFile::exists(banc.chemin("sauve.abx")), dialogue == "sauve.abx");
    }

    // La boîte de la question : « Sauvegarder » par défaut, Échap vaut « Annuler ».
    void question_boutons() {
        Banc banc;
        banc.image_modifiee();
        QPushButton* defaut = nullptr;
        Pilote pilote{[&](QWidget* w) {
            auto* boite = qobject_cast<QMessageBox*>(w);
            defaut = boite->defaultButton();
            QCOMPARE(boite->icon(), QMessageBox::Warning);
            QCOMPARE(boite->buttonRole(boite->escapeButton()), QMessageBox::RejectRole);
            QTest::mouseClick(boite->escapeButton(), Qt::LeftButton);
        }};
        QVERIFY(!banc.f().verifier_sauvegarde());
        QVERIFY(defaut != nullptr);
        QCOMPARE(defaut->text(), QString("Sauvegarder"));
    }

    // Image ouverte et rien touché : aucune question. Un seul geste sur un réglage suffit
    // ensuite à la poser, avant même que la validation n'en fasse une étape.
    void question_des_le_premier_geste_data() {
        QTest::addColumn<QString>("controle");
        QTest::newRow("curseur au clavier") << "fils";
        QTest::newRow("case cochée à la barre d'espace") << "egalisation";
    }
    void question_des_le_premier_geste() {
        QFETCH(QString, controle);
        Banc banc;
        banc.montrer_image();
        AnalyseurMarquageApp& f = banc.f();
        {
            Pilote pilote;
            QVERIFY(f.verifier_sauvegarde());
            QVERIFY2(pilote.vues.isEmpty(), qPrintable(pilote.vues.join('\n')));
        }
        if (controle == "egalisation") QTest::keyClick(enfant<QCheckBox>(f, "case_egalisation"), Qt::Key_Space);
        else QTest::keyClick(enfant<SliderControle>(f, "controle_" + controle)->slider, Qt::Key_Right);
        QCOMPARE(f.document().pile().count(), 0);
        QVERIFY(f.document().validation_en_attente());
        QCOMPARE(f.windowTitle(), QString("Dalvexor - Nouveau projet*"));

        Pilote pilote{Pilote::bouton("Annuler")};
        QVERIFY(!f.verifier_sauvegarde());
        QCOMPARE(pilote.vues, QStringList{"Projet non sauvegardé | Vous avez des modifications non "
                                          "enregistrées.\nVoulez-vous sauvegarder avant de continuer ?"});
    }

    // Un projet écrit par la fenêtre et relu rend la même image, le même masque, les mêmes
    // réglages, centre et échelle, et les mêmes mesures.
    void aller_retour_projet() {
        Banc source(true);
        AnalyseurMarquageApp& a = source.f();
        const QString image = source.chemin("tissu.png");
        cv::imwrite(image.toStdString(), synthese::image_tissu({.largeur = 240, .hauteur = 200, .filaments = 12}));
        QVERIFY(essai::ouvrir_image(a, image));
        ParamsUI reglages = PARAMS_DEFAUT;
        reglages.fils = 90;
        reglages.ext_active = true;
        reglages.egalisation = true;
        a.appliquer_parametres(reglages, false, true);
        QVERIFY(a.document().appliquer_gomme(25, 22, 10));
        a.document().terminer_trait();
        QVERIFY(a.document().definir_centre(117, 95));
        a.document().changer_echelle(Echelle{50.0, 10.0, "µm"});
        a.lancer_analyse();
        QTRY_VERIFY_WITH_TIMEOUT(!a.session().en_cours() && a.resultats().trouver("% Marquage") != nullptr, ATTENTE_ANALYSE_MS);
        const QString chemin = source.chemin("aller retour.abx");
        Pilote pilote{Pilote::fichier(chemin)};
        enfant<QAction>(a, "act_enregistrer_sous")->trigger();
        QVERIFY(a.toasts().messages().contains("Projet enregistré : aller retour.abx"));

        Banc relu(true);
        AnalyseurMarquageApp& b = relu.f();
        QVERIFY(essai::ouvrir_projet(b, chemin));
        QTRY_VERIFY_WITH_TIMEOUT(!b.session().en_cours() && b.resultats().trouver("% Marquage") != nullptr, ATTENTE_ANALYSE_MS);
        QCOMPARE(cv::norm(b.document().image(), a.document().image(), cv::NORM_INF), 0.0);
        QCOMPARE(cv::norm(b.document().masque(), a.document().masque(), cv::NORM_INF), 0.0);
        QVERIFY(b.lire_parametres() == a.lire_parametres());
        QVERIFY(b.document().centre_manuel() == a.document().centre_manuel());
        QCOMPARE(b.document().echelle().px_ref, 50.0);
        QCOMPARE(b.document().echelle().reelle_ref, 10.0);
        QCOMPARE(QString::fromStdString(b.document().echelle().unite), QString("µm"));
        QCOMPARE(b.document().echelle().ratio(), 5.0);
        QVERIFY(b.image_ouverte() == std::optional<std::string>("tissu.png"));
        QVERIFY(b.resultats() == a.resultats());
        QCOMPARE(enfant<QLabel>(b, "carte_aire_fils")->text(), enfant<QLabel>(a, "carte_aire_fils")->text());
        QCOMPARE(b.windowTitle(), QString("Dalvexor - aller retour.abx"));
    }

    // Pseudonymisation active : le projet ne garde que le pseudonyme de l'image, et les lignes
    // d'audit de l'enregistrement et de l'ouverture ne nomment le projet que par le sien.
    void nom_pseudonymise_et_audit() {
        Banc banc(false, true);
        const QString audit = banc.chemin("audit.log");
        configurer_audit(audit);
        QVERIFY(essai::ouvrir_image(banc.f(), ecrire_image(banc.chemin("Patient Dupont.png"))));
        QTRY_VERIFY(!banc.f().session().en_cours());
        const QString chemin = banc.chemin("Dossier Dupont.abx");
        {
            Pilote pilote{Pilote::fichier(chemin)};
            banc.f().enregistrer_projet();
        }
        const QRegularExpression pseudonyme_image("^IMG-[0-9A-F]{8}\\.png$");
        const QString stocke = QString::fromStdString(charger_projet(chemin.toStdString()).nom_image_origine);
        QVERIFY2(pseudonyme_image.match(stocke).hasMatch(), qPrintable(stocke));

        Banc autre(false, true);
        QVERIFY(essai::ouvrir_projet(autre.f(), chemin));
        QVERIFY(autre.f().image_ouverte() == std::optional<std::string>(stocke.toStdString()));
        configurer_audit(banc.chemin("audit_suite.log"));

        const QStringList lignes = lignes_audit(audit);
        QCOMPARE(lignes.size(), 3);  // import, enregistrement, ouverture
        const QRegularExpression ligne_projet(
            "^\\{\"ts\":\"[^\"]+\",\"session\":\"[0-9a-f]{8}\",\"action\":\"(enregistrement|ouverture)_projet\","
            "\"projet\":\"IMG-[0-9A-F]{8}\\.abx\"\\}$");
        for (const QString& ligne : lignes.mid(1)) QVERIFY2(ligne_projet.match(ligne).hasMatch(), qPrintable(ligne));
        QVERIFY(lignes[1].contains("enregistrement_projet"));
        QVERIFY(lignes[2].contains("ouverture_projet"));
        QVERIFY(!lignes.join('\n').contains("Dupont"));
    }

    // La destination ne peut pas être écrite : boîte « Réessayer » / « Annuler ». Réessayer
    // une fois la cause levée enregistre ; Annuler laisse le travail comme avant.
    void reessai_d_une_ecriture_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("bouton");
        QTest::newRow("dossier en lecture seule, réessai") << "lecture seule" << "Réessayer";
        QTest::newRow("destination occupée par un dossier, réessai") << "dossier" << "Réessayer";
        QTest::newRow("destination occupée par un dossier, abandon") << "dossier" << "Annuler";
    }
    void reessai_d_une_ecriture() {
        QFETCH(QString, cause);
        QFETCH(QString, bouton);
#ifdef Q_OS_UNIX
        if (cause == "lecture seule" && geteuid() == 0)
            QSKIP("Les droits d'un dossier n'arrêtent pas root : cas vérifié hors root seulement.");
#else
        if (cause == "lecture seule") QSKIP("Droits POSIX d'un dossier : cas vérifié sous POSIX seulement.");
#endif
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        banc.image_modifiee();
        const QString dossier = banc.chemin("cible");
        QVERIFY(QDir().mkpath(dossier));
        const QString chemin = QDir(dossier).filePath("p.abx");
        {
            Pilote premier{Pilote::fichier(chemin)};
            enfant<QAction>(f, "act_enregistrer")->trigger();
        }
        QVERIFY(QFileInfo(chemin).isFile());
        f.document().pile().push(new QUndoCommand(QStringLiteral("Gomme")));

        // Comme un fichier tenu par un autre programme : la destination refuse l'écriture.
        std::function<void()> lever_la_cause;
        if (cause == "dossier") {
            QVERIFY(QFile::remove(chemin) && QDir().mkpath(chemin));
            lever_la_cause = [chemin] { QVERIFY(QDir(chemin).removeRecursively()); };
        } else {
            const QFileDevice::Permissions droits = QFile(dossier).permissions();
            QVERIFY(QFile(dossier).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            lever_la_cause = [dossier, droits] { QVERIFY(QFile(dossier).setPermissions(droits)); };
        }
        const bool reessai = bouton == "Réessayer";
        Pilote pilote{Pilote::bouton(bouton, reessai ? lever_la_cause : nullptr)};
        enfant<QAction>(f, "act_enregistrer")->trigger();
        if (!reessai) lever_la_cause();

        QCOMPARE(pilote.vues.size(), 1);
        const QString boite = pilote.vues[0];
        QVERIFY2(boite.startsWith("Enregistrement du projet | "), qPrintable(boite));
        QVERIFY2(boite.contains("« p.abx »") && !boite.contains(dossier), qPrintable(boite));
        if (cause == "lecture seule")
            QVERIFY2(boite.contains("Impossible d'écrire dans « p.abx »."), qPrintable(boite));
        QVERIFY(!QFile::exists(chemin + ".tmp"));
        QCOMPARE(QFileInfo(chemin).isFile(), reessai);
        QCOMPARE(f.projet_ouvert().value_or(QString()), chemin);
        QCOMPARE(f.projet_modifie(), !reessai);
        QCOMPARE(f.windowTitle(), reessai ? QString("Dalvexor - p.abx") : QString("Dalvexor - p.abx*"));
        QCOMPARE(f.toasts().messages().count("Projet enregistré : p.abx"), reessai ? 2 : 1);
        if (reessai) QCOMPARE(charger_projet(chemin.toStdString()).image.cols, 60);
    }

    // Le menu des récents : une entrée par chemin, un fichier disparu signalé et grisé, le
    // chemin complet en info-bulle ; une entrée ouvre son projet ; « Vider la liste » vide.
    void menu_des_recents() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        auto textes = [&f] {
            QStringList t;
            for (QAction* a : enfant<QMenu>(f, "menu_recents")->actions()) t << (a->isSeparator() ? "--" : a->text());
            return t;
        };
        QCOMPARE(textes(), QStringList{"Aucun fichier récent"});
        QVERIFY(!enfant<QMenu>(f, "menu_recents")->actions().first()->isEnabled());

        const QString present = ecrire_projet(banc.chemin("R&D.abx"), 77);
        const QString disparu = banc.chemin("disparu.abx");
        f.fichiers_recents().ajouter(disparu);
        f.fichiers_recents().ajouter(present);
        emit enfant<QMenu>(f, "menu_recents")->aboutToShow();
        QCOMPARE(textes(), (QStringList{"&1  R&&D.abx", "&2  disparu.abx  (introuvable)", "--", "Vider la liste"}));
        const QList<QAction*> entrees = enfant<QMenu>(f, "menu_recents")->actions();
        QCOMPARE(entrees[1]->toolTip(), QDir::toNativeSeparators(disparu));
        QCOMPARE(entrees[1]->statusTip(), QDir::toNativeSeparators(disparu));
        QVERIFY(entrees[0]->isEnabled());
        QVERIFY(!entrees[1]->isEnabled());

        entrees[0]->trigger();
        QTRY_COMPARE(enfant<SliderControle>(f, "controle_fils")->value(), 77);
        QCOMPARE(f.windowTitle(), QString("Dalvexor - R&D.abx"));
        QCOMPARE(f.fichiers_recents().liste().size(), 2);  // le disparu reste affiché

        emit enfant<QMenu>(f, "menu_recents")->aboutToShow();
        enfant<QMenu>(f, "menu_recents")->actions().last()->trigger();
        QVERIFY(f.fichiers_recents().liste().isEmpty());
    }

    // Un récent disparu ou abîmé est refusé, le travail en cours reste ; seul le disparu quitte la liste.
    void recent_refuse_data() {
        QTest::addColumn<QString>("etat");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reste_dans_la_liste");
        QTest::newRow("supprimé depuis le menu") << "supprime" << "" << false;
        QTest::newRow("abîmé")
            << "abime" << "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor." << true;
    }
    void recent_refuse() {
        QFETCH(QString, etat);
        QFETCH(QString, message);
        QFETCH(bool, reste_dans_la_liste);
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::ouvrir_projet(f, ecrire_projet(banc.chemin("courant.abx"), 33)));
        const QString cible = ecrire_projet(banc.chemin("cible.abx"), 77);
        f.fichiers_recents().ajouter(cible);
        emit enfant<QMenu>(f, "menu_recents")->aboutToShow();
        if (etat == "supprime") QVERIFY(QFile::remove(cible));
        else essais::ecrire_fichier(cible.toStdString(), "pas une archive");

        Pilote pilote{Pilote::bouton("OK")};
        enfant<QMenu>(f, "menu_recents")->actions().first()->trigger();
        QTRY_VERIFY(pilote.fini());
        QCOMPARE(pilote.vues.size(), 1);
        const QString prefixe = "Ouverture du projet | Impossible d'ouvrir « cible.abx » :\n";
        QVERIFY2(pilote.vues[0].startsWith(prefixe), qPrintable(pilote.vues[0]));
        const QString detail = pilote.vues[0].mid(prefixe.size());
        if (!message.isEmpty()) QCOMPARE(detail, message);
        else QVERIFY2(!detail.isEmpty() && !detail.contains(banc.dossier.path()), qPrintable(detail));
        QCOMPARE(f.fichiers_recents().liste().contains(QDir::toNativeSeparators(cible)), reste_dans_la_liste);
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->value(), 33);
        QCOMPARE(f.windowTitle(), QString("Dalvexor - courant.abx"));
    }

    // Un profil enregistré puis rechargé sans image : les réglages reviennent, « Profil chargé. »,
    // et aucune étape d'annulation.
    void profil_sans_image() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        ParamsUI reglages = PARAMS_DEFAUT;
        reglages.fils = 91;
        reglages.flou = 7;
        reglages.ext_active = true;
        f.appliquer_parametres(reglages);
        const QString chemin = banc.chemin("mon profil.json");
        {
            Pilote pilote{Pilote::fichier(chemin)};
            enfant<QAction>(f, "act_sauvegarder_profil")->trigger();
            QCOMPARE(pilote.vues, QStringList{"Sauvegarder | " + dossier_documents() + " | profil.json"});
        }
        QCOMPARE(f.toasts().messages().last(), QString("Profil enregistré : mon profil.json"));
        f.appliquer_parametres(PARAMS_DEFAUT);

        Pilote pilote{Pilote::fichier(chemin)};
        enfant<QAction>(f, "act_charger_profil")->trigger();
        // La boîte des profils rouvre le dossier où le profil vient d'être enregistré.
        QCOMPARE(pilote.vues, QStringList{"Charger | " + QFileInfo(chemin).absolutePath() + " | "});
        QVERIFY(f.lire_parametres() == reglages);
        QCOMPARE(f.toasts().messages().last(), QString("Profil chargé."));
        QCOMPARE(f.document().pile().count(), 0);
    }

    // Un profil chargé sur une image ouverte : les réglages prennent ses valeurs comme si
    // l'utilisateur les avait bougés (analyse différée), une étape tout de suite, puis
    // « Profil chargé. » ; un réglage encore en attente devient d'abord sa propre étape.
    // Annuler rend les réglages d'avant le chargement.
    void profil_sur_une_image_data() {
        QTest::addColumn<bool>("plusieurs");    // le profil change fils seul, ou fils, flou et ext_active
        QTest::addColumn<bool>("en_attente");   // un curseur bougé juste avant, pas encore validé
        QTest::addColumn<QStringList>("etapes");
        const QString tissu = "Réglage « Sensibilité tissu »";
        const QString marquage = "Réglage « Sensibilité marquage »";
        const QString multiples = "Réglages multiples";
        QTest::newRow("une valeur") << false << false << QStringList{marquage};
        QTest::newRow("plusieurs valeurs") << true << false << QStringList{multiples};
        QTest::newRow("curseur en attente") << false << true << QStringList{tissu, multiples};
    }
    void profil_sur_une_image() {
        QFETCH(bool, plusieurs);
        QFETCH(bool, en_attente);
        QFETCH(QStringList, etapes);
        Banc banc;
        banc.montrer_image();
        AnalyseurMarquageApp& f = banc.f();
        ParamsUI profil = PARAMS_DEFAUT;
        profil.fils = 91;
        if (plusieurs) {
            profil.flou = 7;
            profil.ext_active = true;
        }
        const QString chemin = banc.chemin("profil.json");
        dalvexor::sauvegarder_profil(chemin.toStdString(), profil);
        if (en_attente) QTest::keyClick(enfant<SliderControle>(f, "controle_tulipe")->slider, Qt::Key_Right);
        const ParamsUI avant = f.lire_parametres();

        Pilote pilote{Pilote::fichier(chemin)};
        enfant<QAction>(f, "act_charger_profil")->trigger();
        QCOMPARE(pilote.vues.size(), 1);
        QVERIFY(f.lire_parametres() == profil);
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->valeur_profil, 91);
        QVERIFY(f.session().timer_analyse().isActive());
        QVERIFY(!f.document().validation_en_attente());
        QCOMPARE(f.document().pile().count(), etapes.size());
        for (int i = 0; i < etapes.size(); ++i) QCOMPARE(f.document().pile().text(i), etapes[i]);
        QCOMPARE(entree_annuler(f), "Annuler " + etapes.last());
        QCOMPARE(f.toasts().messages().last(), QString("Profil chargé."));
        QCOMPARE(f.windowTitle(), QString("Dalvexor - Nouveau projet*"));
        QTRY_VERIFY(!f.session().en_cours() && !f.session().timer_analyse().isActive());
        QCOMPARE(banc.fabrique.passes->back().params.fils, 91);

        touche(f, QKeySequence("Ctrl+Z"));
        QVERIFY(f.lire_parametres() == avant);
    }

    // Un profil illisible : message fixe, réglages intacts.
    void profil_illisible() {
        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        const QString chemin = banc.chemin("faux.json");
        essais::ecrire_fichier(chemin.toStdString(), "{\"fils\": ");
        Pilote pilote{Pilote::fichier(chemin), Pilote::bouton("OK")};
        enfant<QAction>(f, "act_charger_profil")->trigger();
        QCOMPARE(pilote.vues.value(1), QString("Chargement du profil | Fichier profil illisible."));
        QVERIFY(f.lire_parametres() == PARAMS_DEFAUT);
        QVERIFY(f.toasts().messages().isEmpty());
    }

    // Un enregistrement tué (SIGKILL) en pleine écriture d'un gros projet par-dessus un ancien :
    // l'ancien fichier reste octet pour octet et s'ouvre avec son contenu ; l'enregistrement
    // suivant écrase le reste du temporaire et n'en laisse aucun.
    void ecriture_tuee_garde_l_ancien() {
#ifndef Q_OS_UNIX
        QSKIP("Processus tué par SIGKILL : POSIX seulement.");
#else
        QTemporaryDir dossier;
        const QString chemin = dossier.filePath("gros.abx");
        const QString temporaire = chemin + ".tmp";
        ecrire_projet(chemin, 77);
        const QByteArray anciens = essais::lire_fichier(chemin);

        bool tue_en_ecriture = false;
        for (int essai = 0; essai < 5 && !tue_en_ecriture; ++essai) {
            QProcess enfant;
            enfant.start(QCoreApplication::applicationFilePath(), {ARG_ECRIVAIN, chemin});
            QVERIFY(enfant.waitForStarted());
            // Dès que le temporaire se remplit, l'enfant est tué (kill = SIGKILL).
            while (!enfant.waitForFinished(1)) {
                if (QFileInfo(temporaire).size() > 0) {
                    enfant.kill();
                    QVERIFY(enfant.waitForFinished());
                    break;
                }
            }
            // Le temporaire encore là prouve que l'enfant est mort avant de le renommer.
            tue_en_ecriture = enfant.exitStatus() == QProcess::CrashExit && QFile::exists(temporaire);
            if (!tue_en_ecriture) essais::ecrire_fichier(chemin.toStdString(), anciens.toStdString());
        }
        QVERIFY2(tue_en_ecriture, "l'enfant n'a jamais été surpris en pleine écriture");
        QCOMPARE(essais::lire_fichier(chemin), anciens);

        Banc banc;
        AnalyseurMarquageApp& f = banc.f();
        QVERIFY(essai::ouvrir_projet(f, chemin));
        QCOMPARE(enfant<SliderControle>(f, "controle_fils")->value(), 77);
        QCOMPARE(f.document().image().cols, 60);
        enfant<QAction>(f, "act_enregistrer")->trigger();
        QCOMPARE(f.toasts().messages().last(), QString("Projet enregistré : gros.abx"));
        QVERIFY(!QFile::exists(temporaire));
        QCOMPARE(charger_projet(chemin.toStdString()).parametres.fils, 77);
#endif
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], ARG_ECRIVAIN) == 0) return ecrire_gros_projet(argv[2]);
#ifdef Q_OS_UNIX
    // Un dossier personnel jetable, avec son « Documents » : celui des boîtes de fichiers.
    QTemporaryDir maison;
    qputenv("HOME", QFile::encodeName(maison.path()));
    QDir(maison.path()).mkpath(QStringLiteral("Documents"));
#endif
    QApplication app(argc, argv);
    TestFenetreProjet essais;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&essais, argc, argv);
}

#include "test_fenetre_projet.moc"
