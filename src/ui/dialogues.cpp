#include "ui/dialogues.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dalvexor {

BoiteMetadonneesRapport::BoiteMetadonneesRapport(QWidget* parent, const std::optional<MetadonneesRapport>& precedentes)
    : QDialog(parent) {
    const MetadonneesRapport depart = precedentes.value_or(MetadonneesRapport{});
    setWindowTitle(QStringLiteral("Rapport PDF \u2014 informations"));
    setModal(true);
    setMinimumWidth(460);

    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(12);

    auto* introduction = new QLabel(
        QStringLiteral("Ces informations figureront dans le rapport. \u00c9vitez de saisir un nom : "
                       "pr\u00e9f\u00e9rez un num\u00e9ro d'\u00e9chantillon ou de dossier."),
        this);
    introduction->setWordWrap(true);
    disposition->addWidget(introduction);

    auto* formulaire = new QFormLayout;
    champ_identifiant_ = new QLineEdit(QString::fromStdString(depart.identifiant), this);
    champ_identifiant_->setPlaceholderText(QStringLiteral("Ex : \u00e9chantillon 24-0312"));
    formulaire->addRow(QStringLiteral("\u00c9chantillon / patient :"), champ_identifiant_);

    case_anonymiser_ = new QCheckBox(QStringLiteral("Anonymiser (affiche un code irr\u00e9versible \u00e0 la place)"), this);
    case_anonymiser_->setChecked(depart.anonymiser);
    formulaire->addRow(case_anonymiser_);

    champ_notes_ = new QPlainTextEdit(this);
    champ_notes_->setPlainText(QString::fromStdString(depart.notes));
    champ_notes_->setPlaceholderText(QStringLiteral("Remarques facultatives (conditions, protocole\u2026)"));
    champ_notes_->setFixedHeight(90);
    formulaire->addRow(QStringLiteral("Remarques :"), champ_notes_);
    disposition->addLayout(formulaire);

    auto* boutons = new QHBoxLayout;
    boutons->addStretch(1);
    auto* annuler = new QPushButton(QStringLiteral("Annuler"), this);
    auto* choisir = new QPushButton(QStringLiteral("Choisir le fichier\u2026"), this);
    choisir->setDefault(true);
    choisir->setProperty("primaire", true);
    boutons->addWidget(annuler);
    boutons->addWidget(choisir);
    disposition->addLayout(boutons);

    connect(annuler, &QPushButton::clicked, this, &QDialog::reject);
    connect(choisir, &QPushButton::clicked, this, &QDialog::accept);
}

MetadonneesRapport BoiteMetadonneesRapport::metadonnees() const {
    return {champ_identifiant_->text().toStdString(), case_anonymiser_->isChecked(),
            champ_notes_->toPlainText().toStdString()};
}

}  // namespace dalvexor
