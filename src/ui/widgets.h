#pragma once
// Widgets réutilisables de l'interface :
// - repolir / definir_propriete : changer un état stylé (propriété dynamique) à l'exécution ;
// - VisionneurInteractif : visionneuse d'image (zoom borné à la molette, déplacement, ajustement,
//   pastille, gestes « centre » et « gomme » rapportés en coordonnées image) ;
// - SynchroVisionneuses : garde deux visionneuses sur le même zoom et le même point ;
// - InspecteurCouches et FenetreFlottante : liste des vues rendues, détachable ;
// - SliderFocus, SliderControle : curseur titré avec boîte de valeur et remise à zéro ;
// - SpinnerModerne, EcranChargement : indicateur d'activité et écran de démarrage ;
// - BoiteEchelle et UNITES : saisie de l'échelle de mesure.
#include <QDialog>
#include <QMainWindow>
#include <QGraphicsView>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <optional>

#include "moteur/analyse.h"
#include "moteur/mesures.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace dalvexor {

class ElementImage;

// Retire puis réapplique le style, pour que les sélecteurs sur propriétés soient réévalués.
void repolir(QWidget* widget);
// Pose une propriété dynamique puis repolit le widget.
void definir_propriete(QWidget* widget, const char* nom, const QVariant& valeur);

// Zoom et point de l'image au centre de la fenêtre : indépendant de la taille de la visionneuse.
struct EtatVue {
    double zoom = 1.0;
    double x = 0.0;
    double y = 0.0;
};

class VisionneurInteractif : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr double ZOOM_MIN = 0.02;
    static constexpr double ZOOM_MAX = 32.0;

    explicit VisionneurInteractif(QWidget* parent = nullptr);

    // Écrits directement par le propriétaire : « NAVIGATION », « CENTRE » ou « GOMME » ;
    // taille de gomme en pixels image ; réajustement à chaque redimensionnement.
    QString mode = QStringLiteral("NAVIGATION");
    int taille_gomme = 20;
    bool ajuste_automatiquement = true;

    // Vrai entre l'appui gauche en mode « GOMME » et le relâchement.
    bool en_train_de_dessiner() const { return dessin_en_cours_; }

    // Pastille au coin (nom de la vue), montrée seulement sur une image.
    void definir_pastille(const QString& texte);
    QLabel* pastille() const { return pastille_; }
    // Texte centré montré tant qu'aucune image n'est affichée (comment commencer).
    void definir_invitation(const QString& texte);
    QLabel* invitation() const { return invitation_; }
    void appliquer_palette();
    // Montre l'image telle quelle (elle est partagée, pas copiée).
    void definir_image(const QImage& image);
    // Montre un tableau d'OpenCV (gris ou rouge-vert-bleu, 8 bits) sans le copier : le
    // visionneur garde ses pixels, que personne ne doit plus modifier. Un autre tableau : rien.
    void definir_tableau(const cv::Mat& tableau);
    bool a_une_image() const;
    // Rend les pixels montrés sans toucher à la scène ni à la vue : l'appelant montre
    // aussitôt l'image suivante, de même taille, faite après (sans repeint entre les deux).
    void oublier_pixels();
    // L'image montrée, en pleine résolution quel que soit le zoom, au format RGB32 ; nulle
    // sans image.
    QImage image_affichee() const;
    double facteur_zoom() const;
    void definir_zoom(double facteur, bool au_centre = true);
    void zoom_relatif(double ratio);
    void ajuster();
    EtatVue etat_vue() const;
    void appliquer_vue(double zoom, double x, double y);

signals:
    void coordonnees_centre(int x, int y);
    void action_gomme(int x, int y, int taille);
    void gomme_terminee();
    void souris_deplacee(int x, int y);
    void souris_quittee();
    void zoom_modifie(double facteur);
    void vue_modifiee();

protected:
    void wheelEvent(QWheelEvent* evenement) override;
    void resizeEvent(QResizeEvent* evenement) override;
    void mousePressEvent(QMouseEvent* evenement) override;
    void mouseMoveEvent(QMouseEvent* evenement) override;
    void mouseReleaseEvent(QMouseEvent* evenement) override;
    void leaveEvent(QEvent* evenement) override;
    void keyPressEvent(QKeyEvent* evenement) override;

private:
    QPoint point_image(const QPointF& position) const;
    void _rafraichir_textes_poses();

    ElementImage* element_ = nullptr;
    QLabel* invitation_ = nullptr;
    QLabel* pastille_ = nullptr;
    bool dessin_en_cours_ = false;
};

