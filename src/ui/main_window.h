#pragma once
// La fenêtre principale AnalyseurMarquageApp : actions, menus, barre d'outils, les trois
// colonnes (réglages, visionneuses, tableau de bord et inspecteur), la barre d'état, et la
// session d'analyse d'une image (ouverture, passes en arrière-plan, progression,
// annulation, affichage des résultats). Sa mise en œuvre est répartie par sujet :
//   main_window.cpp          construction, disposition, barre d'état, notifications, fermeture ;
//   main_window_actions.cpp  actions, menus, barre d'outils, icônes ;
//   main_window_vue.cpp      zoom, coordonnées, panneau des réglages, inspecteur détachable ;
//   main_window_session.cpp  image et projet ouverts, passes, progression, résultats ;
//   main_window_edition.cpp  gestes de l'édition transmis au document d'analyse ;
//   main_window_projet.cpp   état modifié, titre, projet, profils, fichiers récents, écriture gardée ;
//   main_window_exports.cpp  vues, Excel, rapport PDF, analyse d'un dossier, diagnostic ;
//   main_window_accueil.cpp  thème, choix de confidentialité, visite guidée, « À propos » ;
//   main_window_maj.cpp      gestionnaire des mises à jour relié à la fenêtre ;
//   main_window_fermeture.cpp géométrie retenue, arrêt des workers, fermeture.
// Les passes elles-mêmes (worker courant, relance, workers détachés) vivent dans
// SessionAnalyse, ce que l'utilisateur édite (image, masque, centre, échelle, réglages,
// historique) dans DocumentAnalyse ; la fenêtre ne fait que les relier à l'écran. Fil de
// l'interface.
#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "base/valeur.h"
#include "documents/lot.h"
#include "documents/preferences.h"
#include "documents/rapport.h"
#include "documents/resultats_lot.h"
#include "moteur/analyse.h"
#include "moteur/parametres.h"
#include "moteur/worker.h"
#include "ui/document_analyse.h"
#include "ui/historique.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QSettings;
class QSlider;
class QSplitter;
class QToolBar;
class QToolButton;

namespace dalvexor {

class FenetreFlottante;
struct Projet;
class GestionnaireToasts;
class InspecteurCouches;
class PanneauLot;
class Preferences;
class FichiersRecents;
class GestionnaireMiseAJour;
class SectionRepliable;
class SessionAnalyse;
class SliderControle;
class Toast;
class SpinnerModerne;
class SynchroVisionneuses;
class VisionneurInteractif;

inline constexpr int DELAI_OUVERTURE_CLI_MS = 500;
inline constexpr int DUREE_MESSAGE_STATUT_MS = 4000;
inline constexpr const char* NOM_ORGANISATION = "Dalvexor";
inline const QString VUE_AVANT = QStringLiteral("1a. Originale (Couleur)");
inline const QString VUE_APRES = QStringLiteral("Rendu Final Complet");
inline const std::array<std::pair<const char*, const char*>, 3> MODES_THEME = {{
    {"sombre", "Sombre"}, {"clair", "Clair"}, {"auto", "Automatique (système)"}}};

// Dossier proposé par les boîtes de fichiers : « Documents » sous le dossier personnel.
QString dossier_documents();
// Avertissements d'un résultat qui ne peut pas être juste : tissu sur (presque) toute la
// surface analysée, marquage sur (presque) tout le tissu ; vide quand rien n'est à signaler.
QStringList avertissements_resultat(const Valeur& donnees, double surface_analysee_px);
inline constexpr double PART_SUSPECTE = 0.95;
// « 25.0 % », « 7.1 % », « 33.33 % » : une décimale, deux quand la seconde n'est pas nulle.
QString texte_pourcentage(double pourcentage);
// Facteur de zoom en pour cent sans décimale (égalités au pair) : « 12 % », « 100 % ».
QString texte_zoom(double facteur);
// Longueur moyenne des extrémités : « 150.0 px », ou convertie avec deux décimales et l'unité.
QString texte_longueur(double longueur_px, double ratio, const QString& unite);

class AnalyseurMarquageApp : public QMainWindow {
    Q_OBJECT
public:
    // Sans magasin de réglages, ouvre celui de l'application. Un chemin de la ligne de commande
    // qui existe est ouvert comme projet DELAI_OUVERTURE_CLI_MS après la construction.
    explicit AnalyseurMarquageApp(const QString& chemin_cli = {}, QSettings* reglages = nullptr,
                                  QWidget* parent = nullptr);
    ~AnalyseurMarquageApp() override;

