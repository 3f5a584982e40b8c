// Exports de la fenêtre principale : une vue en PNG ou JPEG (celle qui est affichée ou
// n'importe quelle vue nommée), les mesures en classeur Excel, le rapport PDF, l'analyse
// d'un dossier d'images en arrière-plan avec son classeur, et l'archive de diagnostic.
// Chaque écriture passe par `_ecrire_avec_reessai` (sauf l'archive de diagnostic, dont
// l'échec est dit une fois) ; chaque classeur et chaque rapport disent d'où viennent
// leurs mesures (version, date, réglages, empreinte des fichiers).
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <system_error>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/version.h"
#include "documents/classeur.h"
#include "documents/preferences.h"
#include "documents/provenance.h"
#include "moteur/images.h"
#include "moteur/mesures.h"
#include "support/audit.h"
#include "support/chemins.h"
#include "support/confidentialite.h"
#include "support/diagnostic.h"
#include "support/ecriture_atomique.h"
#include "support/erreurs.h"
#include "support/telemetrie.h"
#include "ui/boite_crash.h"
#include "ui/dialogues.h"
#include "ui/fichiers_assets.h"
#include "ui/session_analyse.h"
#include "ui/styles.h"
#include "ui/toasts.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.exports");

const QString FILTRE_EXCEL = QStringLiteral("Excel (*.xlsx)");
// From year to minute, so that names sort by time, and without characters that file names refuse.
const QString FORMAT_HORODATAGE = QStringLiteral("yyyyMMdd_HHmm");

// Curseur d'attente tant que l'objet vit, quoi qu'il arrive.
class CurseurAttente {
public:
    CurseurAttente() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CurseurAttente() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack. A copy would restore twice for a single set and could
    // remove a cursor put there by someone else.
    CurseurAttente(const CurseurAttente&) = delete;
    CurseurAttente& operator=(const CurseurAttente&) = delete;
};

std::filesystem::path chemin_natif(const QString& chemin) { return chemin_depuis_qstring(chemin); }

// Format d'écriture d'après l'extension du chemin (PNG quand il n'y en a pas).
QByteArray format_image(const QString& chemin) {
    // Case does not matter: « vue.JPG » gives « jpg », hence JPEG. Other extensions are passed on
    // in capitals, « tiff » becoming « TIFF », and QImageWriter refuses those it cannot write.
    const QString suffixe = QFileInfo(chemin).suffix().toLower();
    if (suffixe == QStringLiteral("jpg") || suffixe == QStringLiteral("jpeg")) return "JPEG";
    if (suffixe.isEmpty()) return "PNG";
    return suffixe.toLatin1().toUpper();
}

// {nom_base} : l'entrée « Fichier » des mesures sans sa dernière extension, « analyse » sans elle.
QString nom_base_resultat(const Valeur& donnees) {
    const Valeur* fichier = donnees.trouver(MESURE_FICHIER);
    if (fichier == nullptr || !fichier->est_texte()) return QStringLiteral("analyse");
    const QString nom = QString::fromStdString(fichier->texte());
    const qsizetype point = nom.lastIndexOf(QLatin1Char('.'));
    // The test is > 0 and not >= 0: « .png » keeps its whole name and does not become empty. «
    // coupe.v2.tif » gives « coupe.v2 », and a name without a dot (-1) is returned as it is.
    return point > 0 ? nom.left(point) : nom;
}

// Nom de fichier proposé : un seul composant sûr, sans séparateur de dossier.
QString nom_propose(const QString& nom) {
    return QString::fromStdString(nettoyer_nom_vue(nom.toStdString()));
}

}  // namespace

void AnalyseurMarquageApp::_brancher_exports() {
    // analyser_dossier creates its worker through this member, so another factory can be put in
    // its place without touching the method. The worker is a child of the window.
    fabrique_lot = [this](std::vector<EntreeLot> entrees, ContexteLot contexte) {
        return new LotWorker(std::move(entrees), std::move(contexte), this);
    };
    // Keeps the settings that came with the displayed results. The panel may have changed since,
    // and the provenance must cite those that produced the measures.
    connect(session_, &SessionAnalyse::resultats, this,
            [this](const JeuVues&, const Valeur&, const Params& params) { params_resultat_ = params; });
}

