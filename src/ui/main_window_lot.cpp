// Résultats d'un lot dans la fenêtre principale : le panneau ancré « Résultats du lot »,
// le toast de fin de lot qui nomme les fichiers en erreur, le rapport PDF du lot, la
// table de correspondance code → nom de fichier (seulement sur demande, après une boîte
// qui dit ce qu'elle identifie) et l'ouverture d'une image du lot avec ses réglages.
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

#include "base/chemin_utf8.h"
#include "base/journal.h"
#include "base/version.h"
#include "documents/rapport.h"
#include "support/audit.h"
#include "support/chemins.h"
#include "support/confidentialite.h"
#include "ui/fichiers_assets.h"
#include "ui/panneau_lot.h"
#include "ui/toasts.h"

namespace dalvexor {

namespace {

// Holds a batch between the end of its analysis and what the user does with it. The summary lives
// in the dock panel, and both exports and the opening of an image read it back from there. The
// exports follow one path: leave if the panel has no batch, ask for a destination, remember its
// folder, write through _ecrire_avec_reessai, then log, audit and notify once the write has
// succeeded. _creer_panneau_lot must run first, because the other methods use panneau_lot without
// testing it.
const Journal journal("dalvexor.ui.lot");

// Au plus tant de noms de fichiers en erreur dans le toast de fin de lot.
constexpr int NOMS_EN_ERREUR_MAX = 5;

}  // namespace

void AnalyseurMarquageApp::_creer_panneau_lot() {
    panneau_lot = new PanneauLot(this);
    addDockWidget(Qt::BottomDockWidgetArea, panneau_lot);
    // The panel stays out of sight until montrer_resultats_lot or a click on the end-of-batch
    // toast shows it.
    panneau_lot->hide();
    connect(panneau_lot, &PanneauLot::rapport_demande, this, &AnalyseurMarquageApp::exporter_rapport_lot);
    connect(panneau_lot, &PanneauLot::correspondance_demandee, this, &AnalyseurMarquageApp::exporter_correspondance_lot);
    connect(panneau_lot, &PanneauLot::ouvrir_ligne, this, &AnalyseurMarquageApp::ouvrir_image_du_lot);
}

// Takes the summary by value and moves it on, so a caller that no longer needs its batch can hand
// it over without a copy.
void AnalyseurMarquageApp::montrer_resultats_lot(BilanLot resultats) {
    panneau_lot->afficher(std::move(resultats));
    panneau_lot->show();
    // show() is not enough when the dock is tabbed behind another one; raise() brings its tab to
    // the front.
    panneau_lot->raise();
}

// Builds one text for two places: the toast gets all of it, the status bar its first line. With 12
// lines of which 7 failed, it starts with "5 image(s) analysée(s), 7 en erreur", then cites the
// first five codes followed by "et 2 autre(s)".
void AnalyseurMarquageApp::_annoncer_fin_lot(const std::vector<Valeur>& lignes, const QString& classeur) {
    QStringList en_erreur;
    for (const Valeur& ligne : lignes) {
        if (erreur_ligne(ligne)) en_erreur << QString::fromStdString(code_ligne(ligne));
    }
    // Failed lines are a subset of the batch, so the difference cannot go below zero; the cast
    // keeps the subtraction signed, like Qt's sizes.
    const auto reussies = static_cast<qsizetype>(lignes.size()) - en_erreur.size();
    QString texte = QStringLiteral("%1 image(s) analysée(s)").arg(reussies);
    if (!en_erreur.isEmpty()) texte += QStringLiteral(", %1 en erreur").arg(en_erreur.size());
    // Each fragment gets its arguments before it is appended, so a "%1" inside a file name is
    // never taken for a placeholder by a later arg().
    texte += QStringLiteral(" : %1").arg(classeur);
    if (!en_erreur.isEmpty()) {
        QStringList cites = en_erreur.mid(0, NOMS_EN_ERREUR_MAX);
        if (en_erreur.size() > NOMS_EN_ERREUR_MAX)
            cites << QStringLiteral("et %1 autre(s)").arg(en_erreur.size() - NOMS_EN_ERREUR_MAX);
        texte += QStringLiteral("\nEn erreur : %1").arg(cites.join(QStringLiteral(", ")));
    }
    texte += QStringLiteral("\nCliquez pour voir les résultats du lot.");
    Toast* toast =
        toasts_->afficher(texte, en_erreur.isEmpty() ? QStringLiteral("succes") : QStringLiteral("attention"));
    toast->rendre_cliquable();
    connect(toast, &Toast::clique, this, [this] {
        panneau_lot->show();
        panneau_lot->raise();
    });
    // section() keeps what precedes the first line break, which leaves the cited codes and the
    // invitation to click out of the status bar.
    statusBar()->showMessage(texte.section(QLatin1Char('\n'), 0, 0), DUREE_MESSAGE_STATUT_MS);
}

void AnalyseurMarquageApp::exporter_rapport_lot() {
    if (!panneau_lot->a_un_lot()) return;
    const BilanLot& r = panneau_lot->resultats();
    // A batch without a valid analysis date takes the current time. The same value goes into the
    // proposed file name and into the report, so the two agree: an analysis at 14:05 gives a name
    // ending in "_1405.pdf".
    const QDateTime date = r.provenance.date_analyse.isValid() ? r.provenance.date_analyse : QDateTime::currentDateTime();
    const QString propose = QStringLiteral("rapport_lot_%1.pdf").arg(date.toString(QStringLiteral("yyyyMMdd_HHmm")));
    const QString chemin = QFileDialog::getSaveFileName(this, QStringLiteral("Enregistrer le rapport du lot"),
                                                        QDir(dossier_depart(GenreDossier::Export)).filePath(propose),
                                                        QStringLiteral("PDF (*.pdf)"));
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);
    // Filled once, ahead of the write, so that every retry hands the generator the same data.
    DonneesRapportLot donnees;
    donnees.date = date;
    donnees.version_app = VERSION_APP;
    donnees.chemin_logo = chemin_depuis_qstring(chemin_ressource(QStringLiteral("assets/logo.png")));
    donnees.lignes = r.lignes;
    donnees.provenance = r.provenance;
    const bool ecrit = _ecrire_avec_reessai(
        [&] {
            // Override cursors stack up, so each set needs its restore on both ways out. On
            // failure the restore also has to come before the rethrow, or the retry dialog would
            // open under the wait cursor.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            try {
                generer_rapport_lot_pdf(chemin_depuis_qstring(chemin), donnees);
            } catch (...) {
                QApplication::restoreOverrideCursor();
                throw;
            }
            QApplication::restoreOverrideCursor();
        },
        chemin, QStringLiteral("Rapport du lot"));
    if (!ecrit) return;
    journal.info("Rapport du lot exporté (%zu lignes)", donnees.lignes.size());
    enregistrer("export_pdf_lot", {{"lot", static_cast<int>(donnees.lignes.size())}});
    notifier(QStringLiteral("Rapport du lot créé : %1").arg(nom_sans_dossier(chemin)));
}

