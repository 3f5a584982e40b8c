/*
 * Provides the interface's reusable widgets: a zoomable image viewer, a link between two viewers,
 * a layer inspector, sliders, a busy indicator, a splash screen and a scale dialog. The inspector
 * turns the layer picked in its list into an image and hands it to its viewer, which draws it in a
 * scene where one unit is one pixel. User zooms and scrolling announce a changed view, and the
 * link copies zoom and centre to the other viewer under a flag that stops the echo. Widgets styled
 * by state set a dynamic property and are then repolished.
 */
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QWheelEvent>

#include "base/journal.h"
#include "ui/styles.h"
#include "ui/fichiers_assets.h"

namespace dalvexor {

namespace {

const Journal journal("dalvexor.ui.widgets");

// Both steps are multiplied in and divided out, so one step in and one step out cancel. Two wheel
// steps in from 1.0 give 1.3225.
constexpr double PAS_MOLETTE = 1.15;
constexpr double PAS_CLAVIER = 1.25;

// Applied by definir_zoom and wheelEvent. A fit or a view received through appliquer_vue does not
// pass here, so the current factor may lie outside these bounds.
double borner_zoom(double facteur) {
    return std::clamp(facteur, VisionneurInteractif::ZOOM_MIN, VisionneurInteractif::ZOOM_MAX);
}

// A missing or unreadable logo gives an empty icon rather than an error.
QIcon icone_logo() {
    const QPixmap logo(chemin_ressource("assets/logo.png"));
    return logo.isNull() ? QIcon() : QIcon(logo);
}

}  // namespace

// Qt does not re-evaluate style sheet selectors when a dynamic property changes; removing and
// reapplying the style forces it to.
void repolir(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Use this rather than a plain setProperty for any property a style sheet selector tests,
// otherwise the widget keeps its former look.
void definir_propriete(QWidget* widget, const char* nom, const QVariant& valeur) {
    widget->setProperty(nom, valeur);
    repolir(widget);
}

// ---------------------------------------------------------------- VisionneurInteractif

// Élément de scène qui peint une image Qt telle quelle, sans en faire un pixmap : une vue
// de plusieurs dizaines de mégapixels s'affiche sans tampon de plus. Les pixels sont pris au
// plus proche voisin, comme un pixmap de scène : chacun reste net aux forts zooms.
class ElementImage : public QGraphicsItem {
public:
    void definir(const QImage& image) {
        // Must come before image_ changes: boundingRect depends on it, and the scene has to learn
        // of the change while the old rectangle is still valid.
        prepareGeometryChange();
        image_ = image;
        update();
    }
    const QImage& image() const { return image_; }
    // Sized in image pixels with its origin at (0, 0), so scene coordinates are pixel coordinates.
    // A null image gives an empty rectangle.
    QRectF boundingRect() const override { return {QPointF(0, 0), QSizeF(image_.size())}; }
    void paint(QPainter* peintre, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (image_.isNull()) return;
        // The viewer turns this hint on for the whole view, so it has to be turned off again for
        // this item.
        peintre->setRenderHint(QPainter::SmoothPixmapTransform, false);
        peintre->drawImage(QPointF(0, 0), image_);
    }

private:
    QImage image_;
};

// The scene belongs to the view and the element to the scene, so element_ stays valid as long as
// the viewer keeps this scene.
VisionneurInteractif::VisionneurInteractif(QWidget* parent) : QGraphicsView(parent) {
    setObjectName("Visionneur");
    auto* scene = new QGraphicsScene(this);
    element_ = new ElementImage;
    scene->addItem(element_);
    setScene(scene);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Wheel zoom relies on this anchor to keep the point under the pointer in place; definir_zoom
    // swaps it for the centre on request and puts it back.
    setTransformationAnchor(AnchorUnderMouse);
    setResizeAnchor(AnchorViewCenter);
    // The bars are hidden but still hold the scroll position, which is why their valueChanged
    // signals can report a pan below.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Mouse events arrive through the viewport, so tracking there is what makes souris_deplacee
    // follow the pointer with no button held.
    viewport()->setMouseTracking(true);
    appliquer_palette();
    setDragMode(ScrollHandDrag);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &VisionneurInteractif::vue_modifiee);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &VisionneurInteractif::vue_modifiee);
}