    using FabriqueLot = std::function<LotWorker*(std::vector<EntreeLot>, ContexteLot)>;

signals:
    // Issue d'une ouverture d'image : vrai quand l'image est prise et sa première passe lancée.
    void ouverture_image_terminee(bool ouverte);
    // De même pour un projet (`ouvrir_projet`).
    void ouverture_projet_terminee(bool ouvert);

public:
    // --- Collaborateurs
    // Image, masque, centre, échelle, réglages et historique de l'édition.
    DocumentAnalyse& document() { return *document_; }
    const DocumentAnalyse& document() const { return *document_; }
    // Passes, lectures et workers de l'image ouverte.
    SessionAnalyse& session() { return *session_; }
    GestionnaireToasts& toasts() { return *toasts_; }
    GestionnaireMiseAJour& mises_a_jour() { return *maj; }
    Preferences& preferences() { return *prefs; }
    FichiersRecents& fichiers_recents() { return *fichiers_recents_; }

    // --- Ce qui est ouvert et le dernier résultat
    // Nom de l'image ouverte, tel que projet, exports et rapport le montrent.
    const std::optional<std::string>& image_ouverte() const { return chemin_image; }
    // Chemin du projet ouvert ou enregistré en dernier.
    const std::optional<QString>& projet_ouvert() const { return chemin_projet_actuel; }
    // Canaux composés dans l'image ouverte, rangés dans le projet.
    const std::optional<Correspondance>& canaux_composes() const { return canaux_image; }
    // Mesures et vues de la passe affichée (vides avant la première).
    const Valeur& resultats() const { return donnees_resultats; }
    const JeuVues& vues() const { return images_actuelles; }
    bool analyse_en_cours() const;
    bool a_une_image() const { return document_->a_une_image(); }
    // Une image est ouverte et la pile n'est pas propre, une validation est en attente ou
    // un coup de gomme est en cours.
    bool projet_modifie() const;
    // SHA-256 du fichier ouvert (image ou projet) ; rien tant que le thread qui l'a lu ne l'a
    // pas signalée, le texte vide quand il n'a pas pu la relire. Jamais attendue.
    std::optional<std::string> empreinte_source() const;
    // Sel des pseudonymes de ce poste (créé au premier usage).
    QByteArray sel_anonymisation();
    // Informations du dernier rapport PDF, reprises par le suivant.
    const std::optional<MetadonneesRapport>& metadonnees_rapport() const {
        return dernieres_metadonnees_rapport;
    }
    // Analyse par lot en cours, nul sinon.
    LotWorker* lot_en_cours() const { return lot_worker; }
    // « sombre », « clair » ou « auto », lue au démarrage dans le réglage « theme ».
    const QString& theme_prefere() const { return preference_theme; }

    // --- Boîtes de fichiers : chaque genre rouvre le dernier dossier choisi pour lui, s'il
    // existe encore ; sinon « Documents », sinon le dossier personnel (jamais un dossier absent).
    QString dossier_depart(GenreDossier genre) const;

    // --- Réglages
    // Réglages que montrent les contrôles du panneau.
    ParamsUI lire_parametres() const;
    // Montre `p` dans les contrôles. Sans `silencieux`, chaque contrôle changé le signale
    // comme un geste de l'utilisateur ; le document prend dans tous les cas ce qu'ils montrent.
    void appliquer_parametres(const ParamsUI& p, bool update_profil = false, bool silencieux = false);