// Gathers the origin of the displayed measures for the workbook and the PDF report. Its callers
// check _empreinte_source_prete first; without that, the fingerprint could be written as an empty
// text.
Provenance AnalyseurMarquageApp::_provenance_affichee() const {
    const Valeur* fichier = donnees_resultats.trouver(MESURE_FICHIER);
    const Echelle& echelle = document_->echelle();
    std::string source;
    // The source recorded when the file was opened holds as long as the scale is still equal to
    // the one read then. Any other scale counts as entered by hand, and without a scale the source
    // stays empty.
    if (echelle.posee())
        source = echelle_ouverture && echelle_ouverture->first == echelle ? echelle_ouverture->second
                                                                           : std::string(SOURCE_ECHELLE_SAISIE);
    const ReglagesAnalyse reglages{parametres_depuis_analyse(params_resultat_), echelle, document_->centre_manuel(), source,
                                   lecture_image};
    return Provenance{VERSION_APP, date_analyse,
                      {{fichier != nullptr && fichier->est_texte() ? fichier->texte() : std::string(),
                        empreinte_source().value_or(std::string()), reglages,
                        source_est_projet_ ? FichierSource::Projet : FichierSource::Image}}};
}

// Returns false, after telling the user, while the fingerprint is missing. Exports call it before
// their dialogs, so nobody chooses a file name only to be refused.
bool AnalyseurMarquageApp::_empreinte_source_prete() {
    if (empreinte_source_) return true;
    // L'empreinte se calcule encore sur le thread qui a lu le fichier : on ne l'attend pas.
    notifier(QStringLiteral("L'empreinte SHA-256 du fichier ouvert est en cours de calcul : réessayez dans un instant."),
             QStringLiteral("attention"));
    return false;
}

// ---------------------------------------------------------------- images

bool AnalyseurMarquageApp::_enregistrer_image_png(const QImage& image, const QString& chemin) {
    // The image is encoded entirely in memory before the destination is touched, so an encoding
    // failure leaves a file already present as it was. The whole block is what gets run again on a
    // new attempt, hence the buffer created inside it.
    return _ecrire_avec_reessai(
        [&] {
            QByteArray octets;
            QBuffer tampon(&octets);
            tampon.open(QIODevice::WriteOnly);
            // The format is given explicitly because a memory buffer has no file name from which
            // QImageWriter could deduce it.
            QImageWriter ecrivain(&tampon, format_image(chemin));
            if (!ecrivain.write(image)) {
                // Turned into an input/output exception so that it leaves the block the way a
                // failed write does. The message quotes the file name without its folder.
                throw ErreurEntreeSortie(std::make_error_code(std::errc::io_error),
                                         "Écriture impossible dans " + nom_sans_dossier(chemin).toStdString());
            }
            ecrire_octets_atomiquement(chemin_natif(chemin), std::string_view(octets.constData(), octets.size()));
        },
        chemin, QStringLiteral("Export d'image"));
}

void AnalyseurMarquageApp::exporter_vue_specifique(const QString& nom_vue) {
    // The view is produced on request from its name. An empty matrix means there is nothing to
    // save, and the method ends without a message.
    const cv::Mat vue = images_actuelles.faire(nom_vue.toStdString());
    if (vue.empty()) return;
    const QImage image = tableau_vers_qimage(vue);
    if (image.isNull()) {
        QMessageBox::critical(this, QStringLiteral("Erreur"),
                              QStringLiteral("L'image n'a pas pu être générée correctement."));
        return;
    }
    // For a view « Avant » and a file « coupe.tif », the proposal is built from « Avant_coupe ».
    // The extension is added after cleaning, which therefore cannot alter it.
    const QString propose = nom_propose(nom_vue + QLatin1Char('_') + nom_base_resultat(donnees_resultats)) +
                            QStringLiteral(".png");
    const QString chemin = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer : %1").arg(nom_vue), QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
        QStringLiteral("Images PNG (*.png);;Images JPEG (*.jpg)"));
    if (chemin.isEmpty()) return;
    // The folder is remembered as soon as it is chosen, even if the write then fails.
    retenir_dossier(GenreDossier::Export, chemin);
    if (_enregistrer_image_png(image, chemin))
        notifier(QStringLiteral("Image enregistrée : %1").arg(nom_sans_dossier(chemin)));
}

