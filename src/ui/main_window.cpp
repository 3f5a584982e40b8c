// Construction de la fenêtre principale : services, disposition en trois colonnes,
// panneau des réglages, cartes du tableau de bord, voile de progression, barre d'état,
// notifications.
#include "ui/main_window.h"

#include <QApplication>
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
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cmath>

#include "base/nombres.h"
#include "base/journal.h"
#include "documents/preferences.h"
#include "documents/recents.h"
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

}  // namespace

// ---------------------------------------------------------------- textes

QString texte_pourcentage(double pourcentage) {
    const std::string deux = ecrire_fixe(pourcentage, 2);
    const bool seconde_nulle = !deux.empty() && deux.back() == '0';
    return QString::fromStdString(seconde_nulle ? ecrire_fixe(pourcentage, 1) : deux) + QStringLiteral(" %");
}

QString texte_zoom(double facteur) { return QString::fromStdString(ecrire_fixe(facteur * 100, 0)) + " %"; }

QString texte_longueur(double longueur_px, double ratio, const QString& unite) {
    if (unite == QStringLiteral("px")) return QString::fromStdString(ecrire_fixe(longueur_px, 1)) + " px";
    return QString::fromStdString(ecrire_fixe(convertir_longueur(longueur_px, ratio), 2)) + " " + unite;
}

// ---------------------------------------------------------------- construction

AnalyseurMarquageApp::AnalyseurMarquageApp(const QString& chemin_cli, QSettings* reglages_donnes, QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Dalvexor"));
    const QPixmap logo(chemin_ressource(QStringLiteral("assets/logo.png")));
    if (!logo.isNull()) setWindowIcon(QIcon(logo));
    resize(1280, 800);
    setMinimumSize(900, 600);

    if (reglages_donnes == nullptr) {
        reglages_possedes_ = creer_reglages();
        reglages_donnes = reglages_possedes_.get();
    }
    reglages = reglages_donnes;
    fichiers_recents = std::make_unique<FichiersRecents>(*reglages);
    prefs = std::make_unique<Preferences>(*reglages);
    appliquer_theme(qApp, lire_preference(*reglages), dossier_images_qss());

    pile_annulation = new QUndoStack(this);
    pile_annulation->setUndoLimit(LIMITE_HISTORIQUE);
    session = new SessionAnalyse([this]() -> std::optional<EntreePasse> {
        if (img_gris.empty() || masque_exclusion.empty()) return std::nullopt;
        return EntreePasse{img_gris, masque_exclusion, construire_parametres_analyse(lire_parametres(), gomme_id),
                           centre_manuel, chemin_image.value_or(std::string())};
    }, this);

    _creer_mises_a_jour();
    creer_actions();
    init_ui();
    creer_menus();
    creer_barre_statut();
    toasts = new GestionnaireToasts(panneau_central_container);
    _brancher_session();
    _brancher_edition();
    _brancher_exports();

    appliquer_palette_widgets();
    rafraichir_icones();
    etat_boutons_selon_image();

    auto* echap = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    echap->setContext(Qt::WindowShortcut);
    connect(echap, &QShortcut::activated, this, &AnalyseurMarquageApp::annuler_operation_en_cours);

    if (!chemin_cli.isEmpty() && QFileInfo::exists(chemin_cli)) {
        QTimer::singleShot(DELAI_OUVERTURE_CLI_MS, this, [this, chemin_cli] { ouvrir_projet(chemin_cli); });
    }
    restaurer_geometrie();
}

AnalyseurMarquageApp::~AnalyseurMarquageApp() {
    // Les workers s'arrêtent avant que les widgets qui montrent leurs résultats disparaissent.
    session->arreter_tout();
    // La pile, détruite avec les enfants, se vide en annonçant ses textes : la fenêtre,
    // déjà à moitié détruite, ne doit plus les recevoir.
    disconnect(pile_annulation, nullptr, this, nullptr);
}

