// Session d'analyse de la fenêtre principale : ouverture d'une image,
// passes confiées à SessionAnalyse, progression (barre d'état tout de suite, voile après
// DELAI_OVERLAY_MS), annulation, affichage des résultats (tableau de bord, liste des vues,
// visionneuses, comparaison avant / après, inspecteur) et commandes permises selon l'image.
#include "ui/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <filesystem>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/nombres.h"
#include "documents/preferences.h"
#include "documents/projet.h"
#include "documents/provenance.h"
#include "moteur/images.h"
#include "moteur/mesures.h"
#include "support/audit.h"
#include "support/chemins.h"
#include "support/confidentialite.h"
#include "ui/dialogues.h"
#include "ui/fichiers_assets.h"
#include "ui/session_analyse.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

// Takes a chosen image from its reading to the display of its analysis, as a chain of signals sent
// by the session object. ouvrir_image starts a read, the loaded-image slot replaces the document
// state and launches a pass, and the results slot hands the views and measures to the viewers, the
// list, the menu and the dashboard. The window and the document share the undo position, the scale
// and the current set of views. Order matters: old work is abandoned and its memory released
// before the new image is taken, and the session is reset before the pass starts.
const Journal journal("dalvexor.ui.main_window");

constexpr int DUREE_ANALYSE_TERMINEE_MS = 2500;

// Each entry gets a leading star and a space separates entries, so two entries ".a" and ".b" give
// "Images (*.a *.b)". Text is built from data and size, which needs no terminating zero.
QString filtre_images() {
    QString filtre = QStringLiteral("Images (");
    for (std::size_t i = 0; i < EXTENSIONS.size(); ++i) {
        if (i > 0) filtre += QLatin1Char(' ');
        filtre += QLatin1Char('*') + QString::fromLatin1(EXTENSIONS[i].data(), qsizetype(EXTENSIONS[i].size()));
    }
    return filtre + QLatin1Char(')');
}

// A missing key and a non-numeric value are treated alike: both give defaut, so the dashboard can
// format a measure that a pass did not produce.
double nombre(const Valeur& donnees, std::string_view cle, double defaut = 0.0) {
    const Valeur* v = donnees.trouver(cle);
    return v != nullptr && v->est_nombre() ? v->reel() : defaut;
}

}  // namespace

// The rest of the window reacts to the session through these connections. Methods that start or
// cancel work merely call session_; their visible effects come back through the slots below.
void AnalyseurMarquageApp::_brancher_session() {
    connect(session_, &SessionAnalyse::passe_demarree, this, &AnalyseurMarquageApp::_sur_passe_demarree);
    connect(session_, &SessionAnalyse::progression, this, &AnalyseurMarquageApp::_sur_progression);
    connect(session_, &SessionAnalyse::overlay_attendu, this, &AnalyseurMarquageApp::_afficher_overlay);
    connect(session_, &SessionAnalyse::resultats, this, &AnalyseurMarquageApp::afficher_resultats_finaux);
    connect(session_, &SessionAnalyse::erreur, this, &AnalyseurMarquageApp::afficher_erreur_analyse);
    connect(session_, &SessionAnalyse::annulee, this, &AnalyseurMarquageApp::_sur_annulation);
    connect(session_, &SessionAnalyse::annulation_demandee, this, &AnalyseurMarquageApp::_sur_annulation_demandee);
    connect(session_, &SessionAnalyse::terminee, this, &AnalyseurMarquageApp::_analyse_terminee);
    connect(session_, &SessionAnalyse::image_chargee, this, &AnalyseurMarquageApp::_sur_image_chargee);
    connect(session_, &SessionAnalyse::image_refusee, this, &AnalyseurMarquageApp::_sur_image_refusee);
    connect(session_, &SessionAnalyse::projet_charge, this, &AnalyseurMarquageApp::_sur_projet_charge);
    connect(session_, &SessionAnalyse::projet_refuse, this, &AnalyseurMarquageApp::_sur_projet_refuse);
    connect(session_, &SessionAnalyse::empreinte_calculee, this, &AnalyseurMarquageApp::_sur_empreinte_calculee);
}

// ---------------------------------------------------------------- ouverture

