/*
 * Builds three modal dialogs. Two are forms: they start from earlier or proposed values, and the
 * caller reads the result through metadonnees() or correspondance(). The update dialog moves
 * between states: its buttons emit signals, and whoever handles them reports back through
 * rafraichir_progression, afficher_erreur or afficher_installation. The _telechargement flag,
 * raised by _demarrer and lowered when the download ends or is abandoned, decides whether closing
 * the dialog also asks for a cancellation.
 */
#include "ui/dialogues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/nombres.h"

namespace dalvexor {

BoiteMetadonneesRapport::BoiteMetadonneesRapport(QWidget* parent, const std::optional<MetadonneesRapport>& precedentes)
    : QDialog(parent) {
    // A copy in both cases, so the fields below are filled without testing whether an earlier
    // entry exists.
    const MetadonneesRapport depart = precedentes.value_or(MetadonneesRapport{});
    setWindowTitle(QStringLiteral("Rapport PDF — informations"));
    setModal(true);
    setMinimumWidth(460);

    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(12);

    auto* introduction = new QLabel(
        QStringLiteral("Ces informations figureront dans le rapport. Évitez de saisir un nom : "
                       "préférez un numéro d'échantillon ou de dossier."),
        this);
    introduction->setWordWrap(true);
    disposition->addWidget(introduction);

    auto* formulaire = new QFormLayout;
    // fromStdString reads UTF-8 and toStdString writes it, so accents survive the round trip
    // through metadonnees().
    champ_identifiant_ = new QLineEdit(QString::fromStdString(depart.identifiant), this);
    champ_identifiant_->setPlaceholderText(QStringLiteral("Ex : échantillon 24-0312"));
    formulaire->addRow(QStringLiteral("Échantillon / patient :"), champ_identifiant_);

    case_anonymiser_ = new QCheckBox(QStringLiteral("Anonymiser (affiche un code irréversible à la place)"), this);
    case_anonymiser_->setChecked(depart.anonymiser);
    formulaire->addRow(case_anonymiser_);

    champ_notes_ = new QPlainTextEdit(this);
    champ_notes_->setPlainText(QString::fromStdString(depart.notes));
    champ_notes_->setPlaceholderText(QStringLiteral("Remarques facultatives (conditions, protocole…)"));
    champ_notes_->setFixedHeight(90);
    formulaire->addRow(QStringLiteral("Remarques :"), champ_notes_);
    disposition->addLayout(formulaire);

    auto* boutons = new QHBoxLayout;
    boutons->addStretch(1);
    auto* annuler = new QPushButton(QStringLiteral("Annuler"), this);
    auto* choisir = new QPushButton(QStringLiteral("Choisir le fichier…"), this);
    // Enter in the identifier field triggers this button; in the remarks it inserts a line break.
    choisir->setDefault(true);
    choisir->setProperty("primaire", true);
    boutons->addWidget(annuler);
    boutons->addWidget(choisir);
    disposition->addLayout(boutons);

    connect(annuler, &QPushButton::clicked, this, &QDialog::reject);
    connect(choisir, &QPushButton::clicked, this, &QDialog::accept);
}

// The fields are filled by position. The identifier comes back as typed even when the anonymise
// box is ticked: replacing it with a code is left to the user of this result.
MetadonneesRapport BoiteMetadonneesRapport::metadonnees() const {
    return {champ_identifiant_->text().toStdString(), case_anonymiser_->isChecked(),
            champ_notes_->toPlainText().toStdString()};
}


// ------------------------------------------------------------ canaux

BoiteCanaux::BoiteCanaux(int canaux, const Correspondance& proposee, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Canaux de l'image"));
    setModal(true);
    setMinimumWidth(420);
    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(12);
    auto* introduction = new QLabel(
        QStringLiteral("Cette image a %1 canaux. L'analyse lit le tissu dans le bleu et le marquage dans le vert : "
                       "choisissez le canal de chaque couleur.")
            .arg(canaux),
        this);
    introduction->setWordWrap(true);
    disposition->addWidget(introduction);

    auto* formulaire = new QFormLayout;
    // The index i ties together the label, proposee[i] and listes[i], so the order blue, green,
    // red must be the same in all three.
    const QString libelles[] = {QStringLiteral("Bleu (tissu) :"), QStringLiteral("Vert (marquage) :"),
                                QStringLiteral("Rouge :")};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* liste = new QComboBox(this);
        liste->addItem(QStringLiteral("Aucun"));
        // Aucun takes entry 0, so the list index is the channel number itself, counted from 1, and
        // correspondance() needs no conversion.
        for (int c = 1; c <= canaux; ++c) liste->addItem(QStringLiteral("Canal %1").arg(c));
        // Brings a proposal outside the image back into the list: with 3 channels, 5 becomes 3 and
        // -1 becomes 0. canaux must not be negative, as clamp needs ordered bounds.
        liste->setCurrentIndex(std::clamp(proposee[i], 0, canaux));
        formulaire->addRow(libelles[i], liste);
        listes[i] = liste;
    }
    disposition->addLayout(formulaire);

