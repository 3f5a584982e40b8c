// Construction de la fenêtre principale : services, disposition en trois colonnes,
// panneau des réglages, cartes du tableau de bord, voile de progression, barre d'état,
// notifications.
#include "ui/main_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/chemin_utf8.h"
#include "base/nombres.h"
#include "base/journal.h"
#include "documents/preferences.h"
#include "documents/recents.h"
#include "moteur/images.h"
#include "moteur/mesures.h"
#include "ui/accordeon.h"
#include "ui/fichiers_assets.h"
#include "ui/icones.h"
#include "ui/maj.h"
#include "ui/session_analyse.h"
#include "ui/styles.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.main_window");

// Floor only: eventFilter raises the panel's minimum width above it when the settings need more
// room, and never goes below it.
constexpr int LARGEUR_MIN_PANNEAU_REGLAGES = 330;

}  // namespace

// ---------------------------------------------------------------- textes

QString texte_pourcentage(double pourcentage) {
    // Writes two decimals first, then drops the second when it is a zero: 12.34 gives "12.34 %",
    // 12.5 gives "12.5 %" and 12 gives "12.0 %". The short form is formatted again from the number
    // rather than cut from the text, so at least one decimal remains.
    const std::string deux = ecrire_fixe(pourcentage, 2);
    const bool seconde_nulle = !deux.empty() && deux.back() == '0';
    return QString::fromStdString(seconde_nulle ? ecrire_fixe(pourcentage, 1) : deux) + QStringLiteral(" %");
}

// The factor is a ratio, not a percentage: 1.0 shows as "100 %" and 0.333 as "33 %".
QString texte_zoom(double facteur) { return QString::fromStdString(ecrire_fixe(facteur * 100, 0)) + " %"; }

// Lengths arrive in image pixels. For "px" the ratio is ignored and one decimal is kept; any other
// unit goes through convertir_longueur with two decimals, and the unit is appended exactly as
// received.
QString texte_longueur(double longueur_px, double ratio, const QString& unite) {
    if (unite == QStringLiteral("px")) return QString::fromStdString(ecrire_fixe(longueur_px, 1)) + " px";
    return QString::fromStdString(ecrire_fixe(convertir_longueur(longueur_px, ratio), 2)) + " " + unite;
}

// ---------------------------------------------------------------- construction

AnalyseurMarquageApp::AnalyseurMarquageApp(const QString& chemin_cli, QSettings* reglages_donnes, QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Dalvexor"));
    // If the image cannot be loaded the pixmap is null and the window simply keeps its default
    // icon.
    const QPixmap logo(chemin_ressource(QStringLiteral("assets/logo.png")));
    if (!logo.isNull()) setWindowIcon(QIcon(logo));
    resize(1280, 800);
    setMinimumSize(900, 600);
    setAcceptDrops(true);

    // Settings passed in stay the property of the caller and must outlive the window, because the
    // recent files and the preferences are built on a reference to them. Without any, the window
    // creates its own and keeps them in reglages_possedes_; the rest of the code reads only the
    // reglages pointer.
    if (reglages_donnes == nullptr) {
        reglages_possedes_ = creer_reglages();
        reglages_donnes = reglages_possedes_.get();
    }
    reglages = reglages_donnes;
    fichiers_recents_ = std::make_unique<FichiersRecents>(*reglages);
    prefs = std::make_unique<Preferences>(*reglages);
    // The theme is applied before any panel is built; appliquer_palette_widgets and
    // rafraichir_icones run further down, once the widgets and actions they concern exist.
    appliquer_theme(qApp, lire_preference(*reglages), dossier_images_qss());

    document_ = new DocumentAnalyse(this);
    // The session does not hold the image path: it calls this function back, which reads
    // chemin_image at that moment. With no image open, the document receives an empty path.
    session_ = new SessionAnalyse(
        [this]() -> std::optional<EntreePasse> { return document_->entree_passe(chemin_image.value_or(std::string())); },
        this);

    // The order of these calls matters. init_ui stores the mode actions and creer_barre_statut
    // builds buttons from the zoom actions, so creer_actions must come before both; the toasts
    // need panneau_central_container, which exists only once init_ui has returned.
    _creer_mises_a_jour();
    creer_actions();
    init_ui();
    creer_menus();
    creer_barre_statut();
    toasts_ = new GestionnaireToasts(panneau_central_container);
    _brancher_session();
    _brancher_edition();
    _brancher_exports();
    _creer_panneau_lot();

    appliquer_palette_widgets();
    rafraichir_icones();
    etat_boutons_selon_image();

    auto* echap = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    echap->setContext(Qt::WindowShortcut);
    connect(echap, &QShortcut::activated, this, &AnalyseurMarquageApp::annuler_operation_en_cours);

    // A path that does not exist is ignored without a message. The opening waits for a timer, so
    // it runs from the event loop after the constructor has finished; with the window as context
    // object, it is dropped if the window is destroyed first.
    if (!chemin_cli.isEmpty() && QFileInfo::exists(chemin_cli)) {
        QTimer::singleShot(DELAI_OUVERTURE_CLI_MS, this, [this, chemin_cli] { ouvrir_projet(chemin_cli); });
    }
    // Comes after the default sizes set by resize and by the splitters, so that whatever it
    // restores replaces them.
    restaurer_geometrie();
}

