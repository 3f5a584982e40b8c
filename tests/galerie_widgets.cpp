// Galerie de la boîte à outils de l'interface, rendue en PNG dans les deux thèmes pour être
// regardée : galerie_<thème>.png, demarrage.png, echelle_<thème>.png, lot_<thème>.png.
// Usage : QT_QPA_PLATFORM=offscreen galerie_widgets DOSSIER_SORTIE
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QMainWindow>

#include <cstdio>

#include "synthese.h"
#include "ui/accordeon.h"
#include "ui/dialogues.h"
#include "ui/icones.h"
#include "ui/styles.h"
#include "ui/toasts.h"
#include "ui/widgets.h"
#include "ui/fichiers_assets.h"
#include "ui/panneau_lot.h"
#include "documents/lot.h"

#include <opencv2/imgproc.hpp>

using namespace dalvexor;

namespace {

// Builds sample windows from the interface's widgets, lets each one settle, then grabs it into a
// PNG. For each theme, main applies the style first, then builds, shows, waits, saves and destroys
// the windows, so a capture shows widgets created under that theme. The wait runs a local event
// loop, because a plain sleep would hold back the painting, layout and timers that the capture
// depends on. The window builders return parentless windows that the caller must delete, while the
// dialogs are locals of the loop. A failed save does not stop the run but changes the exit code.
void attendre(int ms) {
    QEventLoop boucle;
    QTimer::singleShot(ms, &boucle, &QEventLoop::quit);
    boucle.exec();
}

QWidget* colonne_reglages(QWidget* parent) {
    auto* panneau = new QWidget(parent);
    panneau->setObjectName("PanneauLateral");
    auto* disposition = new QVBoxLayout(panneau);

    auto* contenu = new QWidget;
    auto* dc = new QVBoxLayout(contenu);
    dc->addWidget(new SliderControle("Sensibilité marquage (fils verts)", 0, 255, 40));
    auto* focalise = new SliderControle("Flou gaussien", 1, 31, 5);
    QFocusEvent entree(QEvent::FocusIn, Qt::TabFocusReason);
    // The focus event is delivered by hand, so the slider takes its focused look even though the
    // keyboard focus is not moved to it. sendEvent runs synchronously, which is why an event on
    // the stack is enough.
    QApplication::sendEvent(focalise->slider, &entree);
    dc->addWidget(focalise);
    auto* coche = new QCheckBox("Compter les extrémités");
    coche->setChecked(true);
    dc->addWidget(coche);
    dc->addWidget(new QCheckBox("Case décochée"));
    auto* desactivee = new QCheckBox("Case désactivée");
    desactivee->setEnabled(false);
    dc->addWidget(desactivee);
    auto* combo = new QComboBox;
    combo->addItems({"Rendu Final Complet", "Masque tissu"});
    dc->addWidget(combo);
    auto* spin = new QSpinBox;
    spin->setValue(12);
    dc->addWidget(spin);
    dc->addWidget(new QLineEdit("Texte saisi"));
    disposition->addWidget(new SectionRepliable("Détection", contenu, true));
    disposition->addWidget(new SectionRepliable("Section fermée", new QWidget, false));

    auto* boutons = new QGridLayout;
    auto* normal = new QPushButton("Normal");
    auto* primaire = new QPushButton("Primaire");
    // Set before the first show, so style selectors on properties see it at the first polish. On a
    // widget already displayed, the same change would need definir_propriete or repolir.
    primaire->setProperty("primaire", true);
    auto* danger = new QPushButton("Supprimer");
    danger->setProperty("danger", true);
    auto* inactif = new QPushButton("Désactivé");
    inactif->setEnabled(false);
    boutons->addWidget(normal, 0, 0);
    boutons->addWidget(primaire, 0, 1);
    boutons->addWidget(danger, 1, 0);
    boutons->addWidget(inactif, 1, 1);
    disposition->addLayout(boutons);
    auto* barre = new QProgressBar;
    barre->setValue(60);
    disposition->addWidget(barre);
    disposition->addStretch();
    return panneau;
}

QWidget* tableau_de_bord(QWidget* parent) {
    auto* tableau = new QWidget(parent);
    auto* disposition = new QVBoxLayout(tableau);
    auto* titre = new QLabel("TABLEAU DE BORD");
    titre->setObjectName("TitreTableau");
    disposition->addWidget(titre);
    const struct { const char* titre; const char* valeur; const char* role; bool gros; } cartes[] = {
        {"Marquage", "23.41 %", "succes", true}, {"Aire du tissu", "1.204 mm²", "normal", false},
        {"Pétales", "5", "avert", false}, {"Extrémités", "37", "ext", false}};
    // One framed card per row of the table. The object names and the properties "carte", "role"
    // and "gros" are what a style sheet can select on, so renaming one here detaches the card from
    // its rule.
    for (const auto& c : cartes) {
        auto* carte = new QFrame;
        carte->setObjectName("Carte");
        auto* dc = new QVBoxLayout(carte);
        auto* t = new QLabel(c.titre);
        t->setObjectName("CarteTitre");
        auto* v = new QLabel(c.valeur);
        v->setProperty("carte", "valeur");
        v->setProperty("role", c.role);
        v->setProperty("gros", c.gros);
        dc->addWidget(t);
        dc->addWidget(v);
        disposition->addWidget(carte);
    }
    auto* grille = new QGridLayout;
    int i = 0;
    for (const auto& [nom, dessin] : traces()) {
        auto* l = new QLabel;
        // The length is passed with the pointer, so the name does not need a terminating zero.
        l->setPixmap(icone(QString::fromLatin1(nom.data(), qsizetype(nom.size())), 20).pixmap(taille_icone(20)));
        l->setToolTip(QString::fromLatin1(nom.data(), qsizetype(nom.size())));
        // Fills rows of eight from left to right: the tenth icon, i = 9, lands in row 1, column 1.
        grille->addWidget(l, i / 8, i % 8);
        ++i;
    }
    disposition->addLayout(grille);
    auto* spinner = new SpinnerModerne;
    // Turned by hand instead of calling demarrer: ten steps of 6° put the arc 60° from its start,
    // whatever the time spent before the capture.
    for (int k = 0; k < 10; ++k) spinner->avancer();
    disposition->addWidget(spinner, 0, Qt::AlignHCenter);
    disposition->addStretch();
    return tableau;
}

QMainWindow* fenetre_galerie() {
    auto* fenetre = new QMainWindow;
    fenetre->resize(1280, 820);
    auto* outils = fenetre->addToolBar("Outils");
    outils->setObjectName("BarreOutils");
    outils->setIconSize(taille_icone(20));
    for (const char* nom : {"image", "dossier", "enregistrer", "annuler", "retablir"})
        outils->addAction(icone(nom), nom);
    outils->addSeparator();
    auto* coche = outils->addAction(icone("gomme"), "gomme");
    coche->setCheckable(true);
    coche->setChecked(true);
    auto* inactive = outils->addAction(icone("lot"), "lot");
    inactive->setEnabled(false);
    outils->addWidget(new QLabel("Mode :"));
    outils->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    auto* central = new QWidget;
    auto* disposition = new QHBoxLayout(central);
    disposition->addWidget(colonne_reglages(central), 0);

    auto* zone = new QWidget;
    auto* dz = new QVBoxLayout(zone);
    dz->setContentsMargins(0, 0, 0, 0);
    auto* visionneur = new VisionneurInteractif(zone);
    cv::Mat tissu = synthese::image_tissu({});
    // OpenCV's blue-green-red order becomes red-green-blue before the image is converted for Qt;
    // otherwise red and blue would be swapped on screen.
    cv::cvtColor(tissu, tissu, cv::COLOR_BGR2RGB);
    visionneur->definir_image(tableau_vers_qimage(tissu));
    visionneur->definir_pastille("Après");
    dz->addWidget(visionneur);
    disposition->addWidget(zone, 1);
    disposition->addWidget(tableau_de_bord(central), 0);
    fenetre->setCentralWidget(central);

    auto* etat = fenetre->statusBar();
    auto* etape = new QLabel("Analyse terminée");
    etape->setObjectName("EtapeAnalyse");
    auto* coords = new QLabel("x 512  y 384");
    coords->setObjectName("Coordonnees");
    auto* zoom = new QToolButton;
    zoom->setProperty("barre_etat", true);
    zoom->setIcon(icone("zoom-plus", 16));
    etat->addWidget(etape);
    etat->addPermanentWidget(coords);
    etat->addPermanentWidget(zoom);

    fenetre->show();
    // Must come after show: the fit depends on the size of the viewer, which the layouts have not
    // settled before then.
    visionneur->ajuster();
    auto* toasts = new GestionnaireToasts(zone);
    toasts->afficher("Projet enregistré.", "succes");
    toasts->afficher("Analyse relancée avec les nouveaux paramètres.", "info");
    toasts->afficher("Aucune image chargée : ouvrez d'abord une image.", "attention");
    toasts->afficher("Écriture impossible : le dossier est en lecture seule. Choisissez un autre emplacement.", "erreur");
    return fenetre;
}

// Le panneau des résultats d'un lot de sept images (une en erreur), ancré sous une fenêtre.
QMainWindow* fenetre_lot() {
    auto* fenetre = new QMainWindow;
    fenetre->setCentralWidget(new QLabel("Visionneuse"));
    auto* panneau = new PanneauLot(fenetre);
    fenetre->addDockWidget(Qt::BottomDockWidgetArea, panneau);
    BilanLot bilan;
    // Indexed by image number. The 0 at index 2 only holds the place of the failed image, whose
    // branch leaves the loop before reading it.
    const double pourcentages[] = {12.4, 18.75, 0, 22.1, 35.6, 16.02, 19.5};
    for (int i = 0; i < 7; ++i) {
        const std::string code = "IMG-" + std::to_string(1000 + 37 * i) + "A0B.png";
        // Added before the error branch, so chemins and lignes keep the same length and the same
        // index means the same image. At i = 2, "lame_3_souris.tif" goes with the error row of
        // "IMG-1074A0B.png".
        bilan.chemins.emplace_back("/données/lame_" + std::to_string(i + 1) + "_souris.tif");
        if (i == 2) {
            bilan.lignes.push_back(
                enregistrement_erreur(code, "Le fichier « " + code + " » est corrompu ou n'est pas une image valide."));
            continue;
        }
        Valeur v = Valeur::objet_vide();
        v.definir("Fichier", code);
        v.definir("Aire Forme (px)", std::int64_t{180000 + 5000 * i});
        // Derived from the form area and the percentage, so the three columns agree. The cast
        // drops the fraction: at i = 1, 185000 × 18.75 / 100 = 34687.5 gives 34687.
        v.definir("Aire Marquage (px)", std::int64_t((180000 + 5000 * i) * pourcentages[i] / 100));
        v.definir("% Marquage", pourcentages[i]);
        v.definir("Intensité moy.", 96.5 + 3 * i);
        v.definir("Pétales", std::int64_t{5});
        bilan.lignes.push_back(v);
    }
    panneau->afficher(bilan);
    fenetre->resize(1280, 560);
    fenetre->show();
    return fenetre;
}

bool enregistrer(QWidget* widget, const QString& chemin) {
    // grab renders the widget and its children into a pixmap rather than reading the screen, so it
    // also works on the offscreen platform. The format is given explicitly and does not depend on
    // the file extension.
    const bool ok = widget->grab().save(chemin, "PNG");
    std::printf("%s %s\n", ok ? "écrit" : "ÉCHEC", qPrintable(chemin));
    return ok;
}

}  // namespace

