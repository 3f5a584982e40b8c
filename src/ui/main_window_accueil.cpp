// Apparence et choix de l'utilisateur de la fenêtre principale : changement de thème à
// chaud (menu, Ctrl+T) avec les visionneuses et toutes les icônes redessinées, choix de
// confidentialité et de calcul enregistrés puis appliqués, visite guidée du premier
// démarrage, boîte « À propos ».
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include "base/journal.h"
#include "base/version.h"
#include "documents/preferences.h"
#include "moteur/ressources.h"
#include "support/audit.h"
#include "support/telemetrie.h"
#include "ui/accueil.h"
#include "ui/styles.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.main_window");

const QString LIGNE_CREDITS = QStringLiteral("Réalisé avec Qt et OpenCV.");

}  // namespace

// ---------------------------------------------------------------- thème

void AnalyseurMarquageApp::changer_theme(const QString& preference) {
    preference_theme = preference;
    if (QAction* action = actions_theme.value(preference)) action->setChecked(true);
    reglages->setValue(CLE_REGLAGE_THEME, preference);
    const QString theme = appliquer_theme(qApp, preference, dossier_images_qss());
    appliquer_palette_widgets();
    rafraichir_icones();
    spinner_calcul->update();
    journal.info("Thème %s appliqué (préférence %s)", qPrintable(theme), qPrintable(preference));
}

void AnalyseurMarquageApp::basculer_theme() {
    changer_theme(theme_courant() == QStringLiteral("sombre") ? QStringLiteral("clair") : QStringLiteral("sombre"));
}

void AnalyseurMarquageApp::appliquer_palette_widgets() {
    // La feuille de style n'atteint pas le fond des scènes : chaque visionneuse le reprend.
    for (VisionneurInteractif* v : {visionneur, visionneur_avant, panneau_inspecteur->visionneur})
        v->appliquer_palette();
}

// ---------------------------------------------------------------- confidentialité

void AnalyseurMarquageApp::appliquer_confidentialite(bool pseudonymiser, bool consentement, bool opencl) {
    prefs->definir_pseudonymiser_imports(pseudonymiser);
    prefs->definir_sentry_consentement(consentement);
    prefs->definir_opencl(opencl);
    // Sans service configuré, les rapports restent coupés malgré le consentement : l'audit dit l'état réel.
    const bool rapports = configurer_sentry(consentement);
    configurer_opencv(opencl);
    enregistrer("consentement", {{"pseudonymisation", pseudonymiser}, {"rapports_erreur", rapports},
                                 {"opencl", opencl}});
}

void AnalyseurMarquageApp::ouvrir_confidentialite() {
    BoiteConfidentialite boite(prefs->pseudonymiser_imports(), prefs->sentry_consentement(), prefs->opencl(), this);
    if (boite.exec() != QDialog::Accepted) return;
    const auto [pseudonymiser, consentement, opencl] = boite.valeurs();
    appliquer_confidentialite(pseudonymiser, consentement, opencl);
    notifier(QStringLiteral("Paramètres de confidentialité enregistrés."), QStringLiteral("succes"));
}

void AnalyseurMarquageApp::afficher_accueil(bool forcer) {
    if (prefs->onboarding_termine() && !forcer) return;
    AssistantAccueil assistant(prefs->pseudonymiser_imports(), prefs->sentry_consentement(), this);
    const bool termine = assistant.exec() == QDialog::Accepted;
    // Fermée d'une façon ou d'une autre, la visite ne revient plus d'elle-même.
    prefs->definir_onboarding_termine(true);
    enregistrer("onboarding", {{"termine", termine}});
    if (!termine) return;
    const auto [pseudonymiser, consentement] = assistant.choix();
    appliquer_confidentialite(pseudonymiser, consentement, prefs->opencl());
}

// ---------------------------------------------------------------- à propos

void AnalyseurMarquageApp::a_propos() {
    QMessageBox::about(this, QStringLiteral("À propos de Dalvexor"),
                       QStringLiteral("<b>Dalvexor</b> %1<br>Analyse du marquage d'images.<br>%2")
                           .arg(QString::fromLatin1(VERSION_APP), LIGNE_CREDITS));
}

}  // namespace dalvexor