void AnalyseurMarquageApp::exporter_image() {
    if (!a_une_image() || images_actuelles.empty()) {
        notifier(QStringLiteral("Aucune analyse à exporter : ouvrez d'abord une image."), QStringLiteral("attention"));
        return;
    }
    const QString propose = QStringLiteral("visuel_") + nom_propose(nom_base_resultat(donnees_resultats)) +
                            QStringLiteral(".png");
    const QString chemin =
        QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer image"),
                                     QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
                                     QStringLiteral("Images PNG (*.png)"));
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);
    // L'image de la visionneuse : la vue choisie, en pleine résolution, quel que soit le zoom.
    const QImage image = visionneur->image_affichee();
    // The image is read after the dialog closes, so the earlier check on the results does not
    // guarantee there is one to save.
    if (image.isNull()) {
        notifier(QStringLiteral("Aucune image affichée à exporter."), QStringLiteral("attention"));
        return;
    }
    // Stopping here keeps a failed write from being counted or announced as a success.
    if (!_enregistrer_image_png(image, chemin)) return;
    enregistrer("export_image");
    notifier(QStringLiteral("Image enregistrée : %1").arg(nom_sans_dossier(chemin)));
}

// ---------------------------------------------------------------- Excel

bool AnalyseurMarquageApp::_ecrire_excel(const std::vector<Valeur>& enregistrements, const QString& chemin,
                                         const std::optional<Provenance>& provenance) {
    // The block captures by reference, and its result is returned directly by the helper. Without
    // a provenance, the workbook is written in its shorter form.
    return _ecrire_avec_reessai(
        [&] {
            if (provenance) ecrire_classeur(chemin_natif(chemin), enregistrements, *provenance);
            else ecrire_classeur(chemin_natif(chemin), enregistrements);
        },
        chemin, QStringLiteral("Export Excel"));
}

void AnalyseurMarquageApp::exporter_excel() {
    if (donnees_resultats.objet().empty()) {
        notifier(QStringLiteral("Aucun résultat à exporter : lancez d'abord une analyse."), QStringLiteral("attention"));
        return;
    }
    // Checked before the file dialog, since the provenance written with the results includes the
    // fingerprint.
    if (!_empreinte_source_prete()) return;
    const QString propose = QStringLiteral("resultats_") + nom_propose(nom_base_resultat(donnees_resultats)) +
                            QStringLiteral(".xlsx");
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer Excel"),
                                                        QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
                                                        FILTRE_EXCEL);
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);
    // A single line: the displayed measures completed with the scale held by the document.
    const Valeur ligne = construire_ligne_export(donnees_resultats, document_->echelle());
    if (!_ecrire_excel({ligne}, chemin, _provenance_affichee())) return;
    enregistrer("export_excel");
    notifier(QStringLiteral("Résultats exportés : %1").arg(nom_sans_dossier(chemin)));
}

// ---------------------------------------------------------------- rapport PDF

