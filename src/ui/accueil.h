#pragma once
// Les deux endroits où l'utilisateur fait ses choix de confidentialité :
// AssistantAccueil, la visite guidée en sept pages (bienvenue, quatre étapes, choix de
// confidentialité, fin) montrée au premier démarrage et depuis l'aide ;
// BoiteConfidentialite, la boîte « Confidentialité… » des outils, qui reprend les deux
// choix et y ajoute l'accélération OpenCL. Elles ne font que recueillir : la fenêtre
// principale enregistre et applique. Sans service de rapports d'erreur configuré, la case
// du consentement est grisée, décochée, et une note dit pourquoi. Fil de l'interface.
#include <QDialog>
#include <QString>
#include <QWizard>
#include <QWizardPage>

#include <array>
#include <tuple>
#include <utility>

class QCheckBox;
class QLabel;

namespace dalvexor {

extern const QString NOTE_TELEMETRIE_INDISPONIBLE;

// Une étape de la visite : titre et texte enrichi (balises Qt rendues).
struct EtapeVisite {
    QString titre;
    QString texte;
};

// Les quatre étapes de la visite, dans l'ordre.
const std::array<EtapeVisite, 4>& etapes_visite();

// Page des choix de confidentialité de l'assistant.
class PageConfidentialite : public QWizardPage {
    Q_OBJECT
public:
    PageConfidentialite(bool pseudonymiser, bool consentement, QWidget* parent = nullptr);

    QCheckBox* case_pseudo = nullptr;
    QCheckBox* case_sentry = nullptr;
    QLabel* label_detail = nullptr;
};

// Visite guidée : « Passer » la rejette, « Commencer » l'accepte.
class AssistantAccueil : public QWizard {
    Q_OBJECT
public:
    explicit AssistantAccueil(bool pseudonymiser = true, bool consentement = false, QWidget* parent = nullptr);

    // (pseudonymiser, consentement) : les deux cases de la page de confidentialité.
    std::pair<bool, bool> choix() const;

    PageConfidentialite* page_confidentialite = nullptr;
};

// Boîte « Confidentialité et données » : pseudonymes, rapports d'erreur, OpenCL.
class BoiteConfidentialite : public QDialog {
    Q_OBJECT
public:
    BoiteConfidentialite(bool pseudonymiser, bool consentement, bool opencl, QWidget* parent = nullptr);

    // (pseudonymiser, consentement, opencl) : les trois cases.
    std::tuple<bool, bool, bool> valeurs() const;

    QCheckBox* case_pseudo = nullptr;
    QCheckBox* case_sentry = nullptr;
    QCheckBox* case_opencl = nullptr;
};

}  // namespace dalvexor