// The document and the session are still alive here: Qt deletes child objects in the base class
// destructors, after this body and after the window's own members are gone. A signal arriving that
// late would reach a half-destroyed window, hence the disconnections here rather than in the
// children.
AnalyseurMarquageApp::~AnalyseurMarquageApp() {
    // Les workers s'arrêtent avant que les widgets qui montrent leurs résultats disparaissent.
    session_->arreter_tout();
    // La pile, détruite avec les enfants, se vide en annonçant ses textes : la fenêtre,
    // déjà à moitié détruite, ne doit plus les recevoir.
    disconnect(&document_->pile(), nullptr, this, nullptr);
    disconnect(document_, nullptr, this, nullptr);
}

// Builds the three columns from left to right, then the toolbar and the starting mode. The actions
// must already exist, since their pointers are copied into boutons_modes.
void AnalyseurMarquageApp::init_ui() {
    splitter_principal = new QSplitter(Qt::Horizontal, this);
    splitter_principal->setObjectName("splitter_principal");
    splitter_principal->setChildrenCollapsible(false);
    splitter_principal->addWidget(_creer_panneau_reglages());
    splitter_principal->addWidget(_creer_panneau_central());
    splitter_principal->addWidget(_creer_panneau_droit());
    // Only the centre column has a stretch factor, so widening the window enlarges the image and
    // leaves the side columns at their width.
    splitter_principal->setStretchFactor(0, 0);
    splitter_principal->setStretchFactor(1, 1);
    splitter_principal->setStretchFactor(2, 0);
    // These act as proportions rather than exact widths: they add up to 1480 while the window
    // opens at 1280, and QSplitter shares out the difference while respecting each column's
    // minimum width.
    splitter_principal->setSizes({370, 780, 330});
    setCentralWidget(splitter_principal);

    creer_barre_outils();
    boutons_modes = {{"NAVIGATION", act_naviguer}, {"CENTRE", act_centre}, {"GOMME", act_gomme}};
    changer_mode(QStringLiteral("NAVIGATION"));
}

// ---------------------------------------------------------------- panneau des réglages

namespace {

// A string_view need not end with a zero byte, so its length is passed explicitly; the bytes are
// read as UTF-8 to keep the accents.
QString _texte(std::string_view texte) { return QString::fromUtf8(texte.data(), qsizetype(texte.size())); }

// Les sections du panneau des réglages et leurs paramètres, de haut en bas ; titres, bornes,
// pas et bulles viennent de la table PARAMETRES.
struct SectionReglages {
    // UTF-8 text, converted with fromUtf8 when the section is created.
    const char* titre;
    // Whether the section is unfolded when the window is built.
    bool ouverte;
    // Keys of PARAMETRES, in display order. Each must exist in that table, because the panel
    // dereferences the result of trouver_parametre without testing it.
    std::vector<std::string_view> cles;
};
// The converse also holds: a parameter added to PARAMETRES must be listed in a section here.
// lire_parametres and appliquer_parametres walk the whole table and look up a control for each
// entry; a key without a control would give them a null pointer.
const std::vector<SectionReglages> SECTIONS_REGLAGES = {
    {"Image", true, {"egalisation", "luminosite", "contraste"}},
    {"Détection", true, {"tulipe", "fils"}},
    {"Nettoyage", false, {"flou", "lissage", "retract", "tophat", "nettoyage"}},
    {"Extrémités", false, {"ext_active", "ext_dist_min", "ext_connexion"}},
};

}  // namespace

// Builds the control from its table entry and registers it in controles under the parameter key,
// which is how lire_parametres and appliquer_parametres find it again. The signal is connected
// last, after the default value is in place, so building the panel does not count as a change of
// setting.
SliderControle* AnalyseurMarquageApp::creer_slider_controle(const DescripteurParametre& parametre) {
    auto* controle = new SliderControle(_texte(parametre.texte), parametre.minimum, parametre.maximum, parametre.defaut);
    controle->slider->setPageStep(parametre.pas);
    controle->setToolTip(_texte(parametre.aide));
    controle->setObjectName(QStringLiteral("controle_") + _texte(parametre.cle));
    controles.insert(_texte(parametre.cle), controle);
    connect(controle, &SliderControle::valueChanged, this, [this] { _sur_reglage_modifie(); });
    return controle;
}