// The label is created on first use as a child of the view, outside the scene, so it neither
// scrolls nor zooms. An empty text hides it.
void VisionneurInteractif::definir_pastille(const QString& texte) {
    if (pastille_ == nullptr) {
        pastille_ = new QLabel(this);
        pastille_->setObjectName("Pastille");
        // Lets clicks and drags reach the image underneath the label.
        pastille_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    pastille_->setText(texte);
    pastille_->adjustSize();
    pastille_->move(12, 12);
    pastille_->raise();
    _rafraichir_textes_poses();
}

void VisionneurInteractif::definir_invitation(const QString& texte) {
    if (invitation_ == nullptr) {
        invitation_ = new QLabel(this);
        invitation_->setObjectName("InvitationVisionneur");
        invitation_->setAttribute(Qt::WA_TransparentForMouseEvents);
        invitation_->setAlignment(Qt::AlignCenter);
        invitation_->setWordWrap(true);
    }
    invitation_->setText(texte);
    // No layout manages this label, so resizeEvent has to repeat the same geometry. In an 800 by
    // 600 view it measures 752 by 552.
    invitation_->setGeometry(rect().adjusted(24, 24, -24, -24));
    _rafraichir_textes_poses();
}

void VisionneurInteractif::_rafraichir_textes_poses() {
    // Une pastille sans image nommerait ce qui n'est pas montré ; l'invitation ne sert que sans image.
    if (pastille_ != nullptr) pastille_->setVisible(!pastille_->text().isEmpty() && a_une_image());
    if (invitation_ != nullptr) invitation_->setVisible(!invitation_->text().isEmpty() && !a_une_image());
}

// The background is a brush set in code, so this has to be called again after a theme change for
// the viewer to follow it.
void VisionneurInteractif::appliquer_palette() { setBackgroundBrush(QColor(dalvexor::palette().visionneur)); }

// The transform is left alone, so the zoom survives a change of image. A null image is accepted
// and brings back the invitation.
void VisionneurInteractif::definir_image(const QImage& image) {
    element_->definir(image);
    // Set explicitly because a rectangle computed by the scene itself only grows: after a large
    // image, a smaller one would keep the old scroll range. It reads the element, so the image has
    // to be in place first.
    scene()->setSceneRect(element_->boundingRect());
    _rafraichir_textes_poses();
}

void VisionneurInteractif::definir_tableau(const cv::Mat& tableau) { definir_image(tableau_vers_qimage_partagee(tableau)); }

bool VisionneurInteractif::a_une_image() const { return !element_->image().isNull(); }

// Drops the viewer's hold on the image without going through definir_image: a_une_image becomes
// false, while the scene rectangle, the zoom and the visibility of the overlaid labels stay as
// they were.
void VisionneurInteractif::oublier_pixels() { element_->definir(QImage()); }

// Converts to one fixed format whatever the source image uses; with no image, the result is a null
// image.
QImage VisionneurInteractif::image_affichee() const {
    return element_->image().convertToFormat(QImage::Format_RGB32);
}

// One matrix term is enough because the view is scaled equally on both axes and not rotated. At
// 2.0, an image pixel covers two view units.
double VisionneurInteractif::facteur_zoom() const { return transform().m11(); }

void VisionneurInteractif::definir_zoom(double facteur, bool au_centre) {
    const double cible = borner_zoom(facteur);
    const ViewportAnchor ancre = transformationAnchor();
    if (au_centre) setTransformationAnchor(AnchorViewCenter);
    const double actuel = facteur_zoom();
    // scale() multiplies the current transform, so the absolute target becomes a ratio: going from
    // 2.0 to 3.0 applies 1.5. The test avoids a division by zero.
    if (actuel > 0) scale(cible / actuel, cible / actuel);
    setTransformationAnchor(ancre);
    // A zoom chosen explicitly ends automatic fitting, otherwise the next resize would undo it.
    ajuste_automatiquement = false;
    emit zoom_modifie(facteur_zoom());
    emit vue_modifiee();
}

void VisionneurInteractif::zoom_relatif(double ratio) { definir_zoom(facteur_zoom() * ratio); }

// Fits the whole image and turns automatic fitting on, so resizeEvent repeats the fit until
// another zoom or an applied view cancels it. Without an image nothing changes, not even that
// flag.
void VisionneurInteractif::ajuster() {
    if (!a_une_image()) return;
    resetTransform();
    fitInView(sceneRect(), Qt::KeepAspectRatio);
    ajuste_automatiquement = true;
    emit zoom_modifie(facteur_zoom());
    emit vue_modifiee();
}

// The centre is expressed in image pixels, so the state can be applied to a viewer of another
// size.
EtatVue VisionneurInteractif::etat_vue() const {
    const QPointF centre = mapToScene(viewport()->rect().center());
    return {facteur_zoom(), centre.x(), centre.y()};
}

// Scaling comes before centring because the scroll range depends on the scale. The zoom is taken
// as given, without bounds. vue_modifiee is not emitted directly, but the scroll bars can trigger
// it as they move, and SynchroVisionneuses has to ignore that echo.
void VisionneurInteractif::appliquer_vue(double zoom, double x, double y) {
    resetTransform();
    scale(zoom, zoom);
    centerOn(x, y);
    ajuste_automatiquement = false;
    emit zoom_modifie(facteur_zoom());
}

void VisionneurInteractif::wheelEvent(QWheelEvent* evenement) {
    evenement->accept();  // la molette ne fait jamais défiler
    const int delta = evenement->angleDelta().y();
    // A purely horizontal wheel movement has no vertical part and must not count as a zoom out.
    if (delta == 0) return;
    const double actuel = facteur_zoom();
    // Only the sign of the movement counts: one event is one step, however large its delta.
    const double cible = borner_zoom(actuel * (delta > 0 ? PAS_MOLETTE : 1.0 / PAS_MOLETTE));
    // Once a bound is reached the target equals the current factor, so no signal is emitted and
    // automatic fitting stays as it was.
    if (actuel <= 0 || std::abs(cible - actuel) <= 1e-9) return;
    scale(cible / actuel, cible / actuel);  // ancre sous le pointeur
    ajuste_automatiquement = false;
    emit zoom_modifie(facteur_zoom());
    emit vue_modifiee();
}

void VisionneurInteractif::resizeEvent(QResizeEvent* evenement) {
    QGraphicsView::resizeEvent(evenement);
    if (invitation_ != nullptr) invitation_->setGeometry(rect().adjusted(24, 24, -24, -24));
    // The fit is redone only while the user has not taken over the zoom; otherwise the scale is
    // kept.
    if (ajuste_automatiquement && a_une_image()) {
        fitInView(sceneRect(), Qt::KeepAspectRatio);
        emit zoom_modifie(facteur_zoom());
    }
}

// Converts a viewport position to image pixels: 12.7 becomes 12. The result is not limited to the
// image, so receivers may get negative or too large coordinates and have to check them.
QPoint VisionneurInteractif::point_image(const QPointF& position) const {
    const QPointF scene = mapToScene(position.toPoint());
    return {static_cast<int>(scene.x()), static_cast<int>(scene.y())};  // troncature vers zéro
}

void VisionneurInteractif::mousePressEvent(QMouseEvent* evenement) {
    const QPoint p = point_image(evenement->position());
    if (evenement->button() == Qt::LeftButton) {
        if (mode == QLatin1String("CENTRE")) {
            emit coordonnees_centre(p.x(), p.y());
        } else if (mode == QLatin1String("GOMME")) {
            // Raised before the first signal, so a simple click already erases at one point and
            // the moves that follow extend the stroke.
            dessin_en_cours_ = true;
            emit action_gomme(p.x(), p.y(), taille_gomme);
        }
    }
    // The base class gets the event in every mode, so the drag mode in force still applies.
    QGraphicsView::mousePressEvent(evenement);
}

void VisionneurInteractif::mouseMoveEvent(QMouseEvent* evenement) {
    const QPoint p = point_image(evenement->position());
    if (mode == QLatin1String("GOMME") && dessin_en_cours_) emit action_gomme(p.x(), p.y(), taille_gomme);
    emit souris_deplacee(p.x(), p.y());
    QGraphicsView::mouseMoveEvent(evenement);
}

void VisionneurInteractif::mouseReleaseEvent(QMouseEvent* evenement) {
    // Tests the stroke flag and not the mode, so a stroke that was started still ends with
    // gomme_terminee if the mode changed in between.
    if (evenement->button() == Qt::LeftButton && dessin_en_cours_) {
        dessin_en_cours_ = false;
        emit gomme_terminee();
    }
    QGraphicsView::mouseReleaseEvent(evenement);
}

void VisionneurInteractif::leaveEvent(QEvent* evenement) {
    emit souris_quittee();
    QGraphicsView::leaveEvent(evenement);
}

void VisionneurInteractif::keyPressEvent(QKeyEvent* evenement) {
    switch (evenement->key()) {
        case Qt::Key_Plus:
        // On many keyboards "+" shares its key with "=", so zooming in works there without Shift.
        case Qt::Key_Equal: zoom_relatif(PAS_CLAVIER); break;
        case Qt::Key_Minus: zoom_relatif(1.0 / PAS_CLAVIER); break;
        // Other keys keep the view's own behaviour, such as scrolling with the arrows.
        default: QGraphicsView::keyPressEvent(evenement);
    }
}

// ---------------------------------------------------------------- SynchroVisionneuses

SynchroVisionneuses::SynchroVisionneuses(VisionneurInteractif* a, VisionneurInteractif* b)
    : QObject(a), a_(a), b_(b) {
    // This object belongs to the first viewer and merely points at the second, which therefore has
    // to live as long as it does.
    connect(a_, &VisionneurInteractif::vue_modifiee, this, [this] { propager(a_, b_); });
    connect(b_, &VisionneurInteractif::vue_modifiee, this, [this] { propager(b_, a_); });
}

void SynchroVisionneuses::activer(bool active) {
    active_ = active;
    // Switching the link on aligns the first viewer with the second at once; after that, whichever
    // viewer moves leads the other.
    if (active_) propager(b_, a_);
}

void SynchroVisionneuses::propager(VisionneurInteractif* source, VisionneurInteractif* cible) {
    if (!active_ || occupe_ || !source->a_une_image() || !cible->a_une_image()) return;
    // Applying the view moves the target's scroll bars, which emit vue_modifiee and lead back here
    // in the other direction. The flag cuts that loop, and the guard lowers it however the
    // function ends.
    occupe_ = true;
    const auto liberer = qScopeGuard([this] { occupe_ = false; });
    const EtatVue etat = source->etat_vue();
    cible->appliquer_vue(etat.zoom, etat.x, etat.y);
}

// ---------------------------------------------------------------- FenetreFlottante

FenetreFlottante::FenetreFlottante(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Inspecteur de couches");
    setWindowIcon(icone_logo());
    resize(800, 600);
}

void FenetreFlottante::closeEvent(QCloseEvent* evenement) {
    evenement->ignore();  // la fenêtre survit ; le propriétaire rattache l'inspecteur
    // An ignored close event leaves the window open, so it has to be hidden explicitly.
    hide();
    emit fermee();
}

// ---------------------------------------------------------------- InspecteurCouches

InspecteurCouches::InspecteurCouches(QWidget* parent) : QWidget(parent) {
    auto* disposition = new QVBoxLayout(this);
    disposition->setContentsMargins(0, 8, 0, 0);
    auto* entete = new QHBoxLayout;
    combo_couches = new QComboBox(this);
    btn_detacher = new QPushButton("↗ Détacher", this);
    btn_detacher->setObjectName("BoutonDetacher");
    entete->addWidget(combo_couches, 1);
    entete->addWidget(btn_detacher);
    disposition->addLayout(entete);
    visionneur = new VisionneurInteractif(this);
    disposition->addWidget(visionneur);
    connect(combo_couches, &QComboBox::currentIndexChanged, this, [this] { changer_couche(); });
    connect(btn_detacher, &QPushButton::clicked, this, [this] { toggle_detachement(); });
    _rafraichir_commandes();
}

void InspecteurCouches::_rafraichir_commandes() {
    // Sans vue à montrer, rien à choisir ni à détacher ; détaché, il peut toujours revenir.
    combo_couches->setEnabled(!images_actuelles.empty());
    btn_detacher->setEnabled(est_detache || !images_actuelles.empty());
}

// Records the state once the owner has moved the inspector; it moves nothing itself. The button
// label, its "primaire" property and its enabled state all follow from the flag.
void InspecteurCouches::definir_detache(bool detache) {
    est_detache = detache;
    btn_detacher->setText(detache ? "↙ Intégrer" : "↗ Détacher");
    definir_propriete(btn_detacher, "primaire", detache);
    _rafraichir_commandes();
    journal.debug("Inspecteur de couches %s", detache ? "détaché" : "intégré");
}

// Only asks: est_detache does not change here, and it is up to the receiver of the signal to move
// the widget and call definir_detache.
void InspecteurCouches::toggle_detachement() {
    if (est_detache)
        emit demande_attachement();
    else
        emit demande_detachement();
}

void InspecteurCouches::recevoir_images(const JeuVues& vues) {
    images_actuelles = vues;
    _rafraichir_commandes();
    QStringList noms;
    for (const std::string& nom : vues.noms()) noms << QString::fromStdString(nom);
    QStringList actuels;
    for (int i = 0; i < combo_couches->count(); ++i) actuels << combo_couches->itemText(i);
    // The list is rebuilt only when the names or their order differ, so a plain refresh of the
    // images does not disturb the combo box.
    if (noms != actuels) {
        const QString selection = combo_couches->currentText();
        // Without this, clearing and refilling would call changer_couche on passing selections; it
        // is called once at the end instead.
        const QSignalBlocker bloqueur(combo_couches);
        combo_couches->clear();
        combo_couches->addItems(noms);
        // The former selection is found by name. If "b" was selected and the new names are "b",
        // "c", the index is 0; if it is gone, indexOf gives -1 and the first name is taken.
        combo_couches->setCurrentIndex(std::max(0, int(noms.indexOf(selection))));
    }
    changer_couche();
}

void InspecteurCouches::changer_couche() {
    if (images_actuelles.empty()) return;
    const cv::Mat image = images_actuelles.vue(combo_couches->currentText().toStdString());
    // When there is nothing to show, the previous image stays displayed.
    if (image.empty()) return;
    visionneur->definir_tableau(image);
    // Only the first image is fitted; later ones keep zoom and position, so layers can be compared
    // at the same place. ajuster is not used, so zoom_modifie is not emitted here and automatic
    // fitting is not switched on.
    if (premier_chargement) {
        visionneur->resetTransform();
        visionneur->fitInView(visionneur->sceneRect(), Qt::KeepAspectRatio);
        premier_chargement = false;
    }
}

// ---------------------------------------------------------------- SliderFocus, SliderControle

SliderFocus::SliderFocus(QLabel* label, Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), label_(label) {
    // Focus comes by Tab or click but not by the wheel, so scrolling over the slider does not take
    // focus.
    setFocusPolicy(Qt::StrongFocus);
}

// Reflects the focus on the slider and, if there is one, on its label, so that the style sheet can
// highlight both.
void SliderFocus::marquer(bool en_focus) {
    if (label_ != nullptr) definir_propriete(label_, "enFocus", en_focus);
    definir_propriete(this, "en_focus", en_focus);
}

void SliderFocus::focusInEvent(QFocusEvent* evenement) {
    marquer(true);
    QSlider::focusInEvent(evenement);
}

void SliderFocus::focusOutEvent(QFocusEvent* evenement) {
    marquer(false);
    QSlider::focusOutEvent(evenement);
}

SliderControle::SliderControle(const QString& titre, int minimum, int maximum, int defaut, QWidget* parent)
    : QWidget(parent), valeur_defaut(defaut), valeur_profil(defaut) {
    auto* disposition = new QVBoxLayout(this);
    disposition->setContentsMargins(0, 0, 0, 10);
    disposition->setSpacing(4);
    auto* ligne = new QHBoxLayout;
    ligne->setSpacing(8);
    label_titre = new QLabel(titre, this);
    spin_valeur = new QSpinBox(this);
    spin_valeur->setObjectName("SpinValeur");
    spin_valeur->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin_valeur->setAlignment(Qt::AlignCenter);
    spin_valeur->setMinimumWidth(56);
    // The ranges have to be set before the values: Qt's default range ends at 99, so a default of
    // 150 would be cut down.
    spin_valeur->setRange(minimum, maximum);
    btn_reset = new QPushButton("↺", this);
    btn_reset->setObjectName("BoutonReset");
    btn_reset->setToolTip("Réinitialiser (défaut / dernier profil)");
    ligne->addWidget(label_titre);
    ligne->addStretch();
    ligne->addWidget(spin_valeur);
    ligne->addWidget(btn_reset);
    disposition->addLayout(ligne);
    slider = new SliderFocus(label_titre, Qt::Horizontal, this);
    slider->setRange(minimum, maximum);
    disposition->addWidget(slider);
    // Values are set before the connections are made, so building the control does not emit
    // valueChanged.
    slider->setValue(defaut);
    spin_valeur->setValue(defaut);

    // Dans cet ordre : l'écho vers le premier widget porte une valeur inchangée et n'émet rien.
    connect(slider, &QSlider::valueChanged, spin_valeur, &QSpinBox::setValue);
    connect(spin_valeur, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    // Connected last, so the slider is already up to date when the outside world is told and
    // value() agrees with the signal. Moving the slider to 12 sets the spin box, whose echo
    // changes nothing, and valueChanged(12) goes out once.
    connect(spin_valeur, &QSpinBox::valueChanged, this, &SliderControle::valueChanged);
    connect(btn_reset, &QPushButton::clicked, this, &SliderControle::reset_valeur);
}

int SliderControle::value() const { return slider->value(); }

// The slider normally carries the spin box along, so the second call is then without effect. With
// update_profil, the value also becomes the one the reset button returns to; it is stored as given
// and limited by the slider on reset.
void SliderControle::setValue(int valeur, bool update_profil) {
    slider->setValue(valeur);
    spin_valeur->setValue(valeur);
    if (update_profil) valeur_profil = valeur;
}

// Returns to the last profile value, which is the default until setValue records another. Going
// through the slider updates the spin box and emits valueChanged if the value differs.
void SliderControle::reset_valeur() { slider->setValue(valeur_profil); }

// ---------------------------------------------------------------- SpinnerModerne, EcranChargement

SpinnerModerne::SpinnerModerne(QWidget* parent) : QWidget(parent) {
    setFixedSize(60, 60);
    minuterie_.setInterval(15);
    connect(&minuterie_, &QTimer::timeout, this, &SpinnerModerne::avancer);
}

// The timer runs only between demarrer and arreter, so a stopped indicator causes no repaints.
void SpinnerModerne::demarrer() {
    minuterie_.start();
    show();
}

void SpinnerModerne::arreter() {
    minuterie_.stop();
    hide();
}

void SpinnerModerne::avancer() {
    // Six degrees every 15 ms makes a turn in 60 steps, about 0.9 s. The modulo keeps the angle
    // between 0 and 354.
    angle_ = (angle_ + 6) % 360;
    update();
}

// An empty colour goes back to the theme's accent, which is read at each paint and so follows a
// theme change.
void SpinnerModerne::definir_couleur(const QString& couleur) {
    couleur_ = couleur;
    update();
}

// Draws three quarters of a circle. The start angle is negated so that it turns clockwise: at 90,
// the arc starts at -1440 sixteenths, that is six o'clock. The 5 pixel inset leaves room for the
// pen, which overflows the path by half its width.
void SpinnerModerne::paintEvent(QPaintEvent*) {
    QPainter peintre(this);
    peintre.setRenderHint(QPainter::Antialiasing);
    QPen stylo(QColor(couleur_.isEmpty() ? dalvexor::palette().accent : couleur_), 5);
    stylo.setCapStyle(Qt::RoundCap);
    peintre.setPen(stylo);
    // Angles de Qt en seizièmes de degré, zéro à trois heures, sens antihoraire positif.
    peintre.drawArc(rect().adjusted(5, 5, -5, -5), -angle_ * 16, 270 * 16);
}

EcranChargement::EcranChargement() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The window itself stays transparent, so the corners outside the rounded frame show what lies
    // behind. The inner frame paints the visible background.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(icone_logo());
    setFixedSize(450, 350);

    auto* exterieur = new QVBoxLayout(this);
    exterieur->setContentsMargins(0, 0, 0, 0);
    auto* conteneur = new QFrame(this);
    conteneur->setObjectName("ConteneurChargement");
    // Couleurs fixes : l'écran de démarrage ne suit pas le thème.
    conteneur->setStyleSheet(
        "QFrame#ConteneurChargement { background-color: #1E1E2E; border: 2px solid #89B4FA; border-radius: 20px; }"
        "QLabel { border: none; background: transparent; }");
    exterieur->addWidget(conteneur);

    auto* disposition = new QVBoxLayout(conteneur);
    disposition->setAlignment(Qt::AlignCenter);
    disposition->setSpacing(16);

    const QPixmap logo = charger_logo(100);
    // Without a logo no label is added, so the layout keeps no empty space for it.
    if (!logo.isNull()) {
        auto* image = new QLabel(conteneur);
        image->setPixmap(logo);
        image->setAlignment(Qt::AlignCenter);
        disposition->addWidget(image);
    }
    auto* titre = new QLabel("Dalvexor", conteneur);
    titre->setAlignment(Qt::AlignCenter);
    titre->setStyleSheet("color: #89B4FA; font-size: 28px; font-weight: bold; margin-top: 10px;");
    disposition->addWidget(titre);

    auto* ligne = new QHBoxLayout;
    ligne->setAlignment(Qt::AlignCenter);
    auto* indicateur = new SpinnerModerne(conteneur);
    // Replaces the 60 by 60 size set by the indicator's constructor; the arc is drawn from the
    // actual rectangle and adapts.
    indicateur->setFixedSize(30, 30);
    indicateur->definir_couleur("#89B4FA");
    // The timer needs a running event loop: while start-up work blocks it, the arc stands still.
    indicateur->demarrer();
    auto* attente = new QLabel("Initialisation de l'environnement...", conteneur);
    attente->setStyleSheet("color: #BAC2DE; font-size: 14px;");
    ligne->addWidget(indicateur);
    ligne->addWidget(attente);
    disposition->addLayout(ligne);

    auto* credits = new QLabel("Mesure du marquage en microscopie · analyse locale", conteneur);
    credits->setAlignment(Qt::AlignCenter);
    credits->setStyleSheet("color: #A6ADC8; font-size: 12px; font-style: italic; margin-top: 20px;");
    disposition->addWidget(credits);
}

// ---------------------------------------------------------------- BoiteEchelle

BoiteEchelle::BoiteEchelle(const Echelle& echelle, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Définir l'échelle de mesure");
    setMinimumWidth(420);
    auto* disposition = new QVBoxLayout(this);
    disposition->setSpacing(12);
    auto* formulaire = new QFormLayout;
    formulaire->setVerticalSpacing(10);

    spin_px = new QDoubleSpinBox(this);
    // Une décimale : le minimum est posé après elle pour rester positif (0.1) plutôt que
    // d'être arrondi à zéro, qui ne serait pas une échelle.
    spin_px->setDecimals(1);
    spin_px->setRange(0.1, 100000.0);
    spin_px->setValue(echelle.px_ref);
    spin_reelle = new QDoubleSpinBox(this);
    spin_reelle->setRange(0.001, 100000.0);
    spin_reelle->setDecimals(3);
    spin_reelle->setValue(echelle.reelle_ref);
    combo_unite = new QComboBox(this);
    combo_unite->addItems(UNITES);
    // A unit not found in UNITES gives -1, brought back to 0, so the first unit is selected.
    combo_unite->setCurrentIndex(std::max(0, int(UNITES.indexOf(QString::fromStdString(echelle.unite)))));

    formulaire->addRow("Distance sur l'image (pixels) :", spin_px);
    formulaire->addRow("Équivaut à la distance réelle :", spin_reelle);
    formulaire->addRow("Unité de mesure :", combo_unite);
    disposition->addLayout(formulaire);

    auto* boutons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(boutons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(boutons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    disposition->addWidget(boutons);
}

// Reads the fields as they stand, whether the dialog was accepted or not, so the caller has to
// check its result first. The pixel distance comes back at the field's precision: 12.34 passed in
// returns as 12.3.
Echelle BoiteEchelle::get_valeurs() const {
    return {spin_px->value(), spin_reelle->value(), combo_unite->currentText().toStdString()};
}

}  // namespace dalvexor
