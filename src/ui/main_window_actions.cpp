// Actions de la fenêtre principale (texte, raccourci, icône, bulles), menus, barre
// d'outils et registre des icônes redessinées dans le thème courant.
#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>

#include <algorithm>

#include "ui/accordeon.h"
#include "ui/fichiers_assets.h"
#include "ui/icones.h"
#include "ui/maj.h"
#include "ui/styles.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

// Icon sizes passed to icone(). This one goes into the registry entries; the two smaller ones are
// used directly by rafraichir_icones for the cancel buttons, which are not in the registry.
constexpr int TAILLE_ICONE_ACTION = 20;
constexpr int TAILLE_ICONE_ANNULER_CALCUL = 16;
constexpr int TAILLE_ICONE_ANNULER_STATUT = 14;
// Starting value of the eraser slider and of its label. It has to stay within the slider's range
// (5 to 150): outside it, QSlider would clamp the value while the label would still show this
// number.
constexpr int TAILLE_GOMME_DEFAUT = 40;
// Sizes offered once the slider is folded into the overflow menu. Each one must lie in the
// slider's range, since the choice is applied with setValue: an entry of 200 would set 150 and
// would not be ticked at the next opening.
constexpr int TAILLES_GOMME_MENU[] = {10, 20, 40, 80, 150};

}  // namespace

// Creates an action owned by the window and skips the step of each argument left empty. The icon
// is not drawn here: the action is only entered in the registry, and rafraichir_icones gives it an
// image in the colours of the theme.
QAction* AnalyseurMarquageApp::_action(const QString& texte, const std::function<void()>& operation,
                                       const QString& raccourci, const QString& icone, const QString& info,
                                       bool cochable) {
    auto* action = new QAction(texte, this);
    // The window being the parent is not enough for the shortcut to respond: Qt listens to it once
    // the action has been added to a widget, here a menu, a toolbar button or the window itself.
    if (!raccourci.isEmpty()) action->setShortcut(QKeySequence(raccourci));
    if (!icone.isEmpty()) _registre_icones.push_back({action, icone, TAILLE_ICONE_ACTION});
    if (!info.isEmpty()) {
        // The shortcut is shown in the tooltip only, for example « Ouvrir un projet (Ctrl+O) »;
        // the status bar gets the bare sentence.
        action->setToolTip(raccourci.isEmpty() ? info : QStringLiteral("%1 (%2)").arg(info, raccourci));
        action->setStatusTip(info);
    }
    action->setCheckable(cochable);
    // The checked state carried by triggered is dropped here. An action that needs it passes a
    // null operation and makes its own connection. triggered answers a user's activation and not
    // setChecked, so code can move a tick without running the operation.
    if (operation) connect(action, &QAction::triggered, this, [operation] { operation(); });
    return action;
}