// Adding a control to the layout makes it a child of the returned widget, which then owns it; the
// caller only has to place that widget.
QWidget* AnalyseurMarquageApp::_contenu_section(const std::vector<QWidget*>& liste) {
    auto* contenu = new QWidget;
    auto* disposition = new QVBoxLayout(contenu);
    disposition->setContentsMargins(14, 12, 14, 8);
    for (QWidget* controle : liste) disposition->addWidget(controle);
    return contenu;
}

// Turns SECTIONS_REGLAGES into foldable sections, one control per key: a slider for an integer, a
// check box for the rest. The result is a scroll area, whose inner widget is watched by
// eventFilter to adjust the minimum width.
QWidget* AnalyseurMarquageApp::_creer_panneau_reglages() {
    auto* contenu = new QWidget;
    contenu->setObjectName("PanneauLateral");
    auto* disposition = new QVBoxLayout(contenu);
    disposition->setContentsMargins(12, 12, 12, 12);
    disposition->setSpacing(10);
    for (const SectionReglages& section : SECTIONS_REGLAGES) {
        std::vector<QWidget*> liste;
        for (std::string_view cle : section.cles) {
            const DescripteurParametre& parametre = *trouver_parametre(cle);
            if (parametre.genre == GenreParametre::Entier) {
                liste.push_back(creer_slider_controle(parametre));
                continue;
            }
            auto* coche = new QCheckBox(_texte(parametre.texte));
            coche->setToolTip(_texte(parametre.aide));
            coche->setObjectName(QStringLiteral("case_") + _texte(cle));
            // The table stores all defaults as numbers; for a check box, anything but zero means
            // checked. This is done before the connection below, so the default does not trigger
            // _sur_reglage_modifie.
            coche->setChecked(parametre.defaut != 0);
            connect(coche, &QCheckBox::stateChanged, this, [this] { _sur_reglage_modifie(); });
            cases.insert(_texte(cle), coche);
            liste.push_back(coche);
        }
        sections.push_back(new SectionRepliable(QString::fromUtf8(section.titre), _contenu_section(liste),
                                                section.ouverte));
        disposition->addWidget(sections.back());
    }
    disposition->addStretch();
    // Direct shortcuts to two boxes already held in cases. The keys must match the table: value()
    // returns a null pointer for an unknown key, without any error.
    check_egalisation = cases.value("egalisation");
    check_ext_active = cases.value("ext_active");

    panneau_gauche_scroll = new QScrollArea;
    panneau_gauche_scroll->setWidgetResizable(true);
    panneau_gauche_scroll->setMinimumWidth(LARGEUR_MIN_PANNEAU_REGLAGES);
    panneau_gauche_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panneau_gauche_scroll->setWidget(contenu);
    // Sans défilement horizontal, le panneau s'élargit à ce que ses réglages demandent (titres
    // dans la police du thème) : aucun n'est coupé à droite.
    contenu->installEventFilter(this);
    return panneau_gauche_scroll;
}

// Collects the state of the controls into a ParamsUI. Each table entry carries a pointer to the
// member it fills, an int or a bool, so a new parameter needs no extra line here, only its entry,
// its member and its control.
ParamsUI AnalyseurMarquageApp::lire_parametres() const {
    ParamsUI p;
    for (const DescripteurParametre& d : PARAMETRES) {
        if (d.genre == GenreParametre::Entier) p.*d.entier = controles[_texte(d.cle)]->value();
        else p.*d.booleen = cases[_texte(d.cle)]->isChecked();
    }
    return p;
}

// Inverse of lire_parametres: writes the values into the controls, then hands them to the
// document. With silencieux, the change signals stay blocked until the function returns, because
// the blockers live in the vector and restore the previous state when it is destroyed.
void AnalyseurMarquageApp::appliquer_parametres(const ParamsUI& p, bool update_profil, bool silencieux) {
    std::vector<std::unique_ptr<QSignalBlocker>> bloqueurs;
    if (silencieux) {
        for (SliderControle* c : std::as_const(controles)) {
            // A slider control contains two more widgets that emit their own signals, the slider
            // and the number box, so all three have to be blocked.
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c));
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c->slider));
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c->spin_valeur));
        }
        for (QCheckBox* c : std::as_const(cases)) bloqueurs.push_back(std::make_unique<QSignalBlocker>(c));
    }
    for (const DescripteurParametre& d : PARAMETRES) {
        // update_profil is passed to the sliders only; a check box has no equivalent.
        if (d.genre == GenreParametre::Entier) controles[_texte(d.cle)]->setValue(p.*d.entier, update_profil);
        else cases[_texte(d.cle)]->setChecked(p.*d.booleen);
    }
    // Reads the controls back instead of passing p, so the document holds what the window actually
    // shows. In silent mode the change handlers do not run, so the values must be handed over
    // here.
    document_->poser_parametres(lire_parametres());
}