// Returns 2 for a wrong number of arguments, 1 if the output folder cannot be created or at least
// one image was not saved, and 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage : galerie_widgets DOSSIER_SORTIE\n");
        return 2;
    }
    const QDir sortie(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent folders too, and succeeds if the folder already exists, so the
    // program can be run again on the same output.
    if (!QDir().mkpath(sortie.path())) return 1;
    // Declared outside the loop because both themes receive a path inside it; the folder is
    // removed when main returns.
    QTemporaryDir session;
    bool ok = true;
    for (const QString theme : {"sombre", "clair"}) {
        // Has to precede the construction of the windows, which then take this theme from their
        // first polish.
        appliquer_theme(&app, theme, session.filePath("qss"));
        QMainWindow* fenetre = fenetre_galerie();
        attendre(800);  // fin des fondus
        // The compound assignment evaluates its right side even when ok is already false, so later
        // images are still attempted after a failure. A short-circuiting && with ok first would
        // skip them.
        ok &= enregistrer(fenetre, sortie.filePath("galerie_" + theme + ".png"));
        // The window has no parent, so nothing else frees it; its child widgets go with it, before
        // the next theme is applied.
        delete fenetre;

        BoiteEchelle boite(Echelle{12.34, 1.5, "µm"});
        // show returns at once, whereas exec would block until someone closed the dialog. The
        // dialog is destroyed at the end of this iteration.
        boite.show();
        attendre(50);
        ok &= enregistrer(&boite, sortie.filePath("echelle_" + theme + ".png"));

        Manifeste annonce;
        annonce.version = "1.1.0";
        annonce.changelog = "• Export PDF plus rapide\n• Correctifs";
        annonce.adresse_paquet = "https://maj.dalvexor.fr/dalvexor/linux/";
        BoiteMiseAJour paquet(annonce, "1.0.1", nullptr, ModeInstallation::GestionnairePaquets);
        paquet.show();
        attendre(50);
        ok &= enregistrer(&paquet, sortie.filePath("maj_paquet_" + theme + ".png"));
        QMainWindow* lot = fenetre_lot();
        attendre(100);
        ok &= enregistrer(lot, sortie.filePath("lot_" + theme + ".png"));
        delete lot;
        BoiteCanaux canaux(3, Correspondance{3, 1, 2});
        canaux.show();
        attendre(50);
        ok &= enregistrer(&canaux, sortie.filePath("canaux_" + theme + ".png"));
    }
    // Captured once, outside the loop: this screen does not follow the theme, although the
    // application still carries the light one at this point.
    EcranChargement demarrage;
    demarrage.show();
    attendre(100);
    ok &= enregistrer(&demarrage, sortie.filePath("demarrage.png"));
    return ok ? 0 : 1;
}
