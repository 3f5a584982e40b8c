#include "app/app.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QSettings>
#include <QTimer>

#include <clocale>
#include <memory>
#include <utility>

#include "base/journal.h"
#include "documents/preferences.h"
#include "moteur/images_vierges.h"
#include "moteur/ressources.h"
#include "support/audit.h"
#include "support/chemins.h"
#include "support/journal_fichier.h"
#include "support/telemetrie.h"
#include "support/temporaire.h"
#include "ui/boite_crash.h"
#include "ui/main_window.h"
#include "ui/maj.h"
#include "ui/styles.h"
#include "ui/widgets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.app");

// Met la fenêtre au premier plan alors qu'aucun geste de l'utilisateur ne l'a créée.
void montrer_au_premier_plan(AnalyseurMarquageApp& fenetre) {
    fenetre.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    fenetre.showMaximized();
    fenetre.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    fenetre.showMaximized();
    fenetre.raise();
    fenetre.activateWindow();
}

// Textes de Qt que sa traduction française n'a pas (types de la boîte de fichiers). Installée
// avant elle, elle n'est consultée qu'en dernier : une traduction de Qt, si elle existe, l'emporte.
class TraductionsComplementaires : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* contexte, const char* texte, const char*, int) const override {
        if (qstrcmp(contexte, "QAbstractFileIconProvider") != 0) return {};
        static const std::pair<const char*, const char*> TEXTES[] = {
            {"Folder", "Dossier"}, {"Drive", "Lecteur"}, {"File", "Fichier"},
            {"Unknown", "Inconnu"}, {"Shortcut", "Raccourci"}, {"Alias", "Alias"}};
        for (const auto& [anglais, francais] : TEXTES)
            if (qstrcmp(texte, anglais) == 0) return QString::fromUtf8(francais);
        return {};
    }
};

}  // namespace

std::optional<QString> extraire_fichier_a_ouvrir(const QStringList& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    return arguments.at(1);
}

QStringList dossiers_traductions_qt() {
    const QDir programme(QCoreApplication::applicationDirPath());
    return {programme.filePath(QStringLiteral("translations")), programme.absolutePath(),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString installer_traductions_qt() {
    // Locale d'affichage fixe, quelle que soit celle du système : les types de fichiers
    // (« archive ZIP »), les dates des boîtes de fichiers et les champs numériques sont en français.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QCoreApplication::installTranslator(new TraductionsComplementaires(QCoreApplication::instance()));
    for (const QString& dossier : dossiers_traductions_qt()) {
        auto traduction = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (!traduction->load(QStringLiteral("qtbase_fr"), dossier)) continue;
        QCoreApplication::installTranslator(traduction.release());
        return dossier;
    }
    journal.avertissement("Traduction française de Qt introuvable : ses boîtes standard resteront en anglais");
    return {};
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
    installer_traductions_qt();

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
    installer_allocateur_images();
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
        fenetre.mises_a_jour().planifier_verification_silencieuse();
        // Au tour suivant de la boucle : la visite guidée, au premier démarrage seulement.
        QTimer::singleShot(0, &fenetre, [&fenetre] { fenetre.afficher_accueil(); });
    });

    const int code = QApplication::exec();
    journal.info("Fermeture de Dalvexor (code %d)", code);
    return code;
}

}  // namespace dalvexor