// ---------------------------------------------------------------- colonne centrale

QWidget* AnalyseurMarquageApp::_creer_panneau_central() {
    // Two viewers side by side, of which only the "Après" one is visible at first; synchronisation
    // is therefore off too.
    panneau_central_container = new QWidget;
    panneau_central_container->setObjectName("panneau_central_container");
    auto* disposition = new QVBoxLayout(panneau_central_container);
    disposition->setContentsMargins(0, 0, 0, 0);
    disposition->setSpacing(0);
    splitter_comparaison = new QSplitter(Qt::Horizontal);
    splitter_comparaison->setChildrenCollapsible(false);
    visionneur_avant = new VisionneurInteractif;
    visionneur_avant->setObjectName("visionneur_avant");
    visionneur_avant->definir_pastille(QStringLiteral("Avant"));
    visionneur_avant->hide();
    visionneur = new VisionneurInteractif;
    visionneur->setObjectName("visionneur");
    visionneur->definir_pastille(QStringLiteral("Après"));
    visionneur->definir_invitation(QStringLiteral(
        "Ouvrez une image (Fichier → Image) ou un projet (Fichier → Ouvrir),\n"
        "ou déposez le fichier ici."));
    // Les fichiers déposés vont à la fenêtre, qui les ouvre comme ses commandes.
    for (VisionneurInteractif* v : {visionneur_avant, visionneur}) {
        // The viewport is a separate widget lying under the mouse, so refusing drops on the viewer
        // alone is not enough: both must refuse for the event to climb up to the window's
        // dropEvent.
        v->setAcceptDrops(false);
        v->viewport()->setAcceptDrops(false);
    }
    splitter_comparaison->addWidget(visionneur_avant);
    splitter_comparaison->addWidget(visionneur);
    disposition->addWidget(splitter_comparaison);
    synchro = new SynchroVisionneuses(visionneur_avant, visionneur);
    // Gives the synchroniser an owner: it is created without a parent and is now deleted with the
    // window.
    synchro->setParent(this);
    synchro->activer(false);
    // Must come before the event filter is installed on the viewer: eventFilter moves
    // overlay_calcul at each resize of the viewer and does not check that it exists.
    _creer_overlay_calcul();
    visionneur->installEventFilter(this);

    // Both viewers feed the same coordinate label. It is created later, by creer_barre_statut,
    // which works because the lambda reads the member only when the signal arrives.
    for (VisionneurInteractif* v : {visionneur, visionneur_avant}) {
        connect(v, &VisionneurInteractif::souris_deplacee, this, &AnalyseurMarquageApp::afficher_coordonnees);
        connect(v, &VisionneurInteractif::souris_quittee, this, [this] { label_coordonnees->clear(); });
    }
    // Only the main viewer drives the zoom label.
    connect(visionneur, &VisionneurInteractif::zoom_modifie, this, &AnalyseurMarquageApp::_rafraichir_label_zoom);
    return panneau_central_container;
}

// The veil is a child of the viewer but belongs to no layout, so it floats above the image and
// nothing sizes it automatically: resizeEvent and eventFilter copy the viewer's rectangle onto it.
void AnalyseurMarquageApp::_creer_overlay_calcul() {
    overlay_calcul = new QFrame(visionneur);
    overlay_calcul->setObjectName("OverlayCalcul");
    overlay_calcul->hide();
    auto* exterieur = new QVBoxLayout(overlay_calcul);
    exterieur->setAlignment(Qt::AlignCenter);
    auto* boite = new QFrame(overlay_calcul);
    boite->setObjectName("BoiteCalcul");
    boite->setMinimumWidth(320);
    exterieur->addWidget(boite);
    auto* disposition = new QVBoxLayout(boite);
    disposition->setContentsMargins(24, 20, 24, 20);
    disposition->setSpacing(10);
    spinner_calcul = new SpinnerModerne(boite);
    spinner_calcul->setFixedSize(36, 36);
    disposition->addWidget(spinner_calcul, 0, Qt::AlignHCenter);
    texte_calcul = new QLabel(QStringLiteral("Calcul en cours…"), boite);
    texte_calcul->setObjectName("TexteCalcul");
    texte_calcul->setAlignment(Qt::AlignCenter);
    disposition->addWidget(texte_calcul);
    barre_calcul = new QProgressBar(boite);
    // A thousand steps instead of a hundred: each is a tenth of a percent, which lets the
    // animation below advance smoothly.
    barre_calcul->setRange(0, 1000);
    barre_calcul->setTextVisible(false);
    disposition->addWidget(barre_calcul);
    detail_calcul = new QLabel(boite);
    detail_calcul->setObjectName("DetailCalcul");
    detail_calcul->setAlignment(Qt::AlignCenter);
    disposition->addWidget(detail_calcul);
    btn_annuler_calcul = new QPushButton(QStringLiteral("Annuler"), boite);
    btn_annuler_calcul->setObjectName("btn_annuler_calcul");
    btn_annuler_calcul->setToolTip(QStringLiteral("Interrompre l'analyse (Échap)"));
    // This button stops the analysis only, whereas Escape and the status bar button go through
    // annuler_operation_en_cours.
    connect(btn_annuler_calcul, &QPushButton::clicked, this, &AnalyseurMarquageApp::annuler_analyse);
    disposition->addWidget(btn_annuler_calcul, 0, Qt::AlignHCenter);
    // Animates the bar's Qt property named "value", so progress slides to its new position instead
    // of jumping.
    animation_calcul_ = new QPropertyAnimation(barre_calcul, "value", this);
    animation_calcul_->setDuration(220);
}