    // --- Remplaçables pour les essais
    // Crée le LotWorker d'une analyse par lot.
    void definir_fabrique_lot(FabriqueLot fabrique) { fabrique_lot = std::move(fabrique); }
    // Fin du processus, code de sortie donné, quand un thread de travail tourne encore au
    // bout de l'attente bornée de la fermeture : aucun thread n'est interrompu de l'extérieur,
    // le processus finit sans lui. `terminer_processus` par défaut.
    void definir_fin_processus(std::function<void(int code)> fin) { fin_processus = std::move(fin); }

    // --- Gestes : ce que menus, barre d'outils, raccourcis, visionneuses et panneaux demandent.
    // Toast du niveau donné et même texte dans la barre d'état pendant 4000 ms.
    void notifier(const QString& texte, const QString& niveau = QStringLiteral("succes"));

    // Boîte « Sélectionner image » (après la question sur le travail en cours), puis ouvrir_image.
    void choisir_image();
    // Ouvre un fichier image comme nouveau projet. La lecture se fait hors du thread de
    // l'interface : l'appel rend la main aussitôt et `ouverture_image_terminee` dit l'issue
    // (faux si le chargeur refuse l'image, après la boîte d'avertissement). Une autre image
    // ou un projet ouverts entre-temps font oublier cette lecture.
    void ouvrir_image(const QString& chemin);
    void lancer_analyse();
    void annuler_analyse();
    void annuler_operation_en_cours();
    void basculer_comparaison(std::optional<bool> actif = std::nullopt);

    // Vrai quand l'appelant peut abandonner le travail en cours (demande s'il est modifié).
    bool verifier_sauvegarde();
    void enregistrer_projet();
    void enregistrer_projet_sous();
    // Ouvre un projet (sans chemin : boîte « Ouvrir un projet ») après la question sur le travail
    // en cours. La lecture se fait hors du thread de l'interface : vrai quand elle est lancée,
    // et `ouverture_projet_terminee` dit l'issue ; un échec laisse le travail tel qu'il était.
    bool ouvrir_projet(const std::optional<QString>& chemin = std::nullopt);
    void sauvegarder_profil();
    void charger_profil();

    void exporter_vue_specifique(const QString& nom_vue);
    void exporter_image();
    void exporter_excel();
    void exporter_rapport_pdf();
    void analyser_dossier();
    // Demande l'arrêt du lot en cours ; faux quand aucun lot ne tourne.
    bool annuler_lot();
    // « Rapport du lot (PDF)… » : le rapport du lot montré, avec les codes du classeur.
    void exporter_rapport_lot();
    // « Exporter la table de correspondance… » : après la boîte qui dit ce que ce fichier
    // identifie, le CSV code → nom de fichier ; jamais écrit autrement.
    void exporter_correspondance_lot();
    // Ouvre l'image de la ligne `index` du lot montré avec les réglages du lot.
    void ouvrir_image_du_lot(int index);
    void exporter_diagnostic();

    // Édition : gestes transmis au document d'analyse.
    void annuler();
    void retablir();
    // Gomme : disque de rayon `rayon` (pixels image) peint à 0 dans le masque, centré en (x, y).
    void appliquer_gomme(int x, int y, int rayon);
    void reset_gomme();
    // Centre manuel ramené dans l'image.
    void definir_centre_manuel(int x, int y);
    void reset_centre();
    void ouvrir_dialogue_echelle();
    // Les treize réglages d'analyse reviennent à leur valeur par défaut, en une étape
    // d'annulation ; échelle, centre manuel et gomme restent.
    void reinitialiser_reglages();

    void zoom_ajuster();
    void zoom_100();
    void zoom_avant();
    void zoom_arriere();
    void basculer_panneau_reglages(std::optional<bool> visible = std::nullopt);
    void detacher_inspecteur();
    void attacher_inspecteur();
    void changer_mode(const QString& mode);

    // Coche la préférence, l'enregistre, applique le thème et redessine visionneuses et icônes.
    void changer_theme(const QString& preference);
    // Ctrl+T : le thème concret opposé à celui qui est à l'écran.
    void basculer_theme();
    void ouvrir_confidentialite();
    // La visite guidée, au premier démarrage ou quand `forcer` est vrai.
    void afficher_accueil(bool forcer = false);
    void a_propos();