void AnalyseurMarquageApp::init_ui() {
    splitter_principal = new QSplitter(Qt::Horizontal, this);
    splitter_principal->setChildrenCollapsible(false);
    splitter_principal->addWidget(_creer_panneau_reglages());
    splitter_principal->addWidget(_creer_panneau_central());
    splitter_principal->addWidget(_creer_panneau_droit());
    splitter_principal->setStretchFactor(0, 0);
    splitter_principal->setStretchFactor(1, 1);
    splitter_principal->setStretchFactor(2, 0);
    splitter_principal->setSizes({370, 780, 330});
    setCentralWidget(splitter_principal);

    creer_barre_outils();
    boutons_modes = {{"NAVIGATION", act_naviguer}, {"CENTRE", act_centre}, {"GOMME", act_gomme}};
    changer_mode(QStringLiteral("NAVIGATION"));
}

// ---------------------------------------------------------------- panneau des réglages

SliderControle* AnalyseurMarquageApp::creer_slider_controle(const QString& cle, const QString& texte, int mini,
                                                            int maxi, int defaut) {
    auto* controle = new SliderControle(texte, mini, maxi, defaut);
    controles.insert(cle, controle);
    connect(controle, &SliderControle::valueChanged, this, [this] { declencher_analyse_differee(); });
    return controle;
}

QWidget* AnalyseurMarquageApp::_contenu_section(const std::vector<QWidget*>& liste) {
    auto* contenu = new QWidget;
    auto* disposition = new QVBoxLayout(contenu);
    disposition->setContentsMargins(14, 12, 14, 8);
    for (QWidget* controle : liste) disposition->addWidget(controle);
    return contenu;
}

QWidget* AnalyseurMarquageApp::_creer_panneau_reglages() {
    const ParamsUI d = PARAMS_DEFAUT;
    check_egalisation = new QCheckBox(QStringLiteral("\u00c9galisation d'histogramme (auto-contraste)"));
    check_ext_active = new QCheckBox(QStringLiteral("Analyser les extr\u00e9mit\u00e9s (rose)"));
    for (QCheckBox* c : {check_egalisation, check_ext_active})
        connect(c, &QCheckBox::stateChanged, this, [this] { declencher_analyse_differee(); });

    QWidget* base = _contenu_section({check_egalisation,
                                      creer_slider_controle("luminosite", "Luminosit\u00e9", -100, 100, d.luminosite),
                                      creer_slider_controle("contraste", "Contraste (100 = normal)", 10, 300, d.contraste)});
    QWidget* essentiel = _contenu_section(
        {creer_slider_controle("tulipe", "Sensibilit\u00e9 tissu (fond bleu)", 1, 255, d.tulipe),
         creer_slider_controle("fils", "Sensibilit\u00e9 marquage (fils verts)", 1, 255, d.fils)});
    QWidget* nettoyage = _contenu_section(
        {creer_slider_controle("flou", "Anti-bruit initial (flou)", 1, 31, d.flou),
         creer_slider_controle("lissage", "Boucher les trous du tissu", 1, 150, d.lissage),
         creer_slider_controle("retract", "Ignorer les bords du tissu", 0, 150, d.retract),
         creer_slider_controle("tophat", "Effacer les gros amas verts", 0, 100, d.tophat),
         creer_slider_controle("nettoyage", "Effacer les micro-poussi\u00e8res", 1, 21, d.nettoyage)});
    QWidget* extremites = _contenu_section(
        {check_ext_active,
         creer_slider_controle("ext_dist_min", "Distance minimum depuis le centre", 0, 1000, d.ext_dist_min),
         creer_slider_controle("ext_connexion", "Ignorer micro-cassures des fils", 1, 21, d.ext_connexion)});

    auto* contenu = new QWidget;
    contenu->setObjectName("PanneauLateral");
    auto* disposition = new QVBoxLayout(contenu);
    disposition->setContentsMargins(12, 12, 12, 12);
    disposition->setSpacing(10);
    sections = {new SectionRepliable("Image", base, true), new SectionRepliable("D\u00e9tection", essentiel, true),
                new SectionRepliable("Nettoyage", nettoyage, false),
                new SectionRepliable("Extr\u00e9mit\u00e9s", extremites, false)};
    for (SectionRepliable* section : sections) disposition->addWidget(section);
    disposition->addStretch();

    panneau_gauche_scroll = new QScrollArea;
    panneau_gauche_scroll->setWidgetResizable(true);
    panneau_gauche_scroll->setMinimumWidth(330);
    panneau_gauche_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panneau_gauche_scroll->setWidget(contenu);
    return panneau_gauche_scroll;
}