    auto* boutons = new QHBoxLayout;
    boutons->addStretch(1);
    auto* garder = new QPushButton(QStringLiteral("Ouvrir avec ces canaux"), this);
    garder->setDefault(true);
    garder->setProperty("primaire", true);
    boutons->addWidget(garder);
    disposition->addLayout(boutons);
    // The single button accepts; Escape and the close box still reject through QDialog.
    connect(garder, &QPushButton::clicked, this, &QDialog::accept);
}

// 0 means no channel for that colour. The lists are not compared with each other, so one channel
// may serve several colours.
Correspondance BoiteCanaux::correspondance() const {
    return {listes[0]->currentIndex(), listes[1]->currentIndex(), listes[2]->currentIndex()};
}

// ------------------------------------------------------------ mise à jour

namespace {

// A double, so that dividing an int keeps its fraction: 1572864 bytes give 1.5.
constexpr double OCTETS_PAR_MO = 1048576.0;

// Octets en mébioctets avec une décimale : 10485760 → « 10.0 ».
QString texte_mo(int octets) { return QString::fromStdString(ecrire_fixe(octets / OCTETS_PAR_MO, 1)); }

}  // namespace

// The manifest is moved into the member, so the body must read _manifeste and no longer the
// parameter.
BoiteMiseAJour::BoiteMiseAJour(Manifeste manifeste, const QString& version_installee, QWidget* parent,
                               ModeInstallation mode)
    : QDialog(parent), _manifeste(std::move(manifeste)) {
    setWindowTitle(QStringLiteral("Mise à jour disponible"));
    setModal(true);
    setMinimumWidth(520);

    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(10);

    auto* titre = new QLabel(
        QStringLiteral("Dalvexor %1 est disponible").arg(QString::fromStdString(_manifeste.version)), this);
    titre->setObjectName(QStringLiteral("TitreActivation"));
    disposition->addWidget(titre);
    disposition->addWidget(new QLabel(QStringLiteral("Version installée : %1").arg(version_installee), this));
    disposition->addWidget(new QLabel(QStringLiteral("Nouveautés :"), this));

    auto* notes = new QPlainTextEdit(this);
    notes->setReadOnly(true);
    notes->setMinimumHeight(140);
    notes->setPlainText(_manifeste.changelog.empty() ? QStringLiteral("Aucune note de version fournie.")
                                                     : QString::fromStdString(_manifeste.changelog));
    disposition->addWidget(notes);

    barre_ = new QProgressBar(this);
    barre_->setTextVisible(true);
    barre_->hide();
    disposition->addWidget(barre_);

    statut_ = new QLabel(this);
    statut_->setWordWrap(true);
    disposition->addWidget(statut_);

    auto* boutons = new QHBoxLayout;
    bouton_ignorer_ = new QPushButton(QStringLiteral("Ignorer cette version"), this);
    bouton_plus_tard_ = new QPushButton(QStringLiteral("Plus tard"), this);
    bouton_maj_ = new QPushButton(QStringLiteral("Mettre à jour"), this);
    bouton_maj_->setDefault(true);
    bouton_maj_->setProperty("primaire", true);
    boutons->addWidget(bouton_ignorer_);
    boutons->addStretch(1);
    boutons->addWidget(bouton_plus_tard_);
    boutons->addWidget(bouton_maj_);
    disposition->addLayout(boutons);

    connect(bouton_ignorer_, &QPushButton::clicked, this, &BoiteMiseAJour::_ignorer);
    // This button is relabelled Annuler or Fermer later but keeps this connection: what it does
    // depends on _telechargement, not on its text.
    connect(bouton_plus_tard_, &QPushButton::clicked, this, &BoiteMiseAJour::reject);
    connect(bouton_maj_, &QPushButton::clicked, this, &BoiteMiseAJour::_demarrer);

    if (mode == ModeInstallation::GestionnairePaquets) {
        // Le programme vient d'un paquet : seul le gestionnaire de paquets le remplace.
        const QString nouvelle = QString::fromStdString(_manifeste.version);
        QString texte = QStringLiteral("Dalvexor est installé par un paquet : mettez-le à jour avec le "
                                       "gestionnaire de paquets de votre système.\n");
        // The two-argument arg() replaces both markers in one pass, so a % sequence inside the
        // address is left as it is.
        texte += _manifeste.adresse_paquet.empty()
                     ? QStringLiteral("Le paquet de la version %1 s'obtient auprès du dépôt de "
                                      "logiciels de votre système.").arg(nouvelle)
                     : QStringLiteral("Paquet de la version %1 : %2")
                           .arg(nouvelle, QString::fromStdString(_manifeste.adresse_paquet));
        // Plain text shows the manifest's address literally and keeps the line break; mouse
        // selection lets the user copy it.
        statut_->setTextFormat(Qt::PlainText);
        statut_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        statut_->setText(texte);
        // With its button hidden, _demarrer cannot be reached, so no download starts in this mode.
        // Enter then needs another default button, set below.
        bouton_maj_->hide();
        bouton_plus_tard_->setText(QStringLiteral("Fermer"));
        bouton_plus_tard_->setDefault(true);
    }
}

