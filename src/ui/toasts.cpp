/*
 * Shows short notifications stacked upward from the lower right corner of a host widget. The
 * manager creates a toast, places it while still hidden, then has it fade in and start its timer.
 * Timer, close button, click or overflow lead to the same closing step, which marks the toast
 * dead, hides it and leaves its deletion to the event loop. The manager holds guarded pointers and
 * filters out dead or deleted toasts before it counts, lists or places them.
 */
#include "ui/toasts.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QToolButton>

#include "base/journal.h"
#include "ui/icones.h"
#include "ui/styles.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.toasts");

// Clé de palette de la couleur d'un niveau.
std::string_view couleur_niveau(const QString& niveau) {
    if (niveau == QLatin1String("succes")) return "succes";
    if (niveau == QLatin1String("attention")) return "avert";
    if (niveau == QLatin1String("erreur")) return "danger";
    // "info" ends here. Each value returned has to be a key of Palette::CLES, since the Toast
    // constructor indexes the palette with it and an unknown key raises ErreurStyle.
    return "accent";
}

}  // namespace

// The level is normalised in the initialiser list, so the body can use the niveau member as a key
// that is known to exist.
Toast::Toast(QWidget* zone, const QString& texte_toast, const QString& niveau_toast, int duree_ms)
    : QFrame(zone), niveau(NIVEAUX.contains(niveau_toast) ? niveau_toast : QStringLiteral("info")), texte(texte_toast) {
    setObjectName("Toast");
    setProperty("niveau", niveau);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName("Notification : " + texte);
    hide();

    auto* disposition = new QHBoxLayout(this);
    disposition->setContentsMargins(14, 10, 8, 10);
    disposition->setSpacing(10);
    icone_niveau = new QLabel(this);
    icone_niveau->setFixedSize(20, 20);
    // The dalvexor:: prefix is needed: inside a QWidget, a bare palette() would find
    // QWidget::palette().
    icone_niveau->setPixmap(icone(niveau, 20, dalvexor::palette()[couleur_niveau(niveau)]).pixmap(taille_icone(20)));
    etiquette = new QLabel(texte, this);
    etiquette->setObjectName("ToastTexte");
    etiquette->setWordWrap(true);
    etiquette->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bouton_fermer = new QToolButton(this);
    bouton_fermer->setObjectName("ToastFermer");
    bouton_fermer->setIcon(icone("fermer", 16));
    bouton_fermer->setIconSize(taille_icone(16));
    bouton_fermer->setToolTip("Fermer");
    bouton_fermer->setAccessibleName("Fermer la notification");
    disposition->addWidget(icone_niveau, 0, Qt::AlignTop);
    disposition->addWidget(etiquette, 1);
    disposition->addWidget(bouton_fermer, 0, Qt::AlignTop);

    // The toast is a child widget, and windowOpacity only acts on windows, so the fade goes
    // through a graphics effect.
    effet_ = new QGraphicsOpacityEffect(this);
    effet_->setOpacity(0.0);
    setGraphicsEffect(effet_);
    fondu_ = new QPropertyAnimation(effet_, "opacity", this);
    fondu_->setDuration(160);

    minuterie_.setSingleShot(true);
    // NIVEAUX and DUREES_MS must keep the same keys: value() gives 0 for a missing one, and the
    // toast would close almost at once. With "erreur" and a duration of 0, the interval is 9000
    // ms.
    minuterie_.setInterval(duree_ms > 0 ? duree_ms : DUREES_MS.value(niveau));
    connect(&minuterie_, &QTimer::timeout, this, &Toast::fermer);
    connect(bouton_fermer, &QToolButton::clicked, this, &Toast::fermer);
}

void Toast::rendre_cliquable() {
    cliquable_ = true;
    setCursor(Qt::PointingHandCursor);
    // A label with selectable text keeps mouse events for itself; without interaction it lets them
    // pass to the toast, where mouseReleaseEvent handles them.
    etiquette->setTextInteractionFlags(Qt::NoTextInteraction);
}

void Toast::mouseReleaseEvent(QMouseEvent* evenement) {
    QFrame::mouseReleaseEvent(evenement);
    // A press on the toast followed by a release outside it does not count as a click.
    if (!cliquable_ || evenement->button() != Qt::LeftButton || !rect().contains(evenement->position().toPoint())) return;
    emit clique();
    fermer();
}