void AnalyseurMarquageApp::exporter_rapport_pdf() {
    // The report needs the measures and both the before and after views; one missing is enough to
    // stop.
    if (donnees_resultats.objet().empty() || !images_actuelles.contient(VUE_AVANT.toStdString()) ||
        !images_actuelles.contient(VUE_APRES.toStdString())) {
        notifier(QStringLiteral("Aucune analyse disponible : ouvrez d'abord une image."), QStringLiteral("attention"));
        return;
    }
    if (!_empreinte_source_prete()) return;
    // Opens with the entries of the previous report. They are kept once the box is accepted, even
    // if the choice of the file is then cancelled.
    BoiteMetadonneesRapport boite(this, dernieres_metadonnees_rapport);
    if (boite.exec() != QDialog::Accepted) return;
    const MetadonneesRapport metadonnees = boite.metadonnees();
    dernieres_metadonnees_rapport = metadonnees;

    // One date serves for the file name, the report and its provenance. The present moment stands
    // in when the analysis has no valid date.
    const QDateTime date = date_analyse.isValid() ? date_analyse : QDateTime::currentDateTime();
    // The proposed name must not betray what the report hides: with anonymisation, the base is «
    // analyse » whatever the source file is called.
    const QString base = metadonnees.anonymiser ? QStringLiteral("analyse") : nom_propose(nom_base_resultat(donnees_resultats));
    const QString propose = QStringLiteral("rapport_%1_%2.pdf").arg(base, date.toString(FORMAT_HORODATAGE));
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer le rapport"),
                                                        QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
                                                        QStringLiteral("PDF (*.pdf)"));
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);

    DonneesRapport donnees;
    donnees.date_analyse = date;
    const Valeur* fichier = donnees_resultats.trouver(MESURE_FICHIER);
    donnees.nom_fichier = fichier != nullptr && fichier->est_texte() ? fichier->texte() : std::string();
    donnees.metadonnees = metadonnees;
    // Faites seulement pour le rapport, et rendues avec lui.
    donnees.image_avant = images_actuelles.faire(VUE_AVANT.toStdString());
    donnees.image_apres = images_actuelles.faire(VUE_APRES.toStdString());
    // contient() answered for the names before the dialogs; the images themselves are made only
    // now, so they are tested again before use.
    if (donnees.image_avant.empty() || donnees.image_apres.empty()) {
        notifier(QStringLiteral("Aucune analyse disponible : ouvrez d'abord une image."), QStringLiteral("attention"));
        return;
    }
    donnees.mesures = donnees_resultats;
    donnees.echelle = document_->echelle();
    donnees.version_app = VERSION_APP;
    donnees.chemin_logo = chemin_natif(chemin_ressource(QStringLiteral("assets/logo.png")));
    donnees.sel = sel_anonymisation();
    donnees.provenance = _provenance_affichee();
    // Replaces the date set by _provenance_affichee, which may be invalid, so that the provenance
    // and the report carry the same one.
    donnees.provenance->date_analyse = date;
    const bool ecrit = _ecrire_avec_reessai(
        [&] {
            // Inside the block, so the wait cursor lasts for one attempt only and is gone if the
            // helper has to ask the user something between two attempts.
            const CurseurAttente attente;
            generer_rapport_pdf(chemin_natif(chemin), donnees);
        },
        chemin, QStringLiteral("Rapport PDF"));
    if (!ecrit) return;
    journal.info("Rapport PDF exporté");
    // The event records only whether the report was anonymised, not its name.
    enregistrer("export_pdf", {{"anonymise", metadonnees.anonymiser}});
    notifier(QStringLiteral("Rapport PDF créé : %1").arg(nom_sans_dossier(chemin)));
}

// ---------------------------------------------------------------- analyse par lot