// ---------------------------------------------------------------- colonne de droite

std::pair<QFrame*, QLabel*> AnalyseurMarquageApp::creer_carte(const QString& nom, const QString& titre,
                                                             const QString& valeur_init, const QString& role,
                                                             bool gros) {
    // Returns the frame, for the caller to place, and the value label, to be updated later. The
    // frame has no parent yet; it gets an owner when added to a layout.
    auto* carte = new QFrame;
    carte->setObjectName("Carte");
    auto* disposition = new QVBoxLayout(carte);
    disposition->setContentsMargins(14, 10, 14, 10);
    disposition->setSpacing(2);
    auto* label_titre = new QLabel(titre, carte);
    label_titre->setObjectName("CarteTitre");
    label_titre->setAlignment(Qt::AlignCenter);
    auto* valeur = new QLabel(valeur_init, carte);
    // The name goes to the value label, not to the frame: all frames share the name "Carte".
    valeur->setObjectName(nom);
    // Dynamic properties that style sheet selectors can test. They are set before the label is
    // first shown; Qt does not restyle a widget by itself when such a property changes afterwards.
    valeur->setProperty("carte", QStringLiteral("valeur"));
    valeur->setAlignment(Qt::AlignCenter);
    valeur->setProperty("role", role);
    valeur->setProperty("gros", gros);
    disposition->addWidget(label_titre);
    disposition->addWidget(valeur);
    return {carte, valeur};
}

// Stacks the dashboard, in its own scroll area, above the layer inspector, which can be detached
// into a floating window.
QWidget* AnalyseurMarquageApp::_creer_panneau_droit() {
    auto* tableau = new QWidget;
    tableau->setObjectName("TableauDeBord");
    auto* disposition = new QVBoxLayout(tableau);
    disposition->setContentsMargins(12, 12, 12, 0);
    disposition->setSpacing(8);
    auto* titre = new QLabel(QStringLiteral("TABLEAU DE BORD"), tableau);
    titre->setObjectName("TitreTableau");
    disposition->addWidget(titre);
    // Receives the member pointer by reference, so the label created here is stored directly in
    // the window's field, and adds the card at the bottom of the column: the order of the calls is
    // the order on screen.
    const auto ajouter = [&](QLabel*& cible, const char* nom, const char* texte, const char* initiale,
                             const char* role, bool gros) {
        auto [carte, valeur] =
            creer_carte(QString::fromLatin1(nom), QString::fromUtf8(texte), QString::fromUtf8(initiale), role, gros);
        cible = valeur;
        disposition->addWidget(carte);
    };
    // Placed before the cards so that it appears above them; it stays hidden until
    // _rafraichir_avertissement has something to say.
    label_avertissement = new QLabel(tableau);
    label_avertissement->setObjectName("AvertissementResultat");
    label_avertissement->setWordWrap(true);
    label_avertissement->hide();
    disposition->addWidget(label_avertissement);
    // Rien n'est encore mesuré : aucun nombre.
    const char* rien = "—";
    ajouter(carte_pct, "carte_pct", "Marquage global", rien, "succes", true);
    ajouter(carte_aire_tissu, "carte_aire_tissu", "Aire totale tissu", rien, "normal", false);
    ajouter(carte_aire_fils, "carte_aire_fils", "Aire fils détectés", rien, "normal", false);
    ajouter(carte_petales, "carte_petales", "Pétales détectés", rien, "avert", false);
    ajouter(carte_ext_nb, "carte_ext_nb", "Extrémités (bouts)", rien, "ext", false);
    ajouter(carte_ext_long, "carte_ext_long", "Croissance moy.", rien, "ext", false);
    disposition->addStretch();

    panneau_inspecteur = new InspecteurCouches;
    panneau_inspecteur->setObjectName("panneau_inspecteur");
    fenetre_flottante = new FenetreFlottante(this);
    fenetre_flottante->setObjectName("fenetre_flottante");
    connect(panneau_inspecteur, &InspecteurCouches::demande_detachement, this,
            &AnalyseurMarquageApp::detacher_inspecteur);
    connect(panneau_inspecteur, &InspecteurCouches::demande_attachement, this,
            &AnalyseurMarquageApp::attacher_inspecteur);
    // Closing the floating window has the same effect as asking to reattach, so the inspector
    // returns to its column instead of vanishing with the window.
    connect(fenetre_flottante, &FenetreFlottante::fermee, this, &AnalyseurMarquageApp::attacher_inspecteur);

    splitter_droite = new QSplitter(Qt::Vertical);
    splitter_droite->setObjectName("splitter_droite");
    splitter_droite->setMinimumWidth(300);
    splitter_droite->setChildrenCollapsible(false);
    // Les cartes défilent quand la colonne est plus basse qu'elles : jamais l'une sur l'autre.
    auto* defilement = new QScrollArea;
    defilement->setWidgetResizable(true);
    defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defilement->setWidget(tableau);
    splitter_droite->addWidget(defilement);
    splitter_droite->addWidget(panneau_inspecteur);
    splitter_droite->setSizes({600, 400});
    return splitter_droite;
}

