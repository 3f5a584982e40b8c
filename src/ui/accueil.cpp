#include "ui/accueil.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/telemetrie.h"

namespace dalvexor {

const QString NOTE_TELEMETRIE_INDISPONIBLE = QStringLiteral(
    "Le service de rapports d'erreur n'est pas configur\u00e9 dans cette version : cette option est sans effet.");

namespace {

constexpr int LARGEUR_MIN_ASSISTANT = 560;
constexpr int HAUTEUR_MIN_ASSISTANT = 380;
constexpr int LARGEUR_MIN_BOITE = 520;
constexpr int ESPACEMENT_BOITE = 12;

const QString TEXTE_BIENVENUE = QStringLiteral(
    "Dalvexor mesure le marquage dans vos images en quelques clics.<br><br>"
    "Cette courte visite pr\u00e9sente l'essentiel (1 minute). Vous pouvez la rouvrir \u00e0 tout moment "
    "depuis <b>Aide \u2192 Visite guid\u00e9e\u2026</b>");
const QString TEXTE_PRET = QStringLiteral(
    "Ouvrez une image depuis <b>Fichier \u2192 Image</b>, ou d\u00e9posez-la sur la fen\u00eatre, pour commencer.");

QLabel* _label_enveloppe(const QString& texte, QWidget* parent) {
    auto* label = new QLabel(texte, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    return label;
}

QWizardPage* _page_texte(const QString& titre, const QString& texte) {
    auto* page = new QWizardPage;
    page->setTitle(titre);
    auto* disposition = new QVBoxLayout(page);
    disposition->addWidget(_label_enveloppe(texte, page));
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
         QStringLiteral("Menu <b>Fichier \u2192 Image</b> (PNG, JPEG, TIFF, BMP) pour cr\u00e9er un projet, ou "
                        "<b>Fichier \u2192 Ouvrir</b> pour reprendre un projet <b>.abx</b>. Vous pouvez aussi "
                        "d\u00e9poser l'image ou le projet sur la fen\u00eatre. Vos projets r\u00e9cents sont dans "
                        "<b>Fichier \u2192 Fichiers r\u00e9cents</b>.")},
        {QStringLiteral("2. R\u00e9gler l'analyse"),
         QStringLiteral("Le panneau de gauche regroupe les r\u00e9glages : \u00ab\u00a0Image\u00a0\u00bb "
                        "(luminosit\u00e9, contraste), \u00ab\u00a0D\u00e9tection\u00a0\u00bb (sensibilit\u00e9 du "
                        "tissu et du marquage), \u00ab\u00a0Nettoyage\u00a0\u00bb et "
                        "\u00ab\u00a0Extr\u00e9mit\u00e9s\u00a0\u00bb. Le r\u00e9sultat se met \u00e0 jour "
                        "automatiquement ; <b>Ctrl+Z</b> et <b>Ctrl+Y</b> annulent et r\u00e9tablissent chaque "
                        "r\u00e9glage, <b>\u00c9dition \u2192 R\u00e9initialiser les r\u00e9glages</b> les remet "
                        "tous \u00e0 leur valeur par d\u00e9faut.")},
        {QStringLiteral("3. Corriger et mesurer"),
         QStringLiteral("Dans la barre d'outils, \u00ab\u00a0Centre\u00a0\u00bb place le centre \u00e0 la main et "
                        "\u00ab\u00a0Gomme\u00a0\u00bb exclut des zones de l'analyse ; le menu <b>\u00c9dition</b> "
                        "les remet comme avant. D\u00e9finissez l'\u00e9chelle dans <b>Outils \u2192 D\u00e9finir "
                        "l'\u00e9chelle\u2026</b> pour obtenir des mesures en \u00b5m, mm\u2026")},
        {QStringLiteral("4. R\u00e9sultats et exports"),
         QStringLiteral("Le <b>tableau de bord</b> (\u00e0 droite) r\u00e9sume les mesures. Le menu <b>Exporter</b> "
                        "propose un tableur Excel, un rapport PDF pr\u00eat \u00e0 imprimer et les images de chaque "
                        "\u00e9tape. N'oubliez pas <b>Ctrl+S</b> pour enregistrer le projet.")},
    }};
    return etapes;
}

// ---------------------------------------------------------------- assistant

