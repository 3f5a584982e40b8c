/*
 * Builds a collapsible section in which the checked state of the header button is the only record
 * of open or closed. A click and definir_ouverte both change that state; the button's toggled
 * signal then drives appliquer_etat, which shows or hides the content, redraws the chevron and
 * emits etat_change.
 */
#include "ui/accordeon.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "ui/icones.h"
#include "ui/styles.h"

namespace dalvexor {

SectionRepliable::SectionRepliable(const QString& titre_section, QWidget* contenu_section, bool ouverte,
                                   QWidget* parent)
    : QWidget(parent), titre(titre_section), contenu(contenu_section) {
    setObjectName("SectionRepliable");
    auto* disposition = new QVBoxLayout(this);
    disposition->setContentsMargins(0, 0, 0, 0);
    disposition->setSpacing(0);

    entete = new QToolButton(this);
    entete->setObjectName("EnteteSection");
    entete->setText(titre);
    entete->setCheckable(true);
    entete->setChecked(ouverte);
    entete->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    entete->setIconSize(taille_icone(16));
    entete->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    entete->setAccessibleName("Section " + titre);
    contenu->setObjectName("ContenuSection");
    // Reparenting hands the content to the section, which deletes it with itself; the pointer must
    // not be null.
    contenu->setParent(this);
    disposition->addWidget(entete);
    disposition->addWidget(contenu);

    connect(entete, &QToolButton::toggled, this, &SectionRepliable::appliquer_etat);
    // setChecked ran before the connection, so the slot has not been called yet; this call sets
    // the first visibility and chevron.
    appliquer_etat(ouverte);
}

bool SectionRepliable::ouverte() const { return entete->isChecked(); }

// Asking for the state already held emits no toggled, so etat_change stays silent.
void SectionRepliable::definir_ouverte(bool ouverte) { entete->setChecked(ouverte); }

void SectionRepliable::rafraichir_icone() {
    // Ouverte, l'en-tête est coché mais peint sur `surface` avec un texte `accent` : le chevron
    // allumé prend donc `accent`, pas `accent_texte` qui s'y confondrait avec le fond.
    const Palette& p = dalvexor::palette();
    entete->setIcon(ouverte() ? icone_bicolore("chevron-bas", 16, p.texte, p.accent) : icone("chevron-droite", 16));
}

void SectionRepliable::appliquer_etat(bool ouverte) {
    contenu->setVisible(ouverte);
    rafraichir_icone();
    emit etat_change(ouverte);
}

}  // namespace dalvexor
