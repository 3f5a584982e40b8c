#pragma once
// Boîtes de dialogue de l'application. BoiteMetadonneesRapport demande, avant le
// choix du fichier, l'identifiant de l'échantillon, le choix d'anonymiser et les
// remarques du rapport PDF. BoiteMiseAJour présente une nouvelle version et ses
// notes, puis la progression de son téléchargement.
#include <optional>

#include <QDialog>

#include "documents/mise_a_jour.h"
#include "documents/rapport.h"
#include "moteur/metadonnees_image.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace dalvexor {

class BoiteMetadonneesRapport : public QDialog {
    Q_OBJECT
public:
    // Pré-remplie avec la saisie précédente, ou les valeurs par défaut.
    explicit BoiteMetadonneesRapport(QWidget* parent = nullptr,
                                     const std::optional<MetadonneesRapport>& precedentes = std::nullopt);

    // Les textes exactement tels que saisis (sans ébarbage) et l'état de la case.
    MetadonneesRapport metadonnees() const;

private:
    QLineEdit* champ_identifiant_ = nullptr;
    QCheckBox* case_anonymiser_ = nullptr;
    QPlainTextEdit* champ_notes_ = nullptr;
};

// Canaux d'un fichier à plusieurs canaux : quel canal donne le bleu (tissu), le vert
// (marquage) et le rouge. « Garder » accepte la correspondance montrée.
class BoiteCanaux : public QDialog {
    Q_OBJECT
public:
    BoiteCanaux(int canaux, const Correspondance& proposee, QWidget* parent = nullptr);

    Correspondance correspondance() const;
    // Listes du bleu, du vert et du rouge ; entrée 0 « Aucun », puis « Canal 1 »…
    std::array<QComboBox*, 3> listes{};
};

// Boîte modale d'une nouvelle version. États : offre (« Ignorer cette version »,
// « Plus tard », « Mettre à jour »), téléchargement (barre, « Annuler »), échec
// (« Réessayer », « Fermer ») et vérifié. Elle ne télécharge rien elle-même : elle
// émet mise_a_jour_demandee et annulation_demandee, et le gestionnaire lui renvoie
// la progression, l'échec ou la réussite. Échap et la case de fermeture passent par
// reject() : pendant un téléchargement, ils l'annulent.
class BoiteMiseAJour : public QDialog {
    Q_OBJECT
public:
    // Avec le gestionnaire de paquets, la boîte ne télécharge rien : elle dit où trouver le
    // paquet (adresse_paquet du manifeste) et n'offre que « Ignorer cette version » et « Fermer ».
    BoiteMiseAJour(Manifeste manifeste, const QString& version_installee, QWidget* parent = nullptr,
                   ModeInstallation mode = ModeInstallation::Installeur);

    // Octets reçus et total attendu (0 quand il n'est pas annoncé).
    void rafraichir_progression(int recus, int total);
    void afficher_erreur(const QString& message);
    void afficher_installation();
    bool telechargement_en_cours() const { return _telechargement; }

    void reject() override;

signals:
    void mise_a_jour_demandee();
    void annulation_demandee();
    void version_ignoree(const QString& version);

private:
    void _demarrer();
    void _ignorer();

    const Manifeste _manifeste;
    bool _telechargement = false;
    QProgressBar* barre_ = nullptr;
    QLabel* statut_ = nullptr;
    QPushButton* bouton_ignorer_ = nullptr;
    QPushButton* bouton_plus_tard_ = nullptr;
    QPushButton* bouton_maj_ = nullptr;
};

}  // namespace dalvexor