// Has to run before creer_menus and creer_barre_outils, which place these pointers without testing
// them. maj must already exist too, since its current preference is read further down.
void AnalyseurMarquageApp::creer_actions() {
    act_ouvrir_image = _action("Image", [this] { choisir_image(); }, "Ctrl+Shift+O", "image",
                               "Ouvrir une image (nouveau projet)");
    act_ouvrir_projet = _action("Ouvrir", [this] { ouvrir_projet(); }, "Ctrl+O", "dossier", "Ouvrir un projet");
    act_enregistrer = _action("Enregistrer", [this] { enregistrer_projet(); }, "Ctrl+S", "enregistrer",
                              "Enregistrer le projet");
    action_annuler = _action("Annuler", [this] { annuler(); }, "Ctrl+Z", "annuler",
                             "Annuler la dernière modification");
    action_retablir = _action("Rétablir", [this] { retablir(); }, {}, "retablir",
                              "Rétablir la modification annulée");
    // _action takes a single shortcut text, so redo goes through it without one and receives its
    // two sequences here. Its tooltip therefore mentions no shortcut.
    action_retablir->setShortcuts({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")});

    // The three mode texts are the ones changer_mode compares and looks up in boutons_modes. A
    // different spelling here would give a mode without its own cursor, slider state or tick.
    act_naviguer = _action("Naviguer", [this] { changer_mode("NAVIGATION"); }, {}, "naviguer",
                           "Déplacer l'image et zoomer", true);
    act_centre = _action("Centre", [this] { changer_mode("CENTRE"); }, {}, "centre",
                         "Cliquer pour placer le centre à la main", true);
    act_gomme = _action("Gomme", [this] { changer_mode("GOMME"); }, {}, "gomme", "Exclure des zones de l'analyse",
                        true);
    // In an exclusive group, ticking one mode unticks the previous one, and clicking the active
    // mode does not untick it. changer_mode relies on this: it ticks the new action and leaves the
    // others alone.
    groupe_modes = new QActionGroup(this);
    groupe_modes->setExclusive(true);
    for (QAction* a : {act_naviguer, act_centre, act_gomme}) groupe_modes->addAction(a);
    // Moves the tick only. setChecked does not emit triggered, so changer_mode is not called from
    // here and the viewer keeps whatever mode it already has.
    act_naviguer->setChecked(true);

    // Icônes sans flèche tournante : rien ne les confond avec « Annuler » et « Rétablir ».
    // Les textes, lus dans le menu « Édition », disent ce que font les deux boutons.
    act_centre_auto = _action("Revenir au centre calculé", [this] { reset_centre(); }, {}, "centre-auto",
                              "Revenir au centre calculé automatiquement");
    act_reparer_gomme = _action("Effacer les coups de gomme…", [this] { reset_gomme(); }, {},
                                "gomme-effacer", "Effacer tous les coups de gomme");
    // « Comparer » et « Réglages » reçoivent l'état coché.
    act_comparer = _action("Comparer", nullptr, "F2", "comparer", "Afficher avant / après côte à côte", true);
    connect(act_comparer, &QAction::triggered, this, [this](bool actif) { basculer_comparaison(actif); });
    act_panneau = _action("Réglages", nullptr, "Ctrl+B", "panneau", "Afficher ou masquer le panneau de réglages",
                          true);
    // Starts ticked without calling basculer_panneau_reglages: setChecked emits toggled, and the
    // connection below listens to triggered.
    act_panneau->setChecked(true);
    connect(act_panneau, &QAction::triggered, this, [this](bool visible) { basculer_panneau_reglages(visible); });
    act_ajuster = _action("Ajuster à la fenêtre", [this] { zoom_ajuster(); }, "Ctrl+0", "ajuster", "Ajuster l'image");
    act_zoom_100 = _action("Taille réelle (100 %)", [this] { zoom_100(); }, "Ctrl+1", {}, "Zoom 100 %");
    act_zoom_plus = _action("Zoom avant", [this] { zoom_avant(); }, "Ctrl++", "zoom-plus", "Zoom avant");
    act_zoom_moins = _action("Zoom arrière", [this] { zoom_arriere(); }, "Ctrl+-", "zoom-moins", "Zoom arrière");
    // The name « lune » is a key as much as a picture: rafraichir_icones recognises it and draws «
    // soleil » in its place under the dark theme.
    act_theme = _action("Basculer clair / sombre", [this] { basculer_theme(); }, "Ctrl+T", "lune",
                        "Basculer thème clair / sombre");
    // Son bouton peut passer dans le débordement de la barre d'outils : portée par la
    // fenêtre, Ctrl+T répond toujours.
    addAction(act_theme);

    act_enregistrer_sous =
        _action("Enregistrer le projet sous…", [this] { enregistrer_projet_sous(); }, "Ctrl+Shift+S");
    act_charger_profil = _action("Charger un profil…", [this] { charger_profil(); });
    act_sauvegarder_profil = _action("Sauvegarder le profil…", [this] { sauvegarder_profil(); });
    act_quitter = _action("Quitter", [this] { close(); }, "Ctrl+Q", "fermer");
    act_export_excel = _action("Exporter les résultats (Excel)", [this] { exporter_excel(); }, "Ctrl+E", "tableur");
    act_rapport_pdf = _action("Rapport PDF…", [this] { exporter_rapport_pdf(); }, "Ctrl+P", "document");
    act_export_image = _action("Exporter l'image affichée", [this] { exporter_image(); }, "Ctrl+I", "image");
    act_echelle = _action("Définir l'échelle…", [this] { ouvrir_dialogue_echelle(); }, {}, "ajuster");
    act_lot = _action("Analyser un dossier d'images…", [this] { analyser_dossier(); }, "Ctrl+Shift+B", "lot",
                      "Analyser plusieurs images");
    act_confidentialite = _action("Confidentialité…", [this] { ouvrir_confidentialite(); }, {}, "reglages");
    act_verifier_maj = _action("Vérifier les mises à jour…", [this] { maj->verifier_manuellement(); });
    // Built by hand because it is wired to toggled and not to triggered, so a change of state made
    // by code reaches the update manager as well.
    action_maj_auto = new QAction(QStringLiteral("Rechercher les mises à jour au démarrage"), this);
    action_maj_auto->setCheckable(true);
    // The stored preference is loaded before the connection is made; in the other order, a ticked
    // box would send back to the manager the value just read from it.
    action_maj_auto->setChecked(maj->verification_auto());
    connect(action_maj_auto, &QAction::toggled, maj, &GestionnaireMiseAJour::definir_verification_auto);
    act_visite = _action("Visite guidée…", [this] { afficher_accueil(true); }, {}, "aide");
    act_diagnostic = _action("Exporter les journaux de diagnostic…", [this] { exporter_diagnostic(); });
    act_a_propos = _action("À propos de Dalvexor", [this] { a_propos(); }, {}, "info");
    act_reinitialiser_reglages = _action("Réinitialiser les réglages", [this] { reinitialiser_reglages(); },
                                         {}, {}, "Remettre les treize réglages d'analyse à leur valeur par défaut");

    // Gives each action created above an object name equal to its member name, by which
    // QObject::findChild can reach it. An action added to this method needs its own line here,
    // otherwise it stays unnamed.
    const std::pair<QAction*, const char*> noms[] = {
        {act_ouvrir_image, "act_ouvrir_image"},
        {act_ouvrir_projet, "act_ouvrir_projet"},
        {act_enregistrer, "act_enregistrer"},
        {action_annuler, "action_annuler"},
        {action_retablir, "action_retablir"},
        {act_naviguer, "act_naviguer"},
        {act_centre, "act_centre"},
        {act_gomme, "act_gomme"},
        {act_centre_auto, "act_centre_auto"},
        {act_reparer_gomme, "act_reparer_gomme"},
        {act_comparer, "act_comparer"},
        {act_panneau, "act_panneau"},
        {act_ajuster, "act_ajuster"},
        {act_zoom_100, "act_zoom_100"},
        {act_zoom_plus, "act_zoom_plus"},
        {act_zoom_moins, "act_zoom_moins"},
        {act_theme, "act_theme"},
        {act_enregistrer_sous, "act_enregistrer_sous"},
        {act_charger_profil, "act_charger_profil"},
        {act_sauvegarder_profil, "act_sauvegarder_profil"},
        {act_quitter, "act_quitter"},
        {act_export_excel, "act_export_excel"},
        {act_rapport_pdf, "act_rapport_pdf"},
        {act_export_image, "act_export_image"},
        {act_echelle, "act_echelle"},
        {act_lot, "act_lot"},
        {act_confidentialite, "act_confidentialite"},
        {act_verifier_maj, "act_verifier_maj"},
        {action_maj_auto, "action_maj_auto"},
        {act_visite, "act_visite"},
        {act_diagnostic, "act_diagnostic"},
        {act_a_propos, "act_a_propos"},
        {act_reinitialiser_reglages, "act_reinitialiser_reglages"},
    };
    for (const auto& [action, nom] : noms) action->setObjectName(QLatin1String(nom));
}

// Needs the actions, document_ and reglages to be ready. combo_vue_principale, on the other hand,
// is read only when a menu opens, so the toolbar may be built afterwards; menu_vues, created here,
// is in turn borrowed by the toolbar's overflow menu.
void AnalyseurMarquageApp::creer_menus() {
    QMenuBar* barre = menuBar();
    QMenu* fichier = barre->addMenu(QStringLiteral("&Fichier"));
    fichier->addAction(act_ouvrir_image);
    fichier->addAction(act_ouvrir_projet);
    menu_recents = fichier->addMenu(QStringLiteral("Fichiers récents"));
    menu_recents->setObjectName("menu_recents");
    // The list is rebuilt at each opening, so it follows the files opened meanwhile; the direct
    // call below fills it a first time without waiting for that.
    connect(menu_recents, &QMenu::aboutToShow, this, &AnalyseurMarquageApp::reconstruire_menu_recents);
    reconstruire_menu_recents();
    fichier->addSeparator();
    fichier->addAction(act_enregistrer);
    fichier->addAction(act_enregistrer_sous);
    fichier->addSeparator();
    QMenu* profils = fichier->addMenu(QStringLiteral("Profils simples"));
    profils->addAction(act_charger_profil);
    profils->addAction(act_sauvegarder_profil);
    fichier->addSeparator();
    fichier->addAction(act_quitter);

    QMenu* edition = barre->addMenu(QStringLiteral("&Édition"));
    edition->addAction(action_annuler);
    edition->addAction(action_retablir);
    edition->addSeparator();
    edition->addAction(act_reparer_gomme);
    edition->addAction(act_centre_auto);
    edition->addSeparator();
    edition->addAction(act_reinitialiser_reglages);
    // The undo stack belongs to the document and announces its changes itself. The window only
    // listens, so the menu labels and the title follow whatever pushed, undid or redid a command.
    connect(&document_->pile(), &QUndoStack::undoTextChanged, this, &AnalyseurMarquageApp::_rafraichir_texte_annuler);
    connect(&document_->pile(), &QUndoStack::redoTextChanged, this, &AnalyseurMarquageApp::_rafraichir_texte_retablir);
    connect(&document_->pile(), &QUndoStack::cleanChanged, this, [this] { rafraichir_titre_fenetre(); });

    QMenu* exporter = barre->addMenu(QStringLiteral("E&xporter"));
    exporter->addAction(act_export_excel);
    exporter->addAction(act_rapport_pdf);
    exporter->addAction(act_export_image);
    exporter->addSeparator();
    menu_export_vue = exporter->addMenu(QStringLiteral("Exporter une vue spécifique"));
    menu_export_vue->setObjectName("menu_export_vue");
    // The submenu has no entry yet at this point, so it starts greyed.
    menu_export_vue->setEnabled(false);

    QMenu* outils = barre->addMenu(QStringLiteral("&Outils"));
    // These are the same QAction objects as on the toolbar, not copies: tick, enabled state and
    // icon stay identical in both places without any synchronisation.
    for (QAction* a : {act_naviguer, act_centre, act_gomme}) outils->addAction(a);
    outils->addSeparator();
    outils->addAction(act_echelle);
    outils->addAction(act_lot);
    outils->addAction(act_confidentialite);

    QMenu* affichage = barre->addMenu(QStringLiteral("&Affichage"));
    menu_vues = affichage->addMenu(QStringLiteral("Vue affichée"));
    menu_vues->setObjectName("menu_vues");
    // Filled at each opening from the toolbar's combo box, which remains the only list of views to
    // maintain.
    connect(menu_vues, &QMenu::aboutToShow, this, &AnalyseurMarquageApp::_remplir_menu_vues);
    // Grisé comme la liste de la barre : sans résultat, aucune vue à choisir.
    connect(affichage, &QMenu::aboutToShow, this, [this] {
        // Decided when the parent menu opens. The submenu's own aboutToShow could not do it: once
        // greyed, the submenu can no longer be opened, so it would never be enabled again.
        menu_vues->setEnabled(combo_vue_principale->isEnabled() && combo_vue_principale->count() > 0);
    });
    affichage->addAction(act_comparer);
    affichage->addAction(act_panneau);
    affichage->addSeparator();
    for (QAction* a : {act_ajuster, act_zoom_100, act_zoom_plus, act_zoom_moins}) affichage->addAction(a);
    affichage->addSeparator();
    QMenu* theme = affichage->addMenu(QStringLiteral("Thème"));
    auto* groupe_theme = new QActionGroup(this);
    groupe_theme->setExclusive(true);
    // Read before the loop, since each entry compares its key with it to know whether it starts
    // ticked. A preference matching none of the keys leaves the group without a tick.
    preference_theme = lire_preference(*reglages);
    for (const auto& [cle, libelle] : MODES_THEME) {
        auto* action = new QAction(QString::fromUtf8(libelle), this);
        action->setObjectName(QStringLiteral("action_theme_") + QLatin1String(cle));
        action->setCheckable(true);
        action->setChecked(preference_theme == QLatin1String(cle));
        groupe_theme->addAction(action);
        theme->addAction(action);
        // A QString of its own, captured by value below: the lambda runs long after this turn of
        // the loop has ended.
        const QString preference = QString::fromLatin1(cle);
        actions_theme.insert(preference, action);
        // Listens to triggered, so code that moves the tick through actions_theme does not start
        // another theme change.
        connect(action, &QAction::triggered, this, [this, preference] { changer_theme(preference); });
    }
    theme->addSeparator();
    // A plain switch between light and dark, kept out of the exclusive group because it has no
    // state of its own to tick.
    theme->addAction(act_theme);

    // « A&ide » : Alt+A ouvre « Affichage », Alt+I l'aide.
    QMenu* aide = barre->addMenu(QStringLiteral("A&ide"));
    aide->addAction(act_verifier_maj);
    aide->addAction(action_maj_auto);
    aide->addSeparator();
    aide->addAction(act_visite);
    aide->addAction(act_diagnostic);
    aide->addSeparator();
    aide->addAction(act_a_propos);
}

// The default action supplies the button's text, icon, tooltip, tick and enabled state, and later
// changes follow. This is why the registry can hold the actions and not their buttons. The button
// is created without a parent; QToolBar::addWidget takes ownership of it.
QToolButton* AnalyseurMarquageApp::_bouton_outil(QAction* action, bool texte_visible) {
    auto* bouton = new QToolButton;
    bouton->setDefaultAction(action);
    bouton->setAutoRaise(true);
    bouton->setToolButtonStyle(texte_visible ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    return bouton;
}

// Builds the bar from left to right and records each foldable group in elements_barre_. The order
// of the calls matters twice: _adapter_barre_outils folds from the last recorded element back to
// the first, and the overflow menu lists the hidden ones in bar order. creer_actions, creer_menus
// and the creation of visionneur must come first.
void AnalyseurMarquageApp::creer_barre_outils() {
    toolbar = new QToolBar(QStringLiteral("Barre d'outils"), this);
    toolbar->setObjectName("BarreOutils");
    // The bar stays docked where addToolBar puts it, so _adapter_barre_outils can take the
    // window's width as the room available.
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(toolbar);

    auto* logo = new QLabel;
    logo->setContentsMargins(4, 0, 8, 0);
    const QPixmap image = charger_logo(28);
    // If the logo cannot be loaded the label simply stays empty and the bar is built all the same.
    if (!image.isNull()) logo->setPixmap(image);
    toolbar->addWidget(logo);

    // Chaque élément : ses porteurs dans la barre, et ses entrées au menu de débordement.
    const auto boutons = [this](std::initializer_list<QAction*> actions, bool texte_visible, bool separateur) {
        ElementBarre element;
        for (QAction* a : actions) {
            QToolButton* bouton = _bouton_outil(a, texte_visible);
            // Inserted at the front, so the list ends up from right to left. When room runs out, «
            // Comparer » loses its text first, then « Gomme », « Centre », « Naviguer », and «
            // Image » last.
            if (texte_visible) boutons_texte_barre_.insert(boutons_texte_barre_.begin(), bouton);
            // addWidget returns the action that carries the button in the bar, distinct from the
            // command itself. In a QToolBar, visibility has to go through this carrier; hiding it
            // leaves the command present in the menus and its shortcut working.
            element.porteurs.push_back(toolbar->addWidget(bouton));
        }
        // The separator belongs to the group and folds with it, so no stray line remains in the
        // bar.
        if (separateur) element.porteurs.push_back(toolbar->addSeparator());
        // A copy is needed: the array behind an initializer_list disappears after the call,
        // whereas au_menu is run each time the overflow menu opens.
        const std::vector<QAction*> liste(actions);
        element.au_menu = [liste](QMenu* menu) {
            for (QAction* a : liste) menu->addAction(a);
        };
        elements_barre_.push_back(std::move(element));
    };
    // First flag: text beside the icon, which may be removed to save room. Second flag: a
    // separator after the group.
    boutons({act_ouvrir_image, act_ouvrir_projet, act_enregistrer}, true, true);
    // Icon only, hence absent from boutons_texte_barre_: these buttons have no text to lose and go
    // straight from shown to folded.
    boutons({action_annuler, action_retablir}, false, true);
    boutons({act_naviguer, act_centre, act_gomme}, true, false);

    slider_gomme = new QSlider(Qt::Horizontal);
    slider_gomme->setObjectName("slider_gomme");
    slider_gomme->setRange(5, 150);
    slider_gomme->setValue(TAILLE_GOMME_DEFAUT);
    slider_gomme->setFixedWidth(90);
    slider_gomme->setToolTip(QStringLiteral("Taille de la gomme (pixels)"));
    slider_gomme->setAccessibleName(QStringLiteral("Taille de la gomme"));
    // changer_mode enables it, when the eraser is chosen and an image is open.
    slider_gomme->setEnabled(false);
    label_taille_gomme = new QLabel(QStringLiteral("%1 px").arg(TAILLE_GOMME_DEFAUT));
    label_taille_gomme->setObjectName("label_taille_gomme");
    // Au moins 44 px, et assez pour « 150 px » dans la police du thème : le texte n'est jamais
    // coupé et la barre ne bouge pas quand la valeur change.
    label_taille_gomme->ensurePolished();
    // For example, a text 50 px wide gives max(44, 58) = 58, and one 30 px wide gives max(44, 38)
    // = 44. The reference text matches the upper end of the slider's range; a longer range would
    // need a longer one here.
    label_taille_gomme->setMinimumWidth(
        std::max(44, label_taille_gomme->fontMetrics().horizontalAdvance(QStringLiteral("150 px")) + 8));
    // Connected after the first setValue, so the slot has not run for the default size. That is
    // why the label was given its text directly and the viewer receives the value on the next
    // line.
    connect(slider_gomme, &QSlider::valueChanged, this, &AnalyseurMarquageApp::_rafraichir_taille_gomme);
    visionneur->taille_gomme = slider_gomme->value();
    // Repliée, la taille de la gomme se choisit parmi quelques valeurs.
    menu_taille_gomme = new QMenu(QStringLiteral("Taille de la gomme"), this);
    menu_taille_gomme->setObjectName("menu_taille_gomme");
    auto* groupe_tailles = new QActionGroup(menu_taille_gomme);
    for (const int taille : TAILLES_GOMME_MENU) {
        QAction* a = menu_taille_gomme->addAction(QStringLiteral("%1 px").arg(taille));
        a->setCheckable(true);
        a->setData(taille);
        groupe_tailles->addAction(a);
        // The choice goes through the slider, which remains the single holder of the size: its
        // valueChanged signal then updates the viewer and the label.
        connect(a, &QAction::triggered, this, [this, taille] { slider_gomme->setValue(taille); });
    }
    connect(menu_taille_gomme, &QMenu::aboutToShow, this, [this] {
        // The slider can take values that are not in the list: at 57, no entry is ticked.
        for (QAction* a : menu_taille_gomme->actions()) a->setChecked(a->data().toInt() == slider_gomme->value());
    });
    // Slider and label form one element, so they fold together. A braced list is evaluated from
    // left to right, which puts the slider before its label in the bar.
    elements_barre_.push_back({{toolbar->addWidget(slider_gomme), toolbar->addWidget(label_taille_gomme)},
                               [this](QMenu* menu) {
                                   menu_taille_gomme->setEnabled(slider_gomme->isEnabled());
                                   menu->addMenu(menu_taille_gomme);
                               }});
    boutons({act_reparer_gomme, act_centre_auto}, false, true);

    combo_vue_principale = new QComboBox;
    combo_vue_principale->setObjectName("combo_vue_principale");
    combo_vue_principale->setMinimumWidth(150);
    // Assez large pour le plus long nom de vue : aucun nom n'est tronqué.
    combo_vue_principale->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_vue_principale->setAccessibleName(QStringLiteral("Vue affichée"));
    // The signal also fires when the index is changed by code. The entries of the views menu
    // depend on it: they move the combo box and the view follows.
    connect(combo_vue_principale, &QComboBox::currentIndexChanged, this, [this] { changer_vue_principale(); });
    // La largeur de la liste suit ses noms : la barre se réarrange quand ils changent.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(combo_vue_principale->model(), signal, this, [this] {
            // Queued so that the measurement happens once control is back in the event loop.
            // rowsInserted and rowsRemoved arrive in the middle of the change, before the combo
            // box is sure to have its new width.
            QMetaObject::invokeMethod(this, [this] { _adapter_barre_outils(); }, Qt::QueuedConnection);
        });
    elements_barre_.push_back({{toolbar->addWidget(combo_vue_principale)}, [this](QMenu* menu) {
                                   _remplir_menu_vues();
                                   // Same condition as in the « Affichage » menu. Both places show
                                   // the same menu_vues object, so its state has to be set again
                                   // before either of them displays it.
                                   menu_vues->setEnabled(combo_vue_principale->isEnabled() &&
                                                         combo_vue_principale->count() > 0);
                                   menu->addMenu(menu_vues);
                               }});
    boutons({act_comparer}, true, false);
    // An expanding empty widget pushes what follows to the right edge. It is not recorded in
    // elements_barre_, so folding leaves it in place.
    auto* ressort = new QWidget;
    ressort->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(ressort);
    boutons({act_panneau}, false, false);
    // Recorded last, so the theme button is the first to be folded, followed by the panel button.
    boutons({act_theme}, false, false);

    menu_debordement = new QMenu(this);
    menu_debordement->setObjectName("menu_debordement");
    connect(menu_debordement, &QMenu::aboutToShow, this, &AnalyseurMarquageApp::_remplir_menu_debordement);
    bouton_debordement = new QToolButton;
    bouton_debordement->setObjectName("bouton_debordement");
    bouton_debordement->setAutoRaise(true);
    bouton_debordement->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button has no command of its own, so a click opens the menu at once.
    bouton_debordement->setPopupMode(QToolButton::InstantPopup);
    bouton_debordement->setMenu(menu_debordement);
    bouton_debordement->setToolTip(QStringLiteral("Autres outils"));
    bouton_debordement->setAccessibleName(QStringLiteral("Autres outils"));
    // No action supplies this button's icon, so the button itself is registered; rafraichir_icones
    // handles this second kind of target.
    _registre_icones.push_back({bouton_debordement, QStringLiteral("debordement"), TAILLE_ICONE_ACTION});
    // Set at the very end of the construction. Until then the pointer makes _adapter_barre_outils
    // return at once, which keeps it from measuring a half-built bar. This carrier stays out of
    // elements_barre_, otherwise the overflow button could fold itself away.
    porteur_debordement_ = toolbar->addWidget(bouton_debordement);
    porteur_debordement_->setVisible(false);
}

// Starts again from the complete bar at each call, then removes texts, then whole elements,
// measuring after each step. The result depends on the present width and not on the previous
// layout, so widening the window brings everything back.
void AnalyseurMarquageApp::_adapter_barre_outils() {
    // Does nothing while the bar is not complete. The flag stops a nested call, because showing or
    // hiding carriers can itself provoke layout events that lead back here.
    if (toolbar == nullptr || porteur_debordement_ == nullptr || adaptation_barre_en_cours_) return;
    adaptation_barre_en_cours_ = true;
    // La barre occupe toute la largeur de la fenêtre ; elle n'a de place que celle-là.
    const int largeur = width();
    const auto tient = [&] {
        // The layout keeps its last computed size. Without invalidate, sizeHint could return the
        // width from before the button just changed, and the loops would remove too much or too
        // little.
        toolbar->layout()->invalidate();
        return toolbar->layout()->sizeHint().width() <= largeur;
    };
    for (const ElementBarre& element : elements_barre_)
        for (QAction* porteur : element.porteurs) porteur->setVisible(true);
    for (QToolButton* bouton : boutons_texte_barre_) bouton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    porteur_debordement_->setVisible(false);
    // First stage: texts go one at a time, the rightmost first, and the loop stops as soon as the
    // bar fits.
    for (QToolButton* bouton : boutons_texte_barre_) {
        if (tient()) break;
        bouton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    if (!tient()) {
        // Shown before the folding loop because its own width counts in the measurement. Added
        // afterwards, it could make a bar that had just been made to fit overflow again.
        porteur_debordement_->setVisible(true);
        // Second stage: the test runs before each element, so nothing is folded once the bar fits.
        // If it still does not fit with everything folded, the loop ends with the list.
        for (auto it = elements_barre_.rbegin(); it != elements_barre_.rend() && !tient(); ++it)
            for (QAction* porteur : it->porteurs) porteur->setVisible(false);
    }
    // Must be reached once the flag is raised: a return added in between would freeze the bar in
    // its current layout.
    adaptation_barre_en_cours_ = false;
}

void AnalyseurMarquageApp::_remplir_menu_debordement() {
    // clear() deletes only the actions the menu owns, such as its separators. The commands belong
    // to the window and the submenus own their entries, so both survive and can be added again.
    menu_debordement->clear();
    for (const ElementBarre& element : elements_barre_) {
        // The carriers of an element are shown and hidden together, so the first speaks for all of
        // them. Each element must therefore have at least one.
        if (element.porteurs.front()->isVisible()) continue;
        // A separator goes between two groups, not before the first.
        if (!menu_debordement->isEmpty()) menu_debordement->addSeparator();
        element.au_menu(menu_debordement);
    }
}

void AnalyseurMarquageApp::_remplir_menu_vues() {
    menu_vues->clear();
    // The groups are children of the menu, and clear() leaves them alone; without this line, one
    // more would remain after each filling.
    qDeleteAll(menu_vues->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    auto* groupe = new QActionGroup(menu_vues);
    for (int i = 0; i < combo_vue_principale->count(); ++i) {
        QString texte = combo_vue_principale->itemText(i);
        // In a menu, a single « & » marks the access key and disappears from the text. Doubled, it
        // is displayed: a view named « A & B » is passed as « A && B ».
        QAction* a = menu_vues->addAction(texte.replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setCheckable(true);
        a->setChecked(i == combo_vue_principale->currentIndex());
        groupe->addAction(a);
        // The position is captured by value. It stays right because the menu is filled again
        // before each display; choosing the view already shown changes no index and emits nothing.
        connect(a, &QAction::triggered, this, [this, i] { combo_vue_principale->setCurrentIndex(i); });
    }
}

void AnalyseurMarquageApp::_rafraichir_texte_annuler(const QString& texte) {
    if (action_annuler == nullptr) return;
    // The stack supplies the text of the next command to undo: « gomme » would give « Annuler
    // gomme », and an empty text brings back the bare « Annuler ».
    action_annuler->setText(texte.isEmpty() ? QStringLiteral("Annuler") : QStringLiteral("Annuler %1").arg(texte));
    // L'état permis suit la pile et l'édition en attente, jamais le seul texte.
    if (document_ != nullptr) _rafraichir_actions_historique();
}

void AnalyseurMarquageApp::_rafraichir_texte_retablir(const QString& texte) {
    // May be called before the actions exist. Only the label is handled here.
    if (action_retablir == nullptr) return;
    action_retablir->setText(texte.isEmpty() ? QStringLiteral("Rétablir")
                                             : QStringLiteral("Rétablir %1").arg(texte));
}

// Applies a mode to the viewer, the cursor, the tick and the slider together. Called from code as
// well as from the three actions, it leaves them in agreement in both cases.
void AnalyseurMarquageApp::changer_mode(const QString& mode) {
    visionneur->mode = mode;
    const bool navigation = mode == QStringLiteral("NAVIGATION");
    // With ScrollHandDrag, QGraphicsView uses the left-button drag to scroll the image; the other
    // modes turn that off so that the gesture is free for them.
    visionneur->setDragMode(navigation ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    // Set on the viewport, which is what lies under the mouse, and after setDragMode, which
    // changes that cursor itself when hand dragging starts or stops.
    visionneur->viewport()->setCursor(navigation ? Qt::OpenHandCursor : Qt::CrossCursor);
    // value() returns null for an unknown mode, and then no tick moves. setChecked does not emit
    // triggered, so this does not call changer_mode again.
    if (QAction* action = boutons_modes.value(mode)) action->setChecked(true);
    // Whether an image is open is read at the moment of the call.
    slider_gomme->setEnabled(mode == QStringLiteral("GOMME") && a_une_image());
}

void AnalyseurMarquageApp::rafraichir_icones() {
    const bool sombre = theme_courant() == QStringLiteral("sombre");
    for (const EntreeIcone& entree : _registre_icones) {
        // The registered object may have been destroyed since; its entry is then skipped and stays
        // in the list.
        if (entree.cible.isNull()) continue;
        const QString nom = (entree.nom == QStringLiteral("lune") && sombre) ? QStringLiteral("soleil") : entree.nom;
        const QIcon image = icone(nom, entree.taille);
        // The registry holds general objects, so the type is found here. Action and button both
        // have setIcon, but no common base that declares it.
        if (auto* action = qobject_cast<QAction*>(entree.cible.data())) action->setIcon(image);
        else if (auto* bouton = qobject_cast<QAbstractButton*>(entree.cible.data())) bouton->setIcon(image);
    }
    for (SectionRepliable* section : sections) section->rafraichir_icone();
    // These two buttons are used without a test, so they must exist before the first refresh.
    btn_annuler_calcul->setIcon(icone(QStringLiteral("fermer"), TAILLE_ICONE_ANNULER_CALCUL));
    btn_annuler_statut->setIcon(icone(QStringLiteral("fermer"), TAILLE_ICONE_ANNULER_STATUT));
    // Polices et marges du thème changent la largeur des boutons.
    _adapter_barre_outils();
}

}  // namespace dalvexor