void Toast::apparaitre() {
    show();
    fondu_->stop();
    // Starting from the current opacity avoids a jump if a fade is already under way.
    fondu_->setStartValue(effet_->opacity());
    fondu_->setEndValue(1.0);
    fondu_->start();
    minuterie_.start();
}

void Toast::fermer() {
    minuterie_.stop();
    // Set before hide(), because hiding a widget under the pointer can bring a leave event, and
    // leaveEvent would restart the timer.
    ferme_ = true;
    hide();
    deleteLater();
}

double Toast::opacite() const { return effet_->opacity(); }

void Toast::enterEvent(QEnterEvent* evenement) {
    minuterie_.stop();  // un toast sous le pointeur ne disparaît pas
    QFrame::enterEvent(evenement);
}

void Toast::leaveEvent(QEvent* evenement) {
    if (!ferme_) minuterie_.start();  // durée entière à nouveau
    QFrame::leaveEvent(evenement);
}

GestionnaireToasts::GestionnaireToasts(QWidget* zone) : QObject(zone), zone_(zone) {
    zone_->installEventFilter(this);
}

Toast* GestionnaireToasts::afficher(const QString& texte, const QString& niveau, int duree_ms) {
    elaguer();
    // The list was just pruned and each turn removes its head, so the loop ends. With four live
    // toasts, the oldest is closed, three remain and the new one makes four.
    while (vivants().size() >= MAX_VISIBLES) {
        Toast* ancien = toasts_.takeFirst();
        if (ancien != nullptr && ancien->est_vivant()) ancien->fermer();
    }
    auto* toast = new Toast(zone_, texte, niveau, duree_ms);
    // Différé : pendant la destruction, le toast n'est plus un Toast ; ensuite son QPointer est nul.
    connect(toast, &QObject::destroyed, this, &GestionnaireToasts::elaguer, Qt::QueuedConnection);
    toasts_.append(toast);
    toast->adjustSize();
    // Placed before it is shown, so it appears directly at its final position. The hidden toast
    // already counts as live.
    disposer();
    toast->apparaitre();
    toast->raise();
    journal.debug("Notification de niveau %s", qUtf8Printable(toast->niveau));
    return toast;
}

void GestionnaireToasts::fermer_tous() {
    for (Toast* toast : vivants()) toast->fermer();
    toasts_.clear();
}

QStringList GestionnaireToasts::messages() const {
    QStringList textes;
    for (const Toast* toast : vivants()) textes << toast->texte;
    return textes;
}

bool GestionnaireToasts::eventFilter(QObject* objet, QEvent* evenement) {
    if (objet == zone_ && evenement->type() == QEvent::Resize) disposer();
    // Returning false lets the zone handle its own resize as usual.
    return false;
}

void GestionnaireToasts::elaguer() {
    toasts_.removeIf([](const QPointer<Toast>& toast) { return toast.isNull() || !toast->est_vivant(); });
}

QList<Toast*> GestionnaireToasts::vivants() const {
    QList<Toast*> liste;
    for (const QPointer<Toast>& toast : toasts_)
        if (!toast.isNull() && toast->est_vivant()) liste << toast.data();
    return liste;
}

void GestionnaireToasts::disposer() {
    const int largeur_zone = zone_->width();
    // The toast fills the zone less both margins, within its bounds: a zone 400 wide gives 368, a
    // zone 1000 wide gives 460.
    const int largeur = std::min(LARGEUR_MAX, std::max(LARGEUR_MIN, largeur_zone - 2 * MARGE));
    int y = zone_->height() - MARGE;
    const QList<Toast*> liste = vivants();
    // Walks from newest to oldest, so the newest sits at the bottom. In a zone 600 high, a 50 high
    // toast lands at y = 534 and the next one up ends at 526.
    for (auto it = liste.crbegin(); it != liste.crend(); ++it) {
        Toast* toast = *it;
        toast->setFixedWidth(largeur);
        // The label wraps, so the height depends on the width chosen just before.
        const int hauteur = toast->hasHeightForWidth() ? toast->heightForWidth(largeur) : toast->sizeHint().height();
        toast->setFixedHeight(std::max(hauteur, toast->minimumSizeHint().height()));
        y -= toast->height();
        toast->move(largeur_zone - largeur - MARGE, y);
        toast->raise();
        y -= ECART;
    }
}

}  // namespace dalvexor
