#pragma once
// Réglages de l'utilisateur : le magasin QSettings de l'application (organisation
// et application « Dalvexor », format natif, portée de l'utilisateur), la table
// de toutes les clés qu'il contient, et un accès typé aux quatre préférences de
// confidentialité, de performance et de premier démarrage. Chaque écriture est
// poussée aussitôt vers le stockage, pour qu'un plantage juste après un choix de
// confidentialité ne le perde pas.
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include <QSettings>

#include "moteur/metadonnees_image.h"
#include "support/chemins.h"

namespace dalvexor {

// Organisation et application du magasin : le nom commun aux deux exécutables.
inline constexpr const char* ORGANISATION = NOM_APPLICATION;

// Une clé du magasin de réglages : son nom, son type, sa valeur par défaut
// (vide quand il n'y en a pas) et l'unité qui la lit ou l'écrit.
struct CleReglage {
    std::string_view cle;
    std::string_view type;
    std::string_view defaut;
    std::string_view proprietaire;
};

// Toutes les clés que l'application garde dans le magasin.
inline constexpr std::array<CleReglage, 17> CLES_REGLAGES = {{
    {"pseudonymiser_imports", "booléen", "true", "preferences"},
    {"sentry_consentement", "booléen", "false", "preferences"},
    {"onboarding_termine", "booléen", "false", "preferences"},
    {"opencl", "booléen", "true", "preferences"},
    {"fichiers_recents", "liste de textes", "", "recents"},
    {"theme", "texte : sombre, clair ou auto", "sombre", "ui/styles (lecture), ui/main_window (écriture)"},
    {"fenetre/geometrie", "octets", "", "ui/main_window"},
    {"fenetre/splitter", "octets", "", "ui/main_window"},
    {"maj_auto", "booléen", "true", "ui/maj"},
    {"maj_version_ignoree", "texte", "", "ui/maj"},
    {"dossiers/image", "texte : chemin d'un dossier", "", "preferences"},
    {"dossiers/projet", "texte : chemin d'un dossier", "", "preferences"},
    {"dossiers/export", "texte : chemin d'un dossier", "", "preferences"},
    {"dossiers/lot", "texte : chemin d'un dossier", "", "preferences"},
    {"canaux/2", "texte : B,V,R", "", "ui/main_window"},
    {"canaux/3", "texte : B,V,R", "", "ui/main_window"},
    {"canaux/4", "texte : B,V,R", "", "ui/main_window"},
}};

// Les genres de boîtes de fichiers, chacune rouverte dans le dernier dossier de son genre.
enum class GenreDossier { Image, Projet, Export, Lot };

// Nouveau magasin de réglages de l'utilisateur (organisation et application ORGANISATION).
std::unique_ptr<QSettings> creer_reglages();

// Préférences typées sur un magasin qu'elles ne possèdent pas ; chaque lecture va au magasin.
class Preferences {
public:
    explicit Preferences(QSettings& reglages);

    // Noms d'images remplacés par des pseudonymes (vrai par défaut).
    bool pseudonymiser_imports() const;
    void definir_pseudonymiser_imports(bool valeur);
    // Consentement aux rapports d'erreur à distance (faux par défaut).
    bool sentry_consentement() const;
    void definir_sentry_consentement(bool valeur);
    // Visite guidée déjà fermée une fois (faux par défaut).
    bool onboarding_termine() const;
    void definir_onboarding_termine(bool valeur);
    // OpenCL permis à la bibliothèque d'images (vrai par défaut).
    bool opencl() const;
    void definir_opencl(bool valeur);
    // Dernier dossier choisi dans une boîte de ce genre (vide s'il n'y en a pas encore).
    QString dernier_dossier(GenreDossier genre) const;
    void retenir_dossier(GenreDossier genre, const QString& dossier);

    // Correspondance des canaux choisie la dernière fois pour un fichier de `canaux`
    // canaux (2 à CANAUX_MAX) ; rien si aucune, ou si la valeur rangée est illisible.
    std::optional<Correspondance> correspondance_canaux(int canaux) const;
    void definir_correspondance_canaux(int canaux, const Correspondance& correspondance);

private:
    bool lire(const char* cle, bool defaut) const;
    void ecrire(const char* cle, bool valeur);

    QSettings& reglages_;
};

}  // namespace dalvexor