QByteArray AnalyseurMarquageApp::sel_anonymisation() {
    // The salt is loaded on first need and then kept in _sel, so one run uses a single salt for
    // its pseudonyms.
    if (!_sel) _sel = charger_sel(fichier_sel());
    return *_sel;
}

// With pseudonyms off, an empty salt is passed and sel_anonymisation is not called, so the salt
// file is not touched for nothing.
QString AnalyseurMarquageApp::nom_image_importee(const QString& chemin) {
    const bool pseudonymes = prefs->pseudonymiser_imports();
    return nom_montre(chemin, pseudonymes ? sel_anonymisation() : QByteArray(), pseudonymes);
}

void AnalyseurMarquageApp::choisir_image() {
    // The question about unsaved work comes before the file dialog: a refusal ends the command
    // with the current image untouched.
    if (!verifier_sauvegarde()) return;
    const QString chemin = QFileDialog::getOpenFileName(this, QStringLiteral("Sélectionner image"),
                                                        dossier_depart(GenreDossier::Image), filtre_images());
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Image, chemin);
    ouvrir_image(chemin);
}

void AnalyseurMarquageApp::ouvrir_image(const QString& chemin) {
    // This undo position is the reference for _travail_laisse_par_l_utilisateur once the read
    // ends. It must be noted before charger_image, or edits made during the read would go
    // unnoticed.
    _etape_pile_a_l_ouverture = document_->pile().index();
    statusBar()->showMessage(QStringLiteral("Ouverture de l'image…"));
    session_->charger_image(chemin_depuis_qstring(chemin));
}

bool AnalyseurMarquageApp::_travail_laisse_par_l_utilisateur() {
    // Le travail a changé pendant la lecture : la question de l'enregistrement se repose.
    return document_->pile().index() == _etape_pile_a_l_ouverture || verifier_sauvegarde();
}

void AnalyseurMarquageApp::_sur_image_refusee(const std::filesystem::path& source, const QString& message) {
    statusBar()->clearMessage();
    // Settings waiting for this image are dropped with it, otherwise the next image opened would
    // receive them.
    parametres_prochaine_image_.reset();
    // Le journal cite le fichier sous son nom montré ; la boîte, locale, garde le nom réel.
    const QString chemin = chemin_vers_qstring(source);
    journal.erreur("Image refusée : %s",
                   masquer_nom(message.toStdString(), chemin.toStdString(), nom_image_importee(chemin).toStdString())
                       .c_str());
    QMessageBox::warning(this, QStringLiteral("Image impossible à ouvrir"), message);
    emit ouverture_image_terminee(false);
}