// Lie deux visionneuses : un changement de vue de l'une est appliqué à l'autre, sans écho.
class SynchroVisionneuses : public QObject {
    Q_OBJECT
public:
    SynchroVisionneuses(VisionneurInteractif* a, VisionneurInteractif* b);
    // Quand la synchronisation redevient active, a s'aligne aussitôt sur b.
    void activer(bool active);
    bool active() const { return active_; }

private:
    void propager(VisionneurInteractif* source, VisionneurInteractif* cible);

    VisionneurInteractif* a_;
    VisionneurInteractif* b_;
    bool active_ = true;
    bool occupe_ = false;
};

// Fenêtre de l'inspecteur détaché ; la fermer la cache et émet `fermee`.
class FenetreFlottante : public QMainWindow {
    Q_OBJECT
public:
    explicit FenetreFlottante(QWidget* parent = nullptr);
signals:
    void fermee();
protected:
    void closeEvent(QCloseEvent* evenement) override;
};

// Liste des vues de la dernière analyse et sa visionneuse ; le propriétaire la déplace
// entre la fenêtre principale et la fenêtre flottante à ses demandes.
class InspecteurCouches : public QWidget {
    Q_OBJECT
public:
    explicit InspecteurCouches(QWidget* parent = nullptr);

    QComboBox* combo_couches = nullptr;
    QPushButton* btn_detacher = nullptr;
    VisionneurInteractif* visionneur = nullptr;
    bool est_detache = false;
    JeuVues images_actuelles;
    bool premier_chargement = true;

    void definir_detache(bool detache);
    void toggle_detachement();
    void recevoir_images(const JeuVues& vues);
    void changer_couche();
    // Liste et bouton « Détacher » grisés tant qu'il n'y a pas de vue (sauf pour revenir).
    void _rafraichir_commandes();

signals:
    void demande_detachement();
    void demande_attachement();
};

// Curseur qui se met en valeur, lui et son titre, tant qu'il a le focus clavier.
class SliderFocus : public QSlider {
    Q_OBJECT
public:
    explicit SliderFocus(QLabel* label = nullptr, Qt::Orientation orientation = Qt::Horizontal,
                         QWidget* parent = nullptr);
protected:
    void focusInEvent(QFocusEvent* evenement) override;
    void focusOutEvent(QFocusEvent* evenement) override;
private:
    void marquer(bool en_focus);
    QLabel* label_;
};

// Titre, boîte de valeur, bouton « ↺ » et curseur tenus d'accord ; `valueChanged` une fois par
// valeur nouvelle. La remise à zéro revient au dernier profil poussé, sinon au défaut.
class SliderControle : public QWidget {
    Q_OBJECT
public:
    SliderControle(const QString& titre, int minimum, int maximum, int defaut, QWidget* parent = nullptr);

    int valeur_defaut;
    int valeur_profil;
    QLabel* label_titre = nullptr;
    QSpinBox* spin_valeur = nullptr;
    QPushButton* btn_reset = nullptr;
    SliderFocus* slider = nullptr;

    int value() const;
    void setValue(int valeur, bool update_profil = false);
    void reset_valeur();

signals:
    void valueChanged(int valeur);
};

// Arc tournant dans la couleur d'accent (ou une couleur fixe), 6° tous les 15 ms.
class SpinnerModerne : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerModerne(QWidget* parent = nullptr);
    void demarrer();
    void arreter();
    // Un pas de rotation (appelé par la minuterie).
    void avancer();
    int angle() const { return angle_; }
    // Couleur fixe à la place de l'accent du thème (écran de démarrage) ; vide : accent.
    void definir_couleur(const QString& couleur);
protected:
    void paintEvent(QPaintEvent* evenement) override;
private:
    int angle_ = 0;
    QString couleur_;
    QTimer minuterie_;
};

// Écran de démarrage, toujours sombre, indépendant du thème.
class EcranChargement : public QWidget {
    Q_OBJECT
public:
    EcranChargement();
};

// Les unités de la boîte de l'échelle (UNITES_ECHELLE), dans leur ordre.
inline const QStringList UNITES = [] {
    QStringList unites;
    for (std::string_view u : UNITES_ECHELLE) unites << QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
    return unites;
}();

class BoiteEchelle : public QDialog {
    Q_OBJECT
public:
    // Montre l'échelle arrondie à ce que ses champs affichent ; une unité hors de la
    // liste montre « px ».
    explicit BoiteEchelle(const Echelle& echelle = {}, QWidget* parent = nullptr);
    QDoubleSpinBox* spin_px = nullptr;
    QDoubleSpinBox* spin_reelle = nullptr;
    QComboBox* combo_unite = nullptr;
    // L'échelle telle que les champs la montrent.
    Echelle get_valeurs() const;
};

}  // namespace dalvexor