    // Ferme sans poser la question du travail non enregistré (l'appelant l'a déjà posée).
    void fermer_sans_confirmation();

protected:
    void resizeEvent(QResizeEvent* evenement) override;
    void closeEvent(QCloseEvent* evenement) override;
    void dragEnterEvent(QDragEnterEvent* evenement) override;
    void dragMoveEvent(QDragMoveEvent* evenement) override;
    void dropEvent(QDropEvent* evenement) override;
    bool eventFilter(QObject* objet, QEvent* evenement) override;

private:
    // Les widgets et actions que l'on retrouve par findChild portent pour nom celui de leur
    // membre (« act_gomme », « carte_pct »), les contrôles du panneau leur clé de réglage
    // (« controle_fils », « case_ext_active ») ; ceux qu'une règle de style désigne gardent
    // le nom qu'elle cite (« EtapeAnalyse », « BarreOutils »).

    // --- Services
    QSettings* reglages = nullptr;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<FichiersRecents> fichiers_recents_;
    GestionnaireToasts* toasts_ = nullptr;
    GestionnaireMiseAJour* maj = nullptr;
    SessionAnalyse* session_ = nullptr;

    // --- Image ouverte et dernier résultat
    std::optional<std::string> chemin_image;
    std::optional<QString> chemin_projet_actuel;
    // L'échelle posée à l'ouverture (lue dans le fichier, celle du projet, ou reprise de
    // l'image précédente) et d'où elle vient : la provenance la nomme tant qu'elle est en place.
    std::optional<std::pair<Echelle, std::string>> echelle_ouverture;
    std::string lecture_image;                   // profondeur et canaux de l'image (provenance)
    std::optional<Correspondance> canaux_image;  // canaux composés dans l'image, rangés dans le projet
    Valeur donnees_resultats = Valeur::objet_vide();
    JeuVues images_actuelles;
    QDateTime date_analyse;

    // --- Rapport, lot, thème, fin du processus
    std::optional<MetadonneesRapport> dernieres_metadonnees_rapport;
    // Analyse par lot en cours (nul sinon) : la fermeture la déconnecte, l'arrête et l'attend.
    QPointer<LotWorker> lot_worker;
    QPointer<Toast> toast_lot_;  // « Analyse de N image(s) en cours… », fermé à la fin du lot
    FabriqueLot fabrique_lot;    // crée le LotWorker
    QString preference_theme;
    std::function<void(int code)> fin_processus;  // `terminer_processus` sauf dans les essais

    // --- Actions
    QAction* act_ouvrir_image = nullptr;
    QAction* act_ouvrir_projet = nullptr;
    QAction* act_enregistrer = nullptr;
    QAction* action_annuler = nullptr;
    QAction* action_retablir = nullptr;
    QAction* act_naviguer = nullptr;
    QAction* act_centre = nullptr;
    QAction* act_gomme = nullptr;
    QAction* act_centre_auto = nullptr;
    QAction* act_reparer_gomme = nullptr;
    QAction* act_comparer = nullptr;
    QAction* act_panneau = nullptr;
    QAction* act_ajuster = nullptr;
    QAction* act_zoom_100 = nullptr;
    QAction* act_zoom_plus = nullptr;
    QAction* act_zoom_moins = nullptr;
    QAction* act_theme = nullptr;
    QAction* act_enregistrer_sous = nullptr;
    QAction* act_charger_profil = nullptr;
    QAction* act_sauvegarder_profil = nullptr;
    QAction* act_quitter = nullptr;
    QAction* act_export_excel = nullptr;
    QAction* act_rapport_pdf = nullptr;
    QAction* act_export_image = nullptr;
    QAction* act_echelle = nullptr;
    QAction* act_lot = nullptr;
    QAction* act_confidentialite = nullptr;
    QAction* act_verifier_maj = nullptr;
    QAction* action_maj_auto = nullptr;
    QAction* act_visite = nullptr;
    QAction* act_diagnostic = nullptr;
    QAction* act_a_propos = nullptr;
    QAction* act_reinitialiser_reglages = nullptr;
    QActionGroup* groupe_modes = nullptr;
    QMap<QString, QAction*> actions_theme;
    QMap<QString, QAction*> boutons_modes;
    QMenu* menu_recents = nullptr;
    QMenu* menu_export_vue = nullptr;
    QMenu* menu_vues = nullptr;  // « Affichage → Vue affichée » : la liste des vues, en menu