void AnalyseurMarquageApp::_sur_image_chargee(const std::filesystem::path& source, const ImageChargee& chargee) {
    statusBar()->clearMessage();
    // The check stands before any change to the document, so a refusal leaves the current image,
    // scale and results in place. The waiting settings are dropped and the opening is reported as
    // failed.
    if (!_travail_laisse_par_l_utilisateur()) {
        parametres_prochaine_image_.reset();
        emit ouverture_image_terminee(false);
        return;
    }
    const QString chemin = chemin_vers_qstring(source);
    // The pass on the previous image is given up before the state it relates to is replaced; the
    // progress display goes with it.
    _abandonner_worker();
    // The image did not come from a project file, so the former project path must not remain
    // attached to it.
    chemin_projet_actuel.reset();
    _attendre_empreinte_source(source, false);
    // chemin_image receives the shown name rather than the path that was read. The journal line
    // and the audit entry below derive from it, so they carry the pseudonym when that preference
    // is on.
    chemin_image = nom_image_importee(chemin).toStdString();
    const std::string nom = nom_sans_dossier(*chemin_image);
    journal.info("Image chargée : %s (%dx%d)", nom.c_str(), chargee.image.cols, chargee.image.rows);
    enregistrer("import_image", {{"image", nom},
                                 {"largeur", chargee.image.cols},
                                 {"hauteur", chargee.image.rows},
                                 {"pseudonymisee", prefs->pseudonymiser_imports()}});
    // Copying a cv::Mat shares the pixels. Assigning a new composition to image later replaces
    // this header and leaves chargee as it was.
    cv::Mat image = chargee.image;
    canaux_image.reset();
    // From two channels up, the user confirms which channel goes where. The dialog starts from the
    // preference stored for this channel count, or from the mapping read in the file when there is
    // none.
    if (chargee.infos.canaux >= 2) {
        const int n = chargee.infos.canaux;
        const Correspondance lue = chargee.infos.correspondance;
        Correspondance choisie = prefs->correspondance_canaux(n).value_or(lue);
        BoiteCanaux boite(n, choisie, this);
        // A cancelled dialog or an invalid mapping keeps the starting choice; the opening goes on
        // either way.
        if (boite.exec() == QDialog::Accepted && correspondance_valide(boite.correspondance(), n))
            choisie = boite.correspondance();
        // The choice is stored per channel count: one made for a 3-channel image is not proposed
        // for a 4-channel one. It is stored even when the dialog was cancelled.
        prefs->definir_correspondance_canaux(n, choisie);
        // The planes are recomposed just when the choice differs from the mapping read; otherwise
        // the image delivered by the reader is used as it is.
        if (choisie != lue) image = composer_canaux(chargee.infos.plans, choisie);
        canaux_image = choisie;
    }
    // chargee is const, so a copy takes the chosen mapping and the reading description matches
    // what is displayed.
    InfosImage infos = chargee.infos;
    if (canaux_image) infos.correspondance = *canaux_image;
    lecture_image = decrire_lecture(infos);
    // Une taille de pixel lue dans le fichier devient l'échelle ; sinon l'échelle en place reste.
    std::optional<QString> message_echelle;
    const std::optional<TaillePixel>& taille = chargee.infos.taille_pixel;
    // Both a missing pixel size and one that yields no scale lead to the next branches. The scale
    // is set before the analysis starts, so the areas and lengths shown later use it.
    if (const std::optional<Echelle> lue = taille ? echelle_depuis_taille_pixel(taille->um) : std::nullopt) {
        document_->poser_echelle(*lue);
        echelle_ouverture.emplace(*lue, std::string(SOURCE_ECHELLE_FICHIER) + " (" + taille->source + ")");
        message_echelle = QStringLiteral("Échelle lue dans le fichier : 1 px = %1 %2")
                              .arg(QString::fromStdString(ecrire_decimal_francais(lue->reelle_ref, 4)),
                                   QString::fromStdString(lue->unite));
    } else if (document_->echelle().posee()) {
        // With no size in the file, a scale already set stays and its origin is recorded as
        // inherited. Without any scale, echelle_ouverture is emptied so that it does not describe
        // the previous image.
        echelle_ouverture.emplace(document_->echelle(), "reprise de l'image précédente");
    } else {
        echelle_ouverture.reset();
    }
    // Old views and undo history are released before the document takes the new image, which
    // limits how many full-size images coexist.
    liberer_memoire();
    // Les réglages d'un lot d'abord : l'état initial de l'historique les contient.
    if (parametres_prochaine_image_) appliquer_parametres(*parametres_prochaine_image_, false, true);
    parametres_prochaine_image_.reset();
    document_->prendre_image(image);
    // This must precede lancer_analyse: the first result is recognised by the state reset here,
    // and it then selects the final view and fits the zoom.
    _reinitialiser_session_analyse();
    rafraichir_titre_fenetre();
    etat_boutons_selon_image();
    lancer_analyse();
    if (const std::optional<std::string> profondeur = message_profondeur(chargee.infos)) {
        journal.info("%s", profondeur->c_str());
        notifier(QString::fromStdString(*profondeur), QStringLiteral("info"));
    }
    if (message_echelle) notifier(*message_echelle, QStringLiteral("info"));
    for (const std::string& avertissement : chargee.avertissements)
        notifier(QString::fromStdString(avertissement), QStringLiteral("attention"));
    if (chargee.infos.alerte_contenu)
        notifier(QString::fromStdString(*chargee.infos.alerte_contenu), QStringLiteral("attention"));
    // Sent last, when the document holds the image and the analysis has been requested. Listeners
    // must not take it as a sign that results exist.
    emit ouverture_image_terminee(true);
}

// Forgets the former fingerprint and notes which file the next one must belong to. Until it
// arrives, empreinte_source returns nullopt.
void AnalyseurMarquageApp::_attendre_empreinte_source(const std::filesystem::path& source, bool projet) {
    // Le thread qui a lu le fichier en calcule l'empreinte et la signale ensuite.
    source_empreinte_ = source;
    source_est_projet_ = projet;
    empreinte_source_.reset();
}