ParamsUI AnalyseurMarquageApp::lire_parametres() const {
    ParamsUI p;
    p.luminosite = controles["luminosite"]->value();
    p.contraste = controles["contraste"]->value();
    p.flou = controles["flou"]->value();
    p.tulipe = controles["tulipe"]->value();
    p.lissage = controles["lissage"]->value();
    p.retract = controles["retract"]->value();
    p.fils = controles["fils"]->value();
    p.tophat = controles["tophat"]->value();
    p.nettoyage = controles["nettoyage"]->value();
    p.ext_dist_min = controles["ext_dist_min"]->value();
    p.ext_connexion = controles["ext_connexion"]->value();
    p.egalisation = check_egalisation->isChecked();
    p.ext_active = check_ext_active->isChecked();
    return p;
}

void AnalyseurMarquageApp::appliquer_parametres(const ParamsUI& p, bool update_profil, bool silencieux) {
    std::vector<std::unique_ptr<QSignalBlocker>> bloqueurs;
    if (silencieux) {
        for (SliderControle* c : std::as_const(controles)) {
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c));
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c->slider));
            bloqueurs.push_back(std::make_unique<QSignalBlocker>(c->spin_valeur));
        }
        bloqueurs.push_back(std::make_unique<QSignalBlocker>(check_egalisation));
        bloqueurs.push_back(std::make_unique<QSignalBlocker>(check_ext_active));
    }
    const std::pair<const char*, int> valeurs[] = {
        {"luminosite", p.luminosite}, {"contraste", p.contraste}, {"flou", p.flou},
        {"tulipe", p.tulipe},         {"lissage", p.lissage},     {"retract", p.retract},
        {"fils", p.fils},             {"tophat", p.tophat},       {"nettoyage", p.nettoyage},
        {"ext_dist_min", p.ext_dist_min}, {"ext_connexion", p.ext_connexion}};
    for (const auto& [cle, valeur] : valeurs) controles[cle]->setValue(valeur, update_profil);
    check_egalisation->setChecked(p.egalisation);
    check_ext_active->setChecked(p.ext_active);
}

// ---------------------------------------------------------------- colonne centrale

QWidget* AnalyseurMarquageApp::_creer_panneau_central() {
    panneau_central_container = new QWidget;
    auto* disposition = new QVBoxLayout(panneau_central_container);
    disposition->setContentsMargins(0, 0, 0, 0);
    disposition->setSpacing(0);
    splitter_comparaison = new QSplitter(Qt::Horizontal);
    splitter_comparaison->setChildrenCollapsible(false);
    visionneur_avant = new VisionneurInteractif;
    visionneur_avant->setObjectName("VisionneurAvant");
    visionneur_avant->definir_pastille(QStringLiteral("Avant"));
    visionneur_avant->hide();
    visionneur = new VisionneurInteractif;
    visionneur->definir_pastille(QStringLiteral("Apr\u00e8s"));
    splitter_comparaison->addWidget(visionneur_avant);
    splitter_comparaison->addWidget(visionneur);
    disposition->addWidget(splitter_comparaison);
    synchro = new SynchroVisionneuses(visionneur_avant, visionneur);
    synchro->setParent(this);
    synchro->activer(false);
    _creer_overlay_calcul();
    visionneur->installEventFilter(this);

    for (VisionneurInteractif* v : {visionneur, visionneur_avant}) {
        connect(v, &VisionneurInteractif::souris_deplacee, this, &AnalyseurMarquageApp::afficher_coordonnees);
        connect(v, &VisionneurInteractif::souris_quittee, this, [this] { label_coordonnees->clear(); });
    }
    connect(visionneur, &VisionneurInteractif::zoom_modifie, this, &AnalyseurMarquageApp::_maj_label_zoom);
    return panneau_central_container;
}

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
    texte_calcul = new QLabel(QStringLiteral("Calcul en cours\u2026"), boite);
    texte_calcul->setObjectName("TexteCalcul");
    texte_calcul->setAlignment(Qt::AlignCenter);
    disposition->addWidget(texte_calcul);
    barre_calcul = new QProgressBar(boite);
    barre_calcul->setRange(0, 1000);
    barre_calcul->setTextVisible(false);
    disposition->addWidget(barre_calcul);
    detail_calcul = new QLabel(boite);
    detail_calcul->setObjectName("DetailCalcul");
    detail_calcul->setAlignment(Qt::AlignCenter);
    disposition->addWidget(detail_calcul);
    btn_annuler_calcul = new QPushButton(QStringLiteral("Annuler"), boite);
    btn_annuler_calcul->setToolTip(QStringLiteral("Interrompre l'analyse (\u00c9chap)"));
    connect(btn_annuler_calcul, &QPushButton::clicked, this, &AnalyseurMarquageApp::annuler_analyse);
    disposition->addWidget(btn_annuler_calcul, 0, Qt::AlignHCenter);
    animation_calcul_ = new QPropertyAnimation(barre_calcul, "value", this);
    animation_calcul_->setDuration(220);
}