void AnalyseurMarquageApp::analyser_dossier() {
    // The pointer also serves as the marker of a batch in progress: set before the start, it is
    // cleared by _sur_fin_lot.
    if (lot_worker) {
        notifier(QStringLiteral("Un traitement par lot est déjà en cours."), QStringLiteral("attention"));
        return;
    }
    const QString dossier = QFileDialog::getExistingDirectory(this, QStringLiteral("Dossier d'images à analyser"),
                                                              dossier_depart(GenreDossier::Lot));
    if (dossier.isEmpty()) return;
    retenir_dossier(GenreDossier::Lot, dossier);
    std::vector<std::filesystem::path> chemins;
    // Listing the folder can fail, for instance if it has disappeared or cannot be read; the error
    // is shown and no batch starts.
    try {
        chemins = lister_images_dossier(chemin_natif(dossier));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Analyse par lot"),
                              QString::fromStdString(message_fichier(e, dossier.toStdString())));
        return;
    }
    if (chemins.empty()) {
        notifier(QStringLiteral("Aucune image PNG, JPEG, TIFF ou BMP dans ce dossier."), QStringLiteral("attention"));
        return;
    }
    // The destination is asked for before the work begins, so the results can be written at the
    // end without opening this dialog again.
    const QString classeur = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer les résultats du lot"),
        QDir(dossier_depart(GenreDossier::Export)).filePath(QStringLiteral("analyse_lot.xlsx")), FILTRE_EXCEL);
    if (classeur.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, classeur);

    // Les images sont analysées entières, avec les réglages affichés : sans masque, centre
    // manuel ni échelle.
    ContexteLot contexte;
    // Taken from the document at the start; changing the settings during the batch does not affect
    // it.
    contexte.parametres = document_->parametres();
    if (prefs->pseudonymiser_imports()) {
        // Le sel est lu une fois, ici, avant le départ du lot ; les messages d'échec ne citent
        // que le pseudonyme.
        contexte.nommer = [sel = sel_anonymisation()](const std::string& chemin) {
            return nom_montre(QString::fromStdString(chemin), sel, true).toStdString();
        };
        contexte.masquer_noms = true;
    }
    std::vector<EntreeLot> entrees;
    // The paths are moved out of chemins, which must not be used after this loop. The total shown
    // is therefore counted on entrees.
    for (std::filesystem::path& chemin : chemins) entrees.push_back({std::move(chemin), GenreEntree::Image});
    const int total = static_cast<int>(entrees.size());
    // Kept for the provenance, which dates the measures from the start of the batch and not from
    // its end.
    debut_lot_ = QDateTime::currentDateTime();
    // Le panneau des résultats garde les fichiers des lignes et les réglages du lot.
    LotWorker* lot = fabrique_lot(entrees, contexte);
    // With the window as receiver, signals emitted from the worker's thread are delivered in the
    // window's own thread, where widgets may be touched. The connections are all made before
    // start(), so no signal can be missed.
    connect(lot, &LotWorker::progression, this, &AnalyseurMarquageApp::_sur_progression_lot);
    // Everything is captured by value because this method returns long before the batch ends.
    // entrees keeps the order given to the worker, so that issues can be matched with their files.
    connect(lot, &LotWorker::termine, this,
            [this, classeur, entrees, parametres = contexte.parametres](const IssuesLot& issues) {
                _sur_lot_termine(issues, classeur, entrees, parametres);
            });
    connect(lot, &LotWorker::annule, this, [this] {
        notifier(QStringLiteral("Traitement par lot annulé."), QStringLiteral("attention"));
    });
    connect(lot, &LotWorker::erreur, this, [this](const QString& message) {
        QMessageBox::critical(this, QStringLiteral("Analyse par lot"), message);
    });
    // finished comes after success, cancellation and error alike. The window first lets go of its
    // pointer, then deleteLater destroys the worker once the event loop is reached again.
    connect(lot, &QThread::finished, this, &AnalyseurMarquageApp::_sur_fin_lot);
    connect(lot, &QThread::finished, lot, &QObject::deleteLater);
    lot_worker = lot;

    texte_lot_ = QStringLiteral("Lot : 0 / %1").arg(total);
    valeur_lot_ = 0;
    _montrer_progression_lot();
    // Greyed until _sur_fin_lot enables it again; the test at the top of the method covers the
    // other ways of getting here.
    act_lot->setEnabled(false);
    lot->start();
    const QString annonce = QStringLiteral("Analyse de %1 image(s) en cours… (Échap pour annuler)").arg(total);
    // Kept so that _sur_fin_lot can close it when the batch ends.
    toast_lot_ = toasts_->afficher(annonce, QStringLiteral("info"));
    statusBar()->showMessage(annonce, DUREE_MESSAGE_STATUT_MS);
}

// Returns true if a batch was running and has been asked to stop. requestInterruption only raises
// a flag: the thread ends when its own code looks at it, so lot_worker remains set until finished.
bool AnalyseurMarquageApp::annuler_lot() {
    if (!lot_worker || !lot_worker->isRunning()) return false;
    lot_worker->requestInterruption();
    texte_lot_ = QStringLiteral("Annulation…");
    label_etape->setText(texte_lot_);
    return true;
}