void AnalyseurMarquageApp::_sur_empreinte_calculee(const std::filesystem::path& source, const std::string& empreinte) {
    // A late fingerprint from another file is ignored. If A is opened and then B, the one for A no
    // longer matches source_empreinte_ and cannot be attributed to B.
    if (source_empreinte_ && *source_empreinte_ == source) empreinte_source_ = empreinte;
}

std::optional<std::string> AnalyseurMarquageApp::empreinte_source() const { return empreinte_source_; }

// Puts session, inspector and both viewers back in their state before a first result, and replaces
// the measures with an empty object so that those of the former image are not read.
void AnalyseurMarquageApp::_reinitialiser_session_analyse() {
    session_->reinitialiser();
    panneau_inspecteur->premier_chargement = true;
    donnees_resultats = Valeur::objet_vide();
    for (VisionneurInteractif* v : {visionneur, visionneur_avant}) v->ajuste_automatiquement = true;
}

// The window and the inspector each hold a set of views, so both must be cleared for the shared
// pixels to be released.
void AnalyseurMarquageApp::liberer_memoire() {
    images_actuelles.clear();
    panneau_inspecteur->images_actuelles.clear();
    document_->oublier_historique();
    session_->liberer();
}

void AnalyseurMarquageApp::_abandonner_worker() {
    session_->abandonner();
    _masquer_progression();
}

bool AnalyseurMarquageApp::analyse_en_cours() const { return session_->en_cours(); }

// Reads the state at the moment of the call, so it has to be called again when the image, the undo
// stack or the tool changes. Undo and redo need an image as well as a step to play; the eraser
// slider also needs the GOMME mode.
void AnalyseurMarquageApp::etat_boutons_selon_image() {
    const bool image = a_une_image();
    for (QAction* a : {act_enregistrer, act_centre, act_gomme, act_centre_auto, act_reparer_gomme, act_comparer,
                       act_ajuster, act_zoom_100, act_zoom_plus, act_zoom_moins})
        a->setEnabled(image);
    combo_vue_principale->setEnabled(image);
    action_annuler->setEnabled(image && document_->pile().canUndo());
    action_retablir->setEnabled(image && document_->pile().canRedo());
    slider_gomme->setEnabled(image && visionneur->mode == QStringLiteral("GOMME"));
}

// ---------------------------------------------------------------- passes

void AnalyseurMarquageApp::lancer_analyse() { session_->lancer(); }

void AnalyseurMarquageApp::_sur_passe_demarree() {
    // Les visionneuses gardent ce qu'elles montrent : les vues faites pour elles ne restent
    // pas en mémoire pendant que la passe fait ses nouvelles images.
    images_actuelles.oublier_faites();
    const QString preparation = QStringLiteral("Préparation…");
    label_etape->setText(preparation);
    texte_calcul->setText(preparation);
    // A running animation would keep writing its own values over the zero set below, so it is
    // stopped first.
    animation_calcul_->stop();
    barre_statut_progression->setValue(0);
    barre_calcul->setValue(0);
    detail_calcul->clear();
    // A cancellation request disabled this button during an earlier pass; each new pass makes it
    // usable again.
    btn_annuler_calcul->setEnabled(true);
    zone_progression->show();
}

void AnalyseurMarquageApp::_afficher_overlay() {
    // The veil copies the viewer's size at the time it is shown, then goes above its siblings so
    // that it covers the image.
    overlay_calcul->setGeometry(visionneur->rect());
    overlay_calcul->show();
    overlay_calcul->raise();
    spinner_calcul->demarrer();
}

void AnalyseurMarquageApp::_masquer_progression() {
    // The timer is stopped before the veil is hidden; otherwise a short pass could end and see the
    // veil appear afterwards, with nothing left to remove it.
    session_->timer_overlay().stop();
    spinner_calcul->arreter();
    overlay_calcul->hide();
    // Un lot en cours garde sa zone jusqu'à sa fin, avec son propre avancement.
    if (lot_worker) _montrer_progression_lot();
    else zone_progression->hide();
}