void AnalyseurMarquageApp::exporter_correspondance_lot() {
    if (!panneau_lot->a_un_lot()) return;
    QMessageBox boite(QMessageBox::Warning, QStringLiteral("Table de correspondance"),
                      QStringLiteral("Ce fichier relie chaque code du lot au nom réel de son fichier : il identifie "
                                     "les images."),
                      QMessageBox::NoButton, this);
    boite.setInformativeText(QStringLiteral(
        "Gardez-le avec les données d'origine, jamais avec les résultats que vous partagez. Dalvexor ne l'écrit "
        "nulle part ailleurs : ni dans les journaux, ni dans les rapports, ni dans l'archive de diagnostic."));
    QPushButton* exporter = boite.addButton(QStringLiteral("Exporter…"), QMessageBox::AcceptRole);
    boite.setEscapeButton(boite.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole));
    boite.setDefaultButton(exporter);
    boite.exec();
    // Only the export button goes on; Escape and closing the box both count as "Annuler".
    if (boite.clickedButton() != exporter) return;
    const QString chemin = QFileDialog::getSaveFileName(
        this, QStringLiteral("Enregistrer la table de correspondance"),
        QDir(dossier_depart(GenreDossier::Export)).filePath(QStringLiteral("correspondance_lot.csv")),
        QStringLiteral("CSV (*.csv)"));
    if (chemin.isEmpty()) return;
    retenir_dossier(GenreDossier::Export, chemin);
    // Computed once, outside the lambda, so that a retry writes the same pairs and the counts
    // given below match the file.
    const std::vector<CorrespondanceNom> paires = correspondances(panneau_lot->resultats());
    const bool ecrit = _ecrire_avec_reessai(
        [&] { ecrire_correspondance_csv(chemin_depuis_qstring(chemin), paires); }, chemin,
        QStringLiteral("Table de correspondance"));
    if (!ecrit) return;
    // Le fichier écrit n'est désigné que par son code, même sans pseudonymes.
    const QString code = nom_montre(nom_sans_dossier(chemin), sel_anonymisation(), true);
    journal.info("Table de correspondance exportée (%zu lignes)", paires.size());
    enregistrer("export_correspondance", {{"lignes", static_cast<int>(paires.size())}, {"fichier", code.toStdString()}});
    notifier(QStringLiteral("Table de correspondance enregistrée (%1 ligne(s)) : gardez-la avec les données d'origine.")
                 .arg(paires.size()));
}

void AnalyseurMarquageApp::ouvrir_image_du_lot(int index) {
    const BilanLot& r = panneau_lot->resultats();
    // Valid indexes run from 0 to chemins.size() - 1: with three paths, -1 and 3 are both ignored
    // without a message.
    if (index < 0 || static_cast<std::size_t>(index) >= r.chemins.size()) return;
    if (!verifier_sauvegarde()) return;
    // Set after the question on unsaved work, so a refusal leaves no batch settings waiting for
    // some other image, and before ouvrir_image, which is the opening they are meant for.
    parametres_prochaine_image_ = r.parametres;
    ouvrir_image(chemin_vers_qstring(r.chemins[static_cast<std::size_t>(index)]));
}

}  // namespace dalvexor