    // --- Barre d'outils (main_window_actions.cpp)
    QToolBar* toolbar = nullptr;
    QSlider* slider_gomme = nullptr;
    QLabel* label_taille_gomme = nullptr;
    QComboBox* combo_vue_principale = nullptr;
    // Les outils qui ne tiennent pas dans la largeur de la fenêtre passent dans ce menu,
    // derrière un bouton montré au bout de la barre.
    QToolButton* bouton_debordement = nullptr;
    QMenu* menu_debordement = nullptr;
    QMenu* menu_taille_gomme = nullptr;

    // --- Panneaux
    QSplitter* splitter_principal = nullptr;
    QScrollArea* panneau_gauche_scroll = nullptr;
    std::vector<SectionRepliable*> sections;
    QWidget* panneau_central_container = nullptr;
    QSplitter* splitter_comparaison = nullptr;
    VisionneurInteractif* visionneur_avant = nullptr;
    VisionneurInteractif* visionneur = nullptr;
    SynchroVisionneuses* synchro = nullptr;
    QSplitter* splitter_droite = nullptr;
    QLabel* carte_pct = nullptr;  // les cartes : leur étiquette de valeur
    QLabel* carte_aire_tissu = nullptr;
    QLabel* carte_aire_fils = nullptr;
    QLabel* carte_petales = nullptr;
    QLabel* carte_ext_nb = nullptr;
    QLabel* carte_ext_long = nullptr;
    QLabel* label_avertissement = nullptr;  // sous le titre du tableau : un résultat douteux
    InspecteurCouches* panneau_inspecteur = nullptr;
    PanneauLot* panneau_lot = nullptr;  // « Résultats du lot », caché jusqu'à la fin d'un lot
    FenetreFlottante* fenetre_flottante = nullptr;

    // --- Réglages d'analyse
    QCheckBox* check_egalisation = nullptr;
    QCheckBox* check_ext_active = nullptr;
    QMap<QString, SliderControle*> controles;  // clé -> curseur
    QMap<QString, QCheckBox*> cases;           // clé -> case à cocher (les deux booléens)

    // --- Voile de progression
    QFrame* overlay_calcul = nullptr;
    SpinnerModerne* spinner_calcul = nullptr;
    QLabel* texte_calcul = nullptr;
    QProgressBar* barre_calcul = nullptr;
    QLabel* detail_calcul = nullptr;
    QPushButton* btn_annuler_calcul = nullptr;

    // --- Barre d'état
    QWidget* zone_progression = nullptr;
    QLabel* label_etape = nullptr;
    QProgressBar* barre_statut_progression = nullptr;
    QToolButton* btn_annuler_statut = nullptr;
    QLabel* label_coordonnees = nullptr;
    QLabel* label_zoom = nullptr;

    // Session, vue et apparence : ce que la fenêtre fait d'elle-même.
    void liberer_memoire();
    void rafraichir_tableau_bord(const Valeur& donnees);
    void changer_vue_principale();
    void mettre_a_jour_vue_avant();
    void etat_boutons_selon_image();
    QString nom_image_importee(const QString& chemin);
    // Retient le dossier du fichier choisi (ou le dossier choisi lui-même).
    void retenir_dossier(GenreDossier genre, const QString& chemin);
    // Ouvre un fichier déposé sur la fenêtre comme « Fichier → Image » ou « Fichier → Ouvrir » ;
    // tout autre fichier est refusé par un message.
    void ouvrir_fichier_depose(const QString& chemin);
    void rafraichir_titre_fenetre();
    // Remplit « Fichiers récents » : une entrée par chemin (« (introuvable) » et grisée s'il a
    // disparu), puis « Vider la liste ».
    void reconstruire_menu_recents();
    bool _enregistrer_image_png(const QImage& image, const QString& chemin);
    // Classeur des enregistrements, avec sa feuille « Paramètres » quand la provenance est donnée.
    bool _ecrire_excel(const std::vector<Valeur>& enregistrements, const QString& chemin,
                       const std::optional<Provenance>& provenance = std::nullopt);
    // Montre le panneau des résultats d'un lot terminé.
    void montrer_resultats_lot(BilanLot resultats);
    void afficher_coordonnees(int x, int y);
    void rafraichir_icones();
    void appliquer_palette_widgets();
    // Enregistre les trois préférences, reconfigure rapports d'erreur et calcul, écrit l'audit.
    void appliquer_confidentialite(bool pseudonymiser, bool consentement, bool opencl);
    // Fermeture (main_window_fermeture.cpp) ; le lot en cours (lot_worker) y est arrêté.
    void restaurer_geometrie();
    void sauvegarder_geometrie();