// ---------------------------------------------------------------- barre d'état

void AnalyseurMarquageApp::creer_barre_statut() {
    // Permanent widgets line up from left to right in the order they are added and are not covered
    // by temporary messages. The zoom buttons reuse existing actions, so creer_actions must have
    // run.
    QStatusBar* barre = statusBar();
    barre->setSizeGripEnabled(true);

    zone_progression = new QWidget;
    zone_progression->setObjectName("zone_progression");
    auto* disposition = new QHBoxLayout(zone_progression);
    disposition->setContentsMargins(0, 0, 0, 0);
    disposition->setSpacing(6);
    label_etape = new QLabel;
    label_etape->setObjectName("EtapeAnalyse");
    barre_statut_progression = new QProgressBar;
    barre_statut_progression->setObjectName("barre_statut_progression");
    barre_statut_progression->setRange(0, 1000);
    barre_statut_progression->setFixedWidth(150);
    barre_statut_progression->setTextVisible(false);
    btn_annuler_statut = new QToolButton;
    btn_annuler_statut->setObjectName("btn_annuler_statut");
    btn_annuler_statut->setProperty("barre_etat", true);
    btn_annuler_statut->setToolTip(QStringLiteral("Annuler l'opération en cours (Échap)"));
    btn_annuler_statut->setAccessibleName(QStringLiteral("Annuler l'opération en cours"));
    connect(btn_annuler_statut, &QToolButton::clicked, this, &AnalyseurMarquageApp::annuler_operation_en_cours);
    disposition->addWidget(label_etape);
    disposition->addWidget(barre_statut_progression);
    disposition->addWidget(btn_annuler_statut);
    // Hidden at the start, as no operation is running yet.
    zone_progression->hide();
    barre->addPermanentWidget(zone_progression);

    label_coordonnees = new QLabel;
    label_coordonnees->setObjectName("Coordonnees");
    label_coordonnees->setMinimumWidth(260);
    label_coordonnees->setAccessibleName(QStringLiteral("Position du curseur dans l'image"));
    barre->addPermanentWidget(label_coordonnees);

    QToolButton* moins = _bouton_outil(act_zoom_moins, false);
    moins->setProperty("barre_etat", true);
    barre->addPermanentWidget(moins);
    label_zoom = new QLabel(QStringLiteral("—"));
    label_zoom->setObjectName("ZoomValeur");
    label_zoom->setMinimumWidth(64);
    label_zoom->setAlignment(Qt::AlignCenter);
    label_zoom->setAccessibleName(QStringLiteral("Niveau de zoom"));
    barre->addPermanentWidget(label_zoom);
    // Added after the label, so the zoom value sits between the minus and plus buttons.
    for (QAction* action : {act_zoom_plus, act_ajuster}) {
        QToolButton* bouton = _bouton_outil(action, false);
        bouton->setProperty("barre_etat", true);
        barre->addPermanentWidget(bouton);
    }
    auto* un_pour_un = new QToolButton;
    un_pour_un->setText(QStringLiteral("1:1"));
    un_pour_un->setProperty("barre_etat", true);
    un_pour_un->setToolTip(QStringLiteral("Taille réelle (Ctrl+1)"));
    un_pour_un->setAccessibleName(QStringLiteral("Zoom 100 %"));
    connect(un_pour_un, &QToolButton::clicked, this, &AnalyseurMarquageApp::zoom_100);
    barre->addPermanentWidget(un_pour_un);

    // No duration is given, so the message stays until another one replaces it or it is cleared.
    barre->showMessage(QStringLiteral("Prêt — ouvrez une image ou un projet pour commencer."));
}