void AnalyseurMarquageApp::_sur_progression(const QString& etape, int valeur, const QString& detail) {
    label_etape->setText(etape);
    texte_calcul->setText(etape);
    barre_statut_progression->setValue(valeur);
    animation_calcul_->stop();
    // The animation restarts from the value displayed, not from the last target. If the bar has
    // reached 30 on its way to 40 and 60 arrives, it glides from 30 to 60 without a jump. The
    // status bar takes 60 at once.
    animation_calcul_->setStartValue(barre_calcul->value());
    animation_calcul_->setEndValue(valeur);
    animation_calcul_->start();
    detail_calcul->setText(detail);
}

void AnalyseurMarquageApp::annuler_analyse() {
    session_->annuler();
}

void AnalyseurMarquageApp::_sur_annulation_demandee() {
    const QString annulation = QStringLiteral("Annulation…");
    label_etape->setText(annulation);
    texte_calcul->setText(annulation);
    // Blocks repeated requests while the pass winds down; _sur_passe_demarree enables the button
    // again.
    btn_annuler_calcul->setEnabled(false);
}

// One command serves a batch and a single analysis, so both are asked to stop whichever is
// running.
void AnalyseurMarquageApp::annuler_operation_en_cours() {
    annuler_lot();
    annuler_analyse();
}

void AnalyseurMarquageApp::_sur_annulation() {
    notifier(QStringLiteral("Analyse annulée : les résultats affichés ne correspondent plus aux réglages."),
             QStringLiteral("attention"));
}

void AnalyseurMarquageApp::afficher_erreur_analyse(const QString& message) {
    journal.erreur("Analyse en échec : %s", message.toUtf8().constData());
    QMessageBox::critical(this, QStringLiteral("Erreur d'analyse"),
                          QStringLiteral("L'analyse a échoué :\n%1").arg(message));
}

void AnalyseurMarquageApp::_analyse_terminee() {
    _masquer_progression();
    statusBar()->showMessage(QStringLiteral("Analyse terminée."), DUREE_ANALYSE_TERMINEE_MS);
}

// ---------------------------------------------------------------- résultats

void AnalyseurMarquageApp::afficher_resultats_finaux(const JeuVues& vues, const Valeur& donnees, const Params&) {
    // Read at the start because marquer_premier_affiche changes this state at the end, while the
    // list and the zoom still depend on it.
    const bool premier = session_->premier_chargement();
    donnees_resultats = donnees;
    date_analyse = QDateTime::currentDateTime();
    // Les pixels de l'ancien résultat sont rendus avant que les vues du nouveau soient
    // faites : deux rendus pleine taille ne sont jamais en mémoire ensemble.
    visionneur->oublier_pixels();
    visionneur_avant->oublier_pixels();
    panneau_inspecteur->visionneur->oublier_pixels();
    images_actuelles = vues;
    panneau_inspecteur->recevoir_images(vues);
    _remplir_menu_export_vue();
    rafraichir_tableau_bord(donnees);
    _remplir_liste_vues(premier);
    // Called explicitly because _remplir_liste_vues blocks the list's signals, and because an
    // unchanged selection must still show the new pixels.
    changer_vue_principale();
    mettre_a_jour_vue_avant();
    // Just the first result is fitted to the window. Later passes leave the user's zoom and
    // position alone, so a setting can be judged on the same detail.
    if (premier) {
        visionneur->ajuster();
        if (act_comparer->isChecked()) visionneur_avant->ajuster();
        session_->marquer_premier_affiche();
    }
    journal.info("Résultat affiché");
}

void AnalyseurMarquageApp::_remplir_menu_export_vue() {
    menu_export_vue->clear();
    menu_export_vue->setEnabled(true);
    for (const std::string& nom_vue : images_actuelles.noms()) {
        const QString nom = QString::fromStdString(nom_vue);
        // « & » reste un caractère (« N&B ») : jamais une lettre soulignée.
        QString texte = nom;
        // replace changes texte in place, while the lambda keeps its own copy of nom. "N&B"
        // becomes "N&&B" in the menu, yet the export receives "N&B", the key that finds the view.
        menu_export_vue->addAction(texte.replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                                   [this, nom] { exporter_vue_specifique(nom); });
    }
}