    struct EntreeIcone {
        QPointer<QObject> cible;
        QString nom;
        int taille;
    };

    // Construction (main_window.cpp, main_window_actions.cpp).
    void creer_actions();
    void init_ui();
    void creer_menus();
    void creer_barre_statut();
    void creer_barre_outils();
    // Un élément de la barre : les actions qui le portent (bouton, widget, séparateur) et ce
    // que le menu de débordement propose quand il n'y tient plus.
    struct ElementBarre {
        std::vector<QAction*> porteurs;
        std::function<void(QMenu*)> au_menu;
    };
    std::vector<ElementBarre> elements_barre_;
    std::vector<QToolButton*> boutons_texte_barre_;  // de droite à gauche : ceux qui perdent leur texte d'abord
    QAction* porteur_debordement_ = nullptr;
    bool adaptation_barre_en_cours_ = false;
    // Boutons avec ou sans texte, puis éléments repliés de la droite vers la gauche dans le
    // menu de débordement, jusqu'à ce que la barre tienne dans la largeur de la fenêtre.
    void _adapter_barre_outils();
    void _remplir_menu_debordement();
    void _remplir_menu_vues();
    QAction* _action(const QString& texte, const std::function<void()>& operation, const QString& raccourci = {},
                     const QString& icone = {}, const QString& info = {}, bool cochable = false);
    QToolButton* _bouton_outil(QAction* action, bool texte_visible = true);
    // Carte du tableau de bord ; `nom` est celui de son étiquette de valeur.
    std::pair<QFrame*, QLabel*> creer_carte(const QString& nom, const QString& titre, const QString& valeur_init,
                                           const QString& role, bool gros);
    QWidget* _creer_panneau_reglages();
    QWidget* _contenu_section(const std::vector<QWidget*>& controles);
    // Curseur d'un paramètre de la table PARAMETRES : titre, bornes, défaut, pas et bulle.
    SliderControle* creer_slider_controle(const DescripteurParametre& parametre);
    QWidget* _creer_panneau_central();
    QWidget* _creer_panneau_droit();
    void _creer_overlay_calcul();
    // Un contrôle du panneau a changé : le document le note, la passe est différée.
    void _sur_reglage_modifie();
    // Les contrôles montrent les réglages du document, sans le signaler.
    void _montrer_parametres();
    void _montrer_etat_restaure();
    void _rafraichir_texte_annuler(const QString& texte);
    void _rafraichir_texte_retablir(const QString& texte);
    void _rafraichir_label_zoom(double facteur);
    void _rafraichir_avertissement(const Valeur& donnees);

    // Édition (main_window_edition.cpp).
    void _brancher_edition();
    void _rafraichir_actions_historique();
    void _rafraichir_taille_gomme(int valeur);