PageConfidentialite::PageConfidentialite(bool pseudonymiser, bool consentement, QWidget* parent)
    : QWizardPage(parent) {
    setTitle(QStringLiteral("Vos donn\u00e9es et votre vie priv\u00e9e"));
    const bool service = disponible();
    auto* disposition = new QVBoxLayout(this);
    disposition->addWidget(_label_enveloppe(
        QStringLiteral("Dalvexor travaille <b>localement</b> : vos images ne quittent jamais votre ordinateur. "
                       "Deux r\u00e9glages prot\u00e8gent les donn\u00e9es de sant\u00e9 ; vous pourrez les modifier "
                       "dans <b>Outils \u2192 Confidentialit\u00e9\u2026</b>"),
        this));
    // Les cases ne passent pas à la ligne d'elles-mêmes : leurs textes sont coupés en deux
    // lignes pour tenir dans la largeur de l'assistant.
    case_pseudo = new QCheckBox(
        QStringLiteral("Remplacer automatiquement le nom des images\npar un code anonyme (recommand\u00e9)"), this);
    case_pseudo->setChecked(pseudonymiser);
    disposition->addWidget(case_pseudo);
    case_sentry = new QCheckBox(
        QStringLiteral("Envoyer des rapports d'erreur anonymes\npour aider \u00e0 corriger les plantages"), this);
    case_sentry->setChecked(consentement && service);
    case_sentry->setEnabled(service);
    disposition->addWidget(case_sentry);
    QString detail =
        QStringLiteral("Ces rapports ne contiennent ni image, ni nom de fichier, ni chemin, ni identit\u00e9. ");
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
    setButtonText(QWizard::BackButton, QStringLiteral("Pr\u00e9c\u00e9dent"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Passer"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Commencer"));

    addPage(_page_texte(QStringLiteral("Bienvenue"), TEXTE_BIENVENUE));
    for (const EtapeVisite& etape : etapes_visite()) addPage(_page_texte(etape.titre, etape.texte));
    page_confidentialite = new PageConfidentialite(pseudonymiser, consentement);
    addPage(page_confidentialite);
    addPage(_page_texte(QStringLiteral("Tout est pr\u00eat"), TEXTE_PRET));
    // Ouverte assez grande pour ses pages dans la police du thème : aucune case n'est coupée.
    ensurePolished();
    resize(sizeHint().expandedTo(minimumSize()));
}

std::pair<bool, bool> AssistantAccueil::choix() const {
    return {page_confidentialite->case_pseudo->isChecked(), page_confidentialite->case_sentry->isChecked()};
}

// ---------------------------------------------------------------- boîte de confidentialité

BoiteConfidentialite::BoiteConfidentialite(bool pseudonymiser, bool consentement, bool opencl, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confidentialit\u00e9 et donn\u00e9es"));
    setMinimumWidth(LARGEUR_MIN_BOITE);
    const bool service = disponible();
    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(ESPACEMENT_BOITE);

    disposition->addWidget(_titre_dialogue(QStringLiteral("Donn\u00e9es de sant\u00e9"), this));
    case_pseudo = new QCheckBox(
        QStringLiteral("Pseudonymiser le nom des images \u00e0 l'import (projets .abx, exports et journaux)"), this);
    case_pseudo->setChecked(pseudonymiser);
    disposition->addWidget(case_pseudo);
    disposition->addWidget(_label_enveloppe(
        QStringLiteral("Le contenu des images n'est jamais modifi\u00e9 : si une image porte un nom ou un "
                       "num\u00e9ro de patient <i>incrust\u00e9 dans les pixels</i>, recadrez-la ou masquez-le "
                       "avant l'analyse."),
        this));

    disposition->addWidget(_titre_dialogue(QStringLiteral("Rapports d'erreur"), this));
    case_sentry = new QCheckBox(QStringLiteral("Envoyer des rapports d'erreur anonymes (facultatif)"), this);
    case_sentry->setChecked(consentement && service);
    case_sentry->setEnabled(service);
    if (!service) case_sentry->setToolTip(NOTE_TELEMETRIE_INDISPONIBLE);
    disposition->addWidget(case_sentry);

    disposition->addWidget(_titre_dialogue(QStringLiteral("Performances"), this));
    case_opencl =
        new QCheckBox(QStringLiteral("Utiliser l'acc\u00e9l\u00e9ration OpenCL si le mat\u00e9riel la prend en charge"),
                      this);
    case_opencl->setChecked(opencl);
    disposition->addWidget(case_opencl);

    auto* boutons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    boutons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    connect(boutons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(boutons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    disposition->addWidget(boutons);
}

std::tuple<bool, bool, bool> BoiteConfidentialite::valeurs() const {
    return {case_pseudo->isChecked(), case_sentry->isChecked(), case_opencl->isChecked()};
}

}  // namespace dalvexor