void BoiteMiseAJour::_ignorer() {
    emit version_ignoree(QString::fromStdString(_manifeste.version));
    // Calls the base version directly: this button is hidden while a download runs, so there is
    // nothing to cancel.
    QDialog::reject();
}

void BoiteMiseAJour::_demarrer() {
    _telechargement = true;
    bouton_ignorer_->hide();
    bouton_maj_->setEnabled(false);
    bouton_plus_tard_->setText(QStringLiteral("Annuler"));
    // Equal bounds put the bar in its busy state until a total is known.
    barre_->setRange(0, 0);
    barre_->show();
    statut_->setText(QStringLiteral("Téléchargement en cours…"));
    // Emitted last: a directly connected receiver may call afficher_erreur before this returns,
    // and the lines above would otherwise overwrite its flag and text.
    emit mise_a_jour_demandee();
}

void BoiteMiseAJour::rafraichir_progression(int recus, int total) {
    // A total of 0 means unknown: the else branch avoids the division and shows only the bytes
    // received.
    if (total > 0) {
        barre_->setRange(0, 100);
        // The product is computed on 64 bits, since 30000000 * 100 already exceeds a 32-bit int.
        // min holds the bar at 100 if more arrives than announced. For 5242880 of 10485760 the bar
        // shows 50 and the text 5.0 / 10.0 Mo.
        barre_->setValue(static_cast<int>(std::min<std::int64_t>(100, std::int64_t{recus} * 100 / total)));
        statut_->setText(QStringLiteral("Téléchargement : %1 / %2 Mo").arg(texte_mo(recus), texte_mo(total)));
    } else {
        barre_->setRange(0, 0);
        statut_->setText(QStringLiteral("Téléchargement : %1 Mo").arg(texte_mo(recus)));
    }
}

void BoiteMiseAJour::afficher_erreur(const QString& message) {
    // Lowered so that closing after a failure emits no cancellation. The retry goes through
    // _demarrer again, which raises it; the ignore button stays hidden.
    _telechargement = false;
    barre_->hide();
    statut_->setText(QStringLiteral("Échec : ") + message);
    bouton_maj_->setEnabled(true);
    bouton_maj_->setText(QStringLiteral("Réessayer"));
    bouton_plus_tard_->setText(QStringLiteral("Fermer"));
}

void BoiteMiseAJour::afficher_installation() {
    _telechargement = false;
    // The bar may still be in its busy state if the total was never known, so the range is
    // restored before the value.
    barre_->setRange(0, 100);
    barre_->setValue(100);
    statut_->setText(QStringLiteral("Téléchargement vérifié. Lancement de l'installation…"));
}

void BoiteMiseAJour::reject() {
    // Échap, la case de fermeture, « Plus tard », « Annuler » et « Fermer » arrivent ici.
    if (_telechargement) {
        // Lowered before the signal, so a receiver that calls reject() in return does not trigger
        // a second cancellation.
        _telechargement = false;
        emit annulation_demandee();
    }
    QDialog::reject();
}

}  // namespace dalvexor