// Shows the same text twice: as a toast styled by its level, and in the status bar, where it
// disappears after DUREE_MESSAGE_STATUT_MS.
void AnalyseurMarquageApp::notifier(const QString& texte, const QString& niveau) {
    toasts_->afficher(texte, niveau);
    statusBar()->showMessage(texte, DUREE_MESSAGE_STATUT_MS);
}

// ---------------------------------------------------------------- résultats douteux

QStringList avertissements_resultat(const Valeur& donnees, double surface_analysee_px) {
    // Two independent checks, so the list may hold zero, one or two sentences. A measure that is
    // absent or not a number raises no warning.
    QStringList avertissements;
    const Valeur* tissu = donnees.trouver(MESURE_AIRE_FORME);
    const Valeur* marquage = donnees.trouver(MESURE_POURCENTAGE);
    // The tissue area is in pixels and is compared with a share of the analysed surface. For
    // example, 980000 px out of 1000000 warns if PART_SUSPECTE is at most 0.98, and the text says
    // "98.0 %". A surface of zero skips the check, which also avoids a division by zero.
    if (tissu != nullptr && tissu->est_nombre() && surface_analysee_px > 0 &&
        tissu->reel() >= PART_SUSPECTE * surface_analysee_px)
        avertissements << QStringLiteral(
                              "Le tissu couvre %1 de l'image : le fond est sans doute compté comme du tissu. "
                              "Vérifiez «\u00a0Sensibilité tissu (fond bleu)\u00a0» (plus haut, "
                              "moins de tissu).")
                              .arg(texte_pourcentage(100.0 * tissu->reel() / surface_analysee_px));
    // This measure is already a percentage, so the share is multiplied by 100 before the
    // comparison.
    if (marquage != nullptr && marquage->est_nombre() && marquage->reel() >= 100.0 * PART_SUSPECTE)
        avertissements << QStringLiteral(
                              "Le marquage couvre %1 du tissu : vérifiez «\u00a0Sensibilité marquage "
                              "(fils verts)\u00a0» (plus haut, moins de marquage).")
                              .arg(texte_pourcentage(marquage->reel()));
    return avertissements;
}

void AnalyseurMarquageApp::_rafraichir_avertissement(const Valeur& donnees) {
    // La surface analysée : l'image sans ce que la gomme en a exclu.
    const cv::Mat& masque = document_->masque();
    // Counts the non-zero pixels of the mask. Without a mask the surface is 0, which switches off
    // the tissue check but not the marking one.
    const double surface = masque.empty() ? 0.0 : double(cv::countNonZero(masque));
    const QStringList avertissements = avertissements_resultat(donnees, surface);
    label_avertissement->setText(avertissements.join(QLatin1Char('\n')));
    label_avertissement->setVisible(!avertissements.isEmpty());
}

// ---------------------------------------------------------------- boîtes de fichiers

QString AnalyseurMarquageApp::dossier_depart(GenreDossier genre) const {
    // Tries the last folder used for this kind of file, then the documents folder, and falls back
    // to the home folder. A remembered folder that has since been deleted or unmounted fails isDir
    // and is passed over.
    for (const QString& dossier : {prefs->dernier_dossier(genre), dossier_documents()})
        if (!dossier.isEmpty() && QFileInfo(dossier).isDir()) return dossier;
    return QDir::homePath();
}