// ---------------------------------------------------------------- colonne de droite

std::pair<QFrame*, QLabel*> AnalyseurMarquageApp::creer_carte(const QString& titre, const QString& valeur_init,
                                                             const QString& role, bool gros) {
    auto* carte = new QFrame;
    carte->setObjectName("Carte");
    auto* disposition = new QVBoxLayout(carte);
    disposition->setContentsMargins(14, 10, 14, 10);
    disposition->setSpacing(2);
    auto* label_titre = new QLabel(titre, carte);
    label_titre->setObjectName("CarteTitre");
    label_titre->setAlignment(Qt::AlignCenter);
    auto* valeur = new QLabel(valeur_init, carte);
    valeur->setObjectName("CarteValeur");
    valeur->setAlignment(Qt::AlignCenter);
    valeur->setProperty("role", role);
    valeur->setProperty("gros", gros);
    disposition->addWidget(label_titre);
    disposition->addWidget(valeur);
    return {carte, valeur};
}

QWidget* AnalyseurMarquageApp::_creer_panneau_droit() {
    auto* tableau = new QWidget;
    auto* disposition = new QVBoxLayout(tableau);
    disposition->setContentsMargins(12, 12, 12, 0);
    disposition->setSpacing(8);
    auto* titre = new QLabel(QStringLiteral("TABLEAU DE BORD"), tableau);
    titre->setObjectName("TitreTableau");
    disposition->addWidget(titre);
    const auto ajouter = [&](QLabel*& cible, const char* texte, const char* initiale, const char* role, bool gros) {
        auto [carte, valeur] = creer_carte(QString::fromUtf8(texte), QString::fromUtf8(initiale), role, gros);
        cible = valeur;
        disposition->addWidget(carte);
    };
    ajouter(carte_pct, "Marquage global", "0 %", "succes", true);
    ajouter(carte_aire_tissu, "Aire totale tissu", "0 px\u00b2", "normal", false);
    ajouter(carte_aire_fils, "Aire fils d\u00e9tect\u00e9s", "0 px\u00b2", "normal", false);
    ajouter(carte_petales, "P\u00e9tales d\u00e9tect\u00e9s", "0", "avert", false);
    ajouter(carte_ext_nb, "Extr\u00e9mit\u00e9s (bouts)", "Inactif", "ext", false);
    ajouter(carte_ext_long, "Croissance moy.", "Inactif", "ext", false);
    disposition->addStretch();

    panneau_inspecteur = new InspecteurCouches;
    fenetre_flottante = new FenetreFlottante(this);
    connect(panneau_inspecteur, &InspecteurCouches::demande_detachement, this,
            &AnalyseurMarquageApp::detacher_inspecteur);
    connect(panneau_inspecteur, &InspecteurCouches::demande_attachement, this,
            &AnalyseurMarquageApp::attacher_inspecteur);
    connect(fenetre_flottante, &FenetreFlottante::fermee, this, &AnalyseurMarquageApp::attacher_inspecteur);

    splitter_droite = new QSplitter(Qt::Vertical);
    splitter_droite->setMinimumWidth(300);
    splitter_droite->setChildrenCollapsible(false);
    splitter_droite->addWidget(tableau);
    splitter_droite->addWidget(panneau_inspecteur);
    splitter_droite->setSizes({600, 400});
    return splitter_droite;
}