void AnalyseurMarquageApp::_sur_progression_lot(int fait, int total) {
    texte_lot_ = QStringLiteral("Lot : %1 / %2").arg(fait).arg(total);
    // The bar counts in thousandths: 3 images out of 8 give 375. The product is computed on 64
    // bits so that it cannot overflow an int, and max() avoids a division by zero when the total
    // is 0.
    valeur_lot_ = static_cast<int>(1000LL * fait / std::max(total, 1));
    _montrer_progression_lot();
}

// Text and value are read from members, so the state of the batch can be put back on display at
// any time without waiting for the next image.
void AnalyseurMarquageApp::_montrer_progression_lot() {
    label_etape->setText(texte_lot_);
    barre_statut_progression->setValue(valeur_lot_);
    zone_progression->show();
}

void AnalyseurMarquageApp::_sur_fin_lot() {
    lot_worker = nullptr;
    // The toast may already have gone, hence the test.
    if (toast_lot_) toast_lot_->fermer();
    act_lot->setEnabled(true);
    // The progress area is shared with the analysis of the open image; it is hidden only if no
    // such analysis still needs it.
    if (!analyse_en_cours()) zone_progression->hide();
}

void AnalyseurMarquageApp::_sur_lot_termine(const IssuesLot& issues, const QString& chemin,
                                            const std::vector<EntreeLot>& entrees,
                                            const std::optional<ParamsUI>& parametres) {
    // Lignes, messages d'échec et empreintes viennent des tâches du lot : rien n'est relu ici.
    BilanLot resultats = bilan_lot(issues, entrees, Provenance{VERSION_APP, debut_lot_, {}}, parametres);
    // Lines and provenance are copied before resultats is moved into the results panel; afterwards
    // it no longer holds them reliably.
    const std::vector<Valeur> lignes = resultats.lignes;
    const Provenance provenance = resultats.provenance;
    // Shown before the file is written, so the measures remain visible even if saving the workbook
    // fails.
    montrer_resultats_lot(std::move(resultats));
    if (!_ecrire_excel(lignes, chemin, provenance)) return;
    // Counts the outcomes of the batch, which is not necessarily the number of lines written.
    enregistrer("export_excel", {{"lot", static_cast<int>(issues.size())}});
    _annoncer_fin_lot(lignes, nom_sans_dossier(chemin));
}

// ---------------------------------------------------------------- diagnostic

void AnalyseurMarquageApp::exporter_diagnostic() {
    const QString propose = QStringLiteral("dalvexor_diagnostic_%1.zip")
                                .arg(QDateTime::currentDateTime().toString(FORMAT_HORODATAGE));
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Exporter les journaux de diagnostic"),
                                                        QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
                                                        QStringLiteral("ZIP (*.zip)"));
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);
    // Context added to the archive: the current theme and whether error reports are active.
    Valeur extra = Valeur::objet_vide();
    extra.definir("theme", theme_courant().toStdString());
    extra.definir("rapports_erreur", est_actif());
    QStringList membres;
    try {
        membres = creer_archive(chemin, dossier_logs(), extra);
    } catch (const std::exception& e) {
        // Only errors carrying a system code, such as a full disk or a denied access, are
        // presented as file problems. The others are rethrown unchanged and are not hidden behind
        // a misleading message.
        if (!code_systeme(e)) throw;
        // The system's message may quote the chosen path, so the name is masked before it enters
        // the journal. The dialog below, meant for the user, works from the full path.
        journal.erreur("Échec de l'export de diagnostic : %s",
                       masquer_nom(e.what(), chemin.toStdString(), nom_image_importee(chemin).toStdString()).c_str());
        QMessageBox::critical(this, QStringLiteral("Erreur"),
                              QString::fromStdString(message_fichier(e, chemin.toStdString())));
        return;
    }
    // Only the number of files in the archive is recorded, not their names.
    enregistrer("export_diagnostic", {{"fichiers", static_cast<int>(membres.size())}});
    notifier(QStringLiteral("Archive de diagnostic créée (chemins et identités retirés des journaux)."));
}

}  // namespace dalvexor