void AnalyseurMarquageApp::retenir_dossier(GenreDossier genre, const QString& chemin) {
    const QFileInfo info(chemin);
    // A folder is kept as it is; for a file, its parent folder is kept. A file not yet written is
    // not a folder either, so a save path also yields its parent.
    prefs->retenir_dossier(genre, info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

// ---------------------------------------------------------------- fichiers déposés

namespace {

enum class GenreDepose { Image, Projet, Autre };

// Classifies by extension alone, without reading the content. Project extensions are tested before
// image ones, ignoring case: "Essai.ABX" is a project.
GenreDepose _genre_depose(const QString& chemin) {
    const QFileInfo info(chemin);
    // Rejects folders, missing files and the empty path that dropEvent passes for an address that
    // is not local.
    if (!info.isFile()) return GenreDepose::Autre;
    const QString suffixe = info.suffix().toLower();
    if (suffixe == QLatin1String("abx") || suffixe == QLatin1String("zip")) return GenreDepose::Projet;
    if (extension_acceptee(chemin_depuis_qstring(chemin))) return GenreDepose::Image;
    return GenreDepose::Autre;
}

}  // namespace

void AnalyseurMarquageApp::dragEnterEvent(QDragEnterEvent* evenement) {
    // Tout dépôt de fichiers est pris : ce qui ne s'ouvre pas le dit par un message.
    if (evenement->mimeData()->hasUrls()) evenement->acceptProposedAction();
}

// Applies the same test as dragEnterEvent, so the drop stays accepted while the mouse moves across
// the window.
void AnalyseurMarquageApp::dragMoveEvent(QDragMoveEvent* evenement) {
    if (evenement->mimeData()->hasUrls()) evenement->acceptProposedAction();
}

void AnalyseurMarquageApp::dropEvent(QDropEvent* evenement) {
    const QList<QUrl> urls = evenement->mimeData()->urls();
    if (urls.isEmpty()) return;
    // Accepted before the number of files is checked: a drop of several files is taken, then
    // answered with a message and nothing is opened.
    evenement->acceptProposedAction();
    if (urls.size() > 1) {
        notifier(QStringLiteral("Déposez un seul fichier à la fois : une image ou un projet."),
                 QStringLiteral("attention"));
        return;
    }
    // Hors de l'événement : les questions et les boîtes d'erreur ne bloquent pas le glisser-déposer.
    const QString chemin = urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
    // The path is captured by value, because the event and its data no longer exist when the
    // queued call runs.
    QMetaObject::invokeMethod(this, [this, chemin] { ouvrir_fichier_depose(chemin); }, Qt::QueuedConnection);
}

void AnalyseurMarquageApp::ouvrir_fichier_depose(const QString& chemin) {
    switch (_genre_depose(chemin)) {
        case GenreDepose::Image:
            // If verifier_sauvegarde returns false, the image is not opened and the current work
            // stays in place.
            if (!verifier_sauvegarde()) return;
            ouvrir_image(chemin);
            return;
        case GenreDepose::Projet:
            ouvrir_projet(chemin);
            return;
        case GenreDepose::Autre:
            break;
    }
    // The name is empty when the dropped item had no local path; the message then leaves out the
    // quoted part together with its trailing space.
    const QString nom = nom_sans_dossier(chemin);
    notifier(QStringLiteral("%1ne s'ouvre pas ici : déposez une image (PNG, JPEG, TIFF, BMP) ou un projet "
                            "Dalvexor (.abx).")
                 .arg(nom.isEmpty() ? QString() : QStringLiteral("«\u00a0%1\u00a0» ").arg(nom)),
             QStringLiteral("attention"));
}

// ---------------------------------------------------------------- événements

void AnalyseurMarquageApp::resizeEvent(QResizeEvent* evenement) {
    // Uses the veil and the viewer without testing them. The resize call in the constructor comes
    // before they exist, but Qt holds back the resize event of a hidden window until it is shown.
    overlay_calcul->setGeometry(visionneur->rect());
    _adapter_barre_outils();
    QMainWindow::resizeEvent(evenement);
}

// Watches two objects: the main viewer, whose veil must follow its size even when only a splitter
// moves, and the content of the settings panel, whose needs change with the theme's font.
bool AnalyseurMarquageApp::eventFilter(QObject* objet, QEvent* evenement) {
    if (objet == visionneur && evenement->type() == QEvent::Resize) overlay_calcul->setGeometry(visionneur->rect());
    if (panneau_gauche_scroll != nullptr && objet == panneau_gauche_scroll->widget() &&
        (evenement->type() == QEvent::LayoutRequest || evenement->type() == QEvent::Polish)) {
        // Adds the vertical scroll bar and both frame edges to the width the content needs. With
        // 340, 14 and a 1 px frame, the result is 356 and becomes the minimum; with 300 it would
        // be 316, and the 330 floor applies.
        const int requise = panneau_gauche_scroll->widget()->minimumSizeHint().width() +
                            panneau_gauche_scroll->verticalScrollBar()->sizeHint().width() +
                            2 * panneau_gauche_scroll->frameWidth();
        panneau_gauche_scroll->setMinimumWidth(std::max(LARGEUR_MIN_PANNEAU_REGLAGES, requise));
    }
    // The filter only observes: events are passed on to the base class, so the watched widgets
    // still handle them.
    return QMainWindow::eventFilter(objet, evenement);
}

}  // namespace dalvexor