    // Session (main_window_session.cpp).
    void _brancher_session();
    void _reinitialiser_session_analyse();
    void _abandonner_worker();
    void _sur_passe_demarree();
    void _sur_image_chargee(const std::filesystem::path& chemin, const ImageChargee& chargee);
    void _sur_image_refusee(const std::filesystem::path& chemin, const QString& message);
    void _sur_projet_charge(const std::filesystem::path& chemin, const Projet& projet);
    void _sur_projet_refuse(const std::filesystem::path& chemin, const std::exception_ptr& echec);
    int _etape_pile_a_l_ouverture = 0;  // position de la pile quand l'image ou le projet a été demandé
    // Vrai si le travail n'a pas changé depuis la demande d'ouverture, ou si l'utilisateur,
    // interrogé à nouveau, accepte de le quitter.
    bool _travail_laisse_par_l_utilisateur();
    void _sur_progression(const QString& etape, int valeur, const QString& detail);
    void _afficher_overlay();
    void _masquer_progression();
    void _sur_annulation_demandee();
    void afficher_resultats_finaux(const JeuVues& vues, const Valeur& donnees, const Params& params);
    void afficher_erreur_analyse(const QString& message);
    void _sur_annulation();
    void _analyse_terminee();
    void _remplir_menu_export_vue();
    void _remplir_liste_vues(bool premier);

    // Exports (main_window_exports.cpp).
    void _brancher_exports();
    Provenance _provenance_affichee() const;
    // Vrai quand l'empreinte du fichier ouvert est arrivée ; sinon le dit (sans l'attendre).
    bool _empreinte_source_prete();
    void _sur_progression_lot(int fait, int total);
    // Zone de la barre d'état montrée avec le dernier état du lot (avancement ou « Annulation… »).
    void _montrer_progression_lot();
    void _sur_fin_lot();
    void _sur_lot_termine(const IssuesLot& issues, const QString& chemin, const std::vector<EntreeLot>& entrees,
                          const std::optional<ParamsUI>& parametres);
    void _creer_panneau_lot();
    // Toast de fin de lot : décompte, classeur, fichiers en erreur par leur nom montré ; un clic rouvre le panneau.
    void _annoncer_fin_lot(const std::vector<Valeur>& lignes, const QString& classeur);
    // Réglages à poser sur la prochaine image lue (celle d'une ligne du lot), avant sa première passe.
    std::optional<ParamsUI> parametres_prochaine_image_;
    Params params_resultat_;                   // paramètres de la passe dont le résultat est affiché
    QDateTime debut_lot_;
    QString texte_lot_;  // dernier texte du lot pour la zone de progression
    int valeur_lot_ = 0;

    // Projet (main_window_projet.cpp).
    QString _nom_pour_projet();
    // Lance `ecriture` jusqu'au succès ou à l'abandon : un échec système, de composant, de
    // valeur ou de projet ouvre une boîte « Réessayer » / « Annuler ». Vrai si le fichier est écrit.
    bool _ecrire_avec_reessai(const std::function<void()>& ecriture, const QString& chemin, const QString& titre);
    void _sauvegarder_archive_projet(const QString& chemin);
    // La session prend le projet lu : image, masque, réglages, échelle, centre, nom, analyse.
    void _prendre_projet(Projet projet, const QString& chemin);

    // Mises à jour (main_window_maj.cpp).
    void _creer_mises_a_jour();

    // Fermeture (main_window_fermeture.cpp).
    // Rend le nombre de threads qui tournent encore au bout de l'attente.
    int _arreter_workers(int attente_ms);
    bool _fermeture_forcee = false;
    // Arrêt et attente des threads de mise à jour, premier pas de la fermeture : le
    // gestionnaire des mises à jour y branche son `attendre_fin`, qui rend le nombre de
    // threads encore en cours. Vide tant qu'il n'existe pas.
    std::function<int()> _arreter_mises_a_jour;

    DocumentAnalyse* document_ = nullptr;
    std::vector<EntreeIcone> _registre_icones;
    QPropertyAnimation* animation_calcul_ = nullptr;
    std::optional<QByteArray> _sel;
    std::unique_ptr<QSettings> reglages_possedes_;
    std::optional<std::string> empreinte_source_;            // arrivée du thread de la lecture
    std::optional<std::filesystem::path> source_empreinte_;  // fichier ouvert dont l'empreinte est attendue
    bool source_est_projet_ = false;  // l'empreinte est celle d'une archive de projet, pas d'une image
    void _attendre_empreinte_source(const std::filesystem::path& source, bool projet);
    void _sur_empreinte_calculee(const std::filesystem::path& source, const std::string& empreinte);
};

}  // namespace dalvexor