void AnalyseurMarquageApp::_remplir_liste_vues(bool premier) {
    QStringList noms;
    for (const std::string& nom : images_actuelles.noms()) noms << QString::fromStdString(nom);
    QStringList actuels;
    for (int i = 0; i < combo_vue_principale->count(); ++i) actuels << combo_vue_principale->itemText(i);
    // Le premier résultat d'une image ou d'un projet montre toujours le rendu final, même
    // quand la liste reste la même que pour l'image précédente.
    if (noms == actuels && !premier) return;
    // Clearing and refilling would signal intermediate selections and render views for nothing.
    // The caller refreshes the viewer once the list is complete.
    const QSignalBlocker bloqueur(combo_vue_principale);
    const QString selection = combo_vue_principale->currentText();
    combo_vue_principale->clear();
    combo_vue_principale->addItems(noms);
    const QString voulue = (premier && noms.contains(VUE_APRES)) ? VUE_APRES : selection;
    // indexOf gives -1 when the wanted view is absent from the new list, and max turns it into 0,
    // the first view.
    combo_vue_principale->setCurrentIndex(std::max<qsizetype>(0, noms.indexOf(voulue)));
}

void AnalyseurMarquageApp::changer_vue_principale() {
    if (images_actuelles.empty()) return;
    const QString nom = combo_vue_principale->currentText();
    const cv::Mat image = images_actuelles.vue(nom.toStdString());
    // With no views or an empty image, the viewer keeps what it shows instead of being blanked.
    if (image.empty()) return;
    visionneur->definir_tableau(image);
    visionneur->definir_pastille(act_comparer->isChecked() ? nom : QString());
}

void AnalyseurMarquageApp::mettre_a_jour_vue_avant() {
    // The before view is not rendered while comparison is off, which is why basculer_comparaison
    // calls this method when turning it on.
    if (!act_comparer->isChecked()) return;
    const cv::Mat image = images_actuelles.vue(VUE_AVANT.toStdString());
    if (!image.empty()) visionneur_avant->definir_tableau(image);
}

void AnalyseurMarquageApp::basculer_comparaison(std::optional<bool> actif) {
    // Without a value, the state of the action decides; with one, the action is aligned below, and
    // the test avoids a needless change.
    const bool comparer = actif.value_or(act_comparer->isChecked());
    if (act_comparer->isChecked() != comparer) act_comparer->setChecked(comparer);
    visionneur_avant->setVisible(comparer);
    visionneur->definir_pastille(comparer ? combo_vue_principale->currentText() : QString());
    synchro->activer(comparer);
    if (!comparer) return;
    mettre_a_jour_vue_avant();
    // QSplitter shares the available width in proportion to these numbers, so two equal values
    // give two halves.
    splitter_comparaison->setSizes({1000, 1000});
    // The fit waits for the return to the event loop, so that the viewers can receive their new
    // widths. Done at once, it could use the sizes from before the split.
    QTimer::singleShot(0, this, [this] {
        visionneur->ajuster();
        visionneur_avant->ajuster();
    });
}

void AnalyseurMarquageApp::rafraichir_tableau_bord(const Valeur& donnees) {
    _rafraichir_avertissement(donnees);
    const Valeur* pct = donnees.trouver(MESURE_POURCENTAGE);
    carte_pct->setText(pct != nullptr && pct->est_nombre() ? texte_pourcentage(pct->reel()) : QStringLiteral("0 %"));
    carte_petales->setText(QString::number(static_cast<long long>(nombre(donnees, MESURE_PETALES))));
    const Echelle& echelle = document_->echelle();
    carte_aire_tissu->setText(QString::fromStdString(formater_aire(nombre(donnees, MESURE_AIRE_FORME), echelle)));
    carte_aire_fils->setText(QString::fromStdString(formater_aire(nombre(donnees, MESURE_AIRE_MARQUAGE), echelle)));
    const Valeur* nb = donnees.trouver(MESURE_NB_EXTREMITES);
    // Both cards read "Inactif" when the box is unchecked or when the measure is missing, so an
    // absent count is not mistaken for zero endpoints.
    if (check_ext_active->isChecked() && nb != nullptr && nb->est_nombre()) {
        carte_ext_nb->setText(QString::number(static_cast<long long>(nb->reel())));
        carte_ext_long->setText(texte_longueur(nombre(donnees, MESURE_LONGUEUR_MOYENNE), echelle.ratio(),
                                               QString::fromStdString(echelle.unite)));
    } else {
        carte_ext_nb->setText(QStringLiteral("Inactif"));
        carte_ext_long->setText(QStringLiteral("Inactif"));
    }
}

}  // namespace dalvexor
