#include "app/app.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <clocale>
#include <memory>

#include "base/journal.h"
#include "documents/preferences.h"
#include "moteur/ressources.h"
#include "support/audit.h"
#include "support/chemins.h"
#include "support/journal_fichier.h"
#include "support/telemetrie.h"
#include "support/temporaire.h"
#include "ui/boite_crash.h"
#include "ui/main_window.h"
#include "ui/styles.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.app");

constexpr int INTERVALLE_VEILLE_CAPTURE_MS = 100;
constexpr int DELAI_PEINTURE_CAPTURE_MS = 500;

// Met la fenêtre au premier plan alors qu'aucun geste de l'utilisateur ne l'a créée.
void montrer_au_premier_plan(AnalyseurMarquageApp& fenetre) {
    fenetre.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    fenetre.showMaximized();
    fenetre.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    fenetre.showMaximized();
    fenetre.raise();
    fenetre.activateWindow();
}

// Capture d'écran demandée par DALVEXOR_CAPTURE (parcours scripts/captures.sh) : dès que la
// fenêtre est montrée avec un premier résultat et qu'aucune passe ne court, elle est
// rendue dans le fichier PNG donné puis fermée comme par l'utilisateur.
void programmer_capture(AnalyseurMarquageApp& fenetre, const QString& chemin) {
    auto* veille = new QTimer(&fenetre);
    veille->setInterval(INTERVALLE_VEILLE_CAPTURE_MS);
    QObject::connect(veille, &QTimer::timeout, &fenetre, [veille, &fenetre, chemin] {
        if (!fenetre.isVisible()) return;
        // Sans gestionnaire de fenêtres (Xvfb), « agrandie » n'a pas d'effet : l'écran entier la remplace.
        const QRect ecran = fenetre.screen()->availableGeometry();
        if (fenetre.width() < ecran.width()) fenetre.setGeometry(ecran);
        if (fenetre.images_actuelles.empty() || fenetre.analyse_en_cours()) return;
        veille->stop();
        // Un tour de plus pour que l'image affichée soit peinte.
        QTimer::singleShot(DELAI_PEINTURE_CAPTURE_MS, &fenetre, [&fenetre, chemin] {
            const bool ecrit = fenetre.grab().save(chemin, "PNG");
            journal.info("Capture %s", ecrit ? "\u00e9crite" : "impossible \u00e0 \u00e9crire");
            fenetre.close();
        });
    });
    veille->start();
}

}  // namespace

std::optional<QString> extraire_fichier_a_ouvrir(const QStringList& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    return arguments.at(1);
}

void configurer_high_dpi() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

int executer_application(int argc, char** argv) {
    configurer_high_dpi();
    ApplicationProtegee application(argc, argv);
    // Même nom que la commande sans fenêtre : les deux partagent le dossier de données et le sel.
    QCoreApplication::setApplicationName(QString::fromLatin1(NOM_APPLICATION));
    // Qt adopte la locale de l'environnement : les nombres écrits par le C restent au format « 0.5 ».
    std::setlocale(LC_NUMERIC, "C");

    {
        const std::unique_ptr<QSettings> magasin = creer_reglages();
        appliquer_theme(&application, lire_preference(*magasin), dossier_images_qss());
    }
    configurer_journal();
    installer_crash_reporter();
    configurer_audit();
    purger_orphelins();
    const std::unique_ptr<QSettings> reglages = creer_reglages();
    const Preferences prefs(*reglages);
    configurer_sentry(prefs.sentry_consentement());
    configurer_opencv(prefs.opencl());
    journal.info("Lancement de Dalvexor");
    enregistrer("lancement");

    EcranChargement ecran;
    ecran.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ecran.show();
    const QString fichier = extraire_fichier_a_ouvrir(QCoreApplication::arguments()).value_or(QString());
    AnalyseurMarquageApp fenetre(fichier, reglages.get());
    QTimer::singleShot(DELAI_SPLASH_MS, &fenetre, [&ecran, &fenetre] {
        ecran.close();
        montrer_au_premier_plan(fenetre);
        // Au tour suivant de la boucle : la visite guidée, au premier démarrage seulement.
        QTimer::singleShot(0, &fenetre, [&fenetre] { fenetre.afficher_accueil(); });
    });

    const QString capture = qEnvironmentVariable("DALVEXOR_CAPTURE");
    if (!capture.isEmpty()) programmer_capture(fenetre, capture);

    const int code = QApplication::exec();
    journal.info("Fermeture de Dalvexor (code %d)", code);
    return code;
}

}  // namespace dalvexor
