/*
 * Builds the guided tour and the privacy dialog from starting values passed by the caller. Both
 * ask disponible() whether error reports can be sent and tie the consent box to the answer, so
 * consent reads false when the service is absent. The tour lines up text pages made by small
 * helpers around one page with check boxes. choix() and valeurs() read the boxes directly, whether
 * the window was accepted or rejected, so the caller has to look at that result itself and read
 * them while the window still exists.
 */
#include "ui/accueil.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/telemetrie.h"

namespace dalvexor {

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would stay private to this file.
const QString NOTE_TELEMETRIE_INDISPONIBLE = QStringLiteral(
    "Le service de rapports d'erreur n'est pas configuré dans cette version : cette option est sans effet.");

namespace {

// Lower bounds only: the tour may open larger, since its constructor also takes the size its pages
// ask for.
constexpr int LARGEUR_MIN_ASSISTANT = 560;
constexpr int HAUTEUR_MIN_ASSISTANT = 380;
constexpr int LARGEUR_MIN_BOITE = 520;
constexpr int ESPACEMENT_BOITE = 12;

const QString TEXTE_BIENVENUE = QStringLiteral(
    "Dalvexor mesure le marquage dans vos images en quelques clics.<br><br>"
    "Cette courte visite présente l'essentiel (1 minute). Vous pouvez la rouvrir à tout moment "
    "depuis <b>Aide → Visite guidée…</b>");
const QString TEXTE_PRET = QStringLiteral(
    "Ouvrez une image depuis <b>Fichier → Image</b>, ou déposez-la sur la fenêtre, pour commencer.");

QLabel* _label_enveloppe(const QString& texte, QWidget* parent) {
    auto* label = new QLabel(texte, parent);
    label->setWordWrap(true);
    // Fixed to rich text instead of left to Qt's detection, so tags are rendered in every text
    // passed here; a literal < or & in such a text has to be escaped.
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    return label;
}

// The page is created without a parent: addPage makes the wizard its owner, so each page made here
// must be added to one.
QWizardPage* _page_texte(const QString& titre, const QString& texte) {
    auto* page = new QWizardPage;
    page->setTitle(titre);
    auto* disposition = new QVBoxLayout(page);
    disposition->addWidget(_label_enveloppe(texte, page));
    // The stretch takes the spare height and keeps the text at the top of the page.
    disposition->addStretch();
    return page;
}

QLabel* _titre_dialogue(const QString& texte, QWidget* parent) {
    auto* label = new QLabel(texte, parent);
    label->setObjectName("TitreDialogue");
    return label;
}

}  // namespace

// Les noms de la fenêtre que la visite cite : chemins de menus et raccourcis en gras,
// sections et boutons entre guillemets, tels que la fenêtre les écrit.
const std::array<EtapeVisite, 4>& etapes_visite() {
    static const std::array<EtapeVisite, 4> etapes = {{
        {QStringLiteral("1. Charger une image"),
         QStringLiteral("Menu <b>Fichier → Image</b> (PNG, JPEG, TIFF, BMP) pour créer un projet, ou "
                        "<b>Fichier → Ouvrir</b> pour reprendre un projet <b>.abx</b>. Vous pouvez aussi "
                        "déposer l'image ou le projet sur la fenêtre. Vos projets récents sont dans "
                        "<b>Fichier → Fichiers récents</b>.")},
        {QStringLiteral("2. Régler l'analyse"),
         QStringLiteral("Le panneau de gauche regroupe les réglages : «\u00a0Image\u00a0» "
                        "(luminosité, contraste), «\u00a0Détection\u00a0» (sensibilité du "
                        "tissu et du marquage), «\u00a0Nettoyage\u00a0» et "
                        "«\u00a0Extrémités\u00a0». Le résultat se met à jour "
                        "automatiquement ; <b>Ctrl+Z</b> et <b>Ctrl+Y</b> annulent et rétablissent chaque "
                        "réglage, <b>Édition → Réinitialiser les réglages</b> les remet "
                        "tous à leur valeur par défaut.")},
        {QStringLiteral("3. Corriger et mesurer"),
         QStringLiteral("Dans la barre d'outils, «\u00a0Centre\u00a0» place le centre à la main et "
                        "«\u00a0Gomme\u00a0» exclut des zones de l'analyse ; le menu <b>Édition</b> "
                        "les remet comme avant. Définissez l'échelle dans <b>Outils → Définir "
                        "l'échelle…</b> pour obtenir des mesures en µm, mm…")},
        {QStringLiteral("4. Résultats et exports"),
         QStringLiteral("Le <b>tableau de bord</b> (à droite) résume les mesures. Le menu <b>Exporter</b> "
                        "propose un tableur Excel, un rapport PDF prêt à imprimer et les images de chaque "
                        "étape. N'oubliez pas <b>Ctrl+S</b> pour enregistrer le projet.")},
    }};
    return etapes;
}

// ---------------------------------------------------------------- assistant

PageConfidentialite::PageConfidentialite(bool pseudonymiser, bool consentement, QWidget* parent)
    : QWizardPage(parent) {
    setTitle(QStringLiteral("Vos données et votre vie privée"));
    // Read once: the page does not follow a later change of the service while it is open.
    const bool service = disponible();
    auto* disposition = new QVBoxLayout(this);
    disposition->addWidget(_label_enveloppe(
        QStringLiteral("Dalvexor travaille <b>localement</b> : vos images ne quittent jamais votre ordinateur. "
                       "Deux réglages protègent les données de santé ; vous pourrez les modifier "
                       "dans <b>Outils → Confidentialité…</b>"),
        this));
    // Les cases ne passent pas à la ligne d'elles-mêmes : leurs textes sont coupés en deux
    // lignes pour tenir dans la largeur de l'assistant.
    case_pseudo = new QCheckBox(
        QStringLiteral("Remplacer automatiquement le nom des images\npar un code anonyme (recommandé)"), this);
    case_pseudo->setChecked(pseudonymiser);
    disposition->addWidget(case_pseudo);
    case_sentry = new QCheckBox(
        QStringLiteral("Envoyer des rapports d'erreur anonymes\npour aider à corriger les plantages"), this);
    // With consentement true and service false, the box is unchecked and greyed, and choix() then
    // reports false although true was passed in.
    case_sentry->setChecked(consentement && service);
    case_sentry->setEnabled(service);
    disposition->addWidget(case_sentry);
    QString detail =
        QStringLiteral("Ces rapports ne contiennent ni image, ni nom de fichier, ni chemin, ni identité. ");
    // The text before it ends with a space so that the note can follow as the next sentence.
    if (!service) detail += NOTE_TELEMETRIE_INDISPONIBLE;
    label_detail = _label_enveloppe(detail, this);
    label_detail->setObjectName("CarteTitre");
    disposition->addWidget(label_detail);
    disposition->addStretch();
}

AssistantAccueil::AssistantAccueil(bool pseudonymiser, bool consentement, QWidget* parent) : QWizard(parent) {
    setWindowTitle(QStringLiteral("Bienvenue dans Dalvexor"));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setMinimumSize(LARGEUR_MIN_ASSISTANT, HAUTEUR_MIN_ASSISTANT);
    setButtonText(QWizard::NextButton, QStringLiteral("Suivant"));
    setButtonText(QWizard::BackButton, QStringLiteral("Précédent"));
    // Only the label changes: the button still rejects the wizard.
    setButtonText(QWizard::CancelButton, QStringLiteral("Passer"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Commencer"));

    // addPage gives increasing numbers in call order and Next follows them, so the order of these
    // calls is the order of the tour.
    addPage(_page_texte(QStringLiteral("Bienvenue"), TEXTE_BIENVENUE));
    for (const EtapeVisite& etape : etapes_visite()) addPage(_page_texte(etape.titre, etape.texte));
    // The pointer is kept for choix(); the wizard owns the page once it is added.
    page_confidentialite = new PageConfidentialite(pseudonymiser, consentement);
    addPage(page_confidentialite);
    addPage(_page_texte(QStringLiteral("Tout est prêt"), TEXTE_PRET));
    // Ouverte assez grande pour ses pages dans la police du thème : aucune case n'est coupée.
    ensurePolished();
    // The style has to be applied before sizeHint() is read, otherwise the hint would be computed
    // with another font. expandedTo keeps the larger value in each direction: a hint of 600 x 350
    // against the minimum of 560 x 380 opens at 600 x 380.
    resize(sizeHint().expandedTo(minimumSize()));
}

// Works even if the privacy page was never reached: its boxes exist from construction and then
// still hold their starting values.
std::pair<bool, bool> AssistantAccueil::choix() const {
    return {page_confidentialite->case_pseudo->isChecked(), page_confidentialite->case_sentry->isChecked()};
}

// ---------------------------------------------------------------- boîte de confidentialité

BoiteConfidentialite::BoiteConfidentialite(bool pseudonymiser, bool consentement, bool opencl, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confidentialité et données"));
    setMinimumWidth(LARGEUR_MIN_BOITE);
    const bool service = disponible();
    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(ESPACEMENT_BOITE);

    disposition->addWidget(_titre_dialogue(QStringLiteral("Données de santé"), this));
    case_pseudo = new QCheckBox(
        QStringLiteral("Pseudonymiser le nom des images à l'import (projets .abx, exports et journaux)"), this);
    case_pseudo->setChecked(pseudonymiser);
    disposition->addWidget(case_pseudo);
    disposition->addWidget(_label_enveloppe(
        QStringLiteral("Le contenu des images n'est jamais modifié : si une image porte un nom ou un "
                       "numéro de patient <i>incrusté dans les pixels</i>, recadrez-la ou masquez-le "
                       "avant l'analyse."),
        this));

    disposition->addWidget(_titre_dialogue(QStringLiteral("Rapports d'erreur"), this));
    case_sentry = new QCheckBox(QStringLiteral("Envoyer des rapports d'erreur anonymes (facultatif)"), this);
    // Same rule as on the tour page: no service means unchecked and greyed, and here the reason
    // goes into the tool tip.
    case_sentry->setChecked(consentement && service);
    case_sentry->setEnabled(service);
    if (!service) case_sentry->setToolTip(NOTE_TELEMETRIE_INDISPONIBLE);
    disposition->addWidget(case_sentry);

    disposition->addWidget(_titre_dialogue(QStringLiteral("Performances"), this));
    case_opencl =
        new QCheckBox(QStringLiteral("Utiliser l'accélération OpenCL si le matériel la prend en charge"),
                      this);
    // Shown as given, without testing the hardware, unlike consent, which depends on the service.
    case_opencl->setChecked(opencl);
    disposition->addWidget(case_opencl);

    auto* boutons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Cancel is among the buttons requested just above, so button() finds it; the new text leaves
    // its reject role unchanged.
    boutons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    connect(boutons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(boutons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    disposition->addWidget(boutons);
}

// Three values of the same type told apart by position only: a caller that swaps two of them still
// compiles.
std::tuple<bool, bool, bool> BoiteConfidentialite::valeurs() const {
    return {case_pseudo->isChecked(), case_sentry->isChecked(), case_opencl->isChecked()};
}

}  // namespace dalvexor