// ---------------------------------------------------------------- barre d'état

void AnalyseurMarquageApp::creer_barre_statut() {
    QStatusBar* barre = statusBar();
    barre->setSizeGripEnabled(true);

    zone_progression = new QWidget;
    auto* disposition = new QHBoxLayout(zone_progression);
    disposition->setContentsMargins(0, 0, 0, 0);
    disposition->setSpacing(6);
    label_etape = new QLabel;
    label_etape->setObjectName("EtapeAnalyse");
    barre_statut_progression = new QProgressBar;
    barre_statut_progression->setRange(0, 1000);
    barre_statut_progression->setFixedWidth(150);
    barre_statut_progression->setTextVisible(false);
    btn_annuler_statut = new QToolButton;
    btn_annuler_statut->setObjectName("BoutonZoom");
    btn_annuler_statut->setToolTip(QStringLiteral("Annuler l'op\u00e9ration en cours (\u00c9chap)"));
    btn_annuler_statut->setAccessibleName(QStringLiteral("Annuler l'op\u00e9ration en cours"));
    connect(btn_annuler_statut, &QToolButton::clicked, this, &AnalyseurMarquageApp::annuler_operation_en_cours);
    disposition->addWidget(label_etape);
    disposition->addWidget(barre_statut_progression);
    disposition->addWidget(btn_annuler_statut);
    zone_progression->hide();
    barre->addPermanentWidget(zone_progression);

    label_coordonnees = new QLabel;
    label_coordonnees->setObjectName("Coordonnees");
    label_coordonnees->setMinimumWidth(260);
    label_coordonnees->setAccessibleName(QStringLiteral("Position du curseur dans l'image"));
    barre->addPermanentWidget(label_coordonnees);

    QToolButton* moins = _bouton_outil(act_zoom_moins, false);
    moins->setObjectName("BoutonZoom");
    barre->addPermanentWidget(moins);
    label_zoom = new QLabel(QStringLiteral("\u2014"));
    label_zoom->setObjectName("ZoomValeur");
    label_zoom->setMinimumWidth(64);
    label_zoom->setAlignment(Qt::AlignCenter);
    label_zoom->setAccessibleName(QStringLiteral("Niveau de zoom"));
    barre->addPermanentWidget(label_zoom);
    for (QAction* action : {act_zoom_plus, act_ajuster}) {
        QToolButton* bouton = _bouton_outil(action, false);
        bouton->setObjectName("BoutonZoom");
        barre->addPermanentWidget(bouton);
    }
    auto* un_pour_un = new QToolButton;
    un_pour_un->setText(QStringLiteral("1:1"));
    un_pour_un->setObjectName("BoutonZoom");
    un_pour_un->setToolTip(QStringLiteral("Taille r\u00e9elle (Ctrl+1)"));
    un_pour_un->setAccessibleName(QStringLiteral("Zoom 100 %"));
    connect(un_pour_un, &QToolButton::clicked, this, &AnalyseurMarquageApp::zoom_100);
    barre->addPermanentWidget(un_pour_un);

    barre->showMessage(QStringLiteral("Pr\u00eat \u2014 ouvrez une image ou un projet pour commencer."));
}

void AnalyseurMarquageApp::notifier(const QString& texte, const QString& niveau) {
    toasts->afficher(texte, niveau);
    statusBar()->showMessage(texte, DUREE_MESSAGE_STATUT_MS);
}

// ---------------------------------------------------------------- événements

void AnalyseurMarquageApp::resizeEvent(QResizeEvent* evenement) {
    overlay_calcul->setGeometry(visionneur->rect());
    QMainWindow::resizeEvent(evenement);
}

bool AnalyseurMarquageApp::eventFilter(QObject* objet, QEvent* evenement) {
    if (objet == visionneur && evenement->type() == QEvent::Resize) overlay_calcul->setGeometry(visionneur->rect());
    return QMainWindow::eventFilter(objet, evenement);
}

}  // namespace dalvexor
