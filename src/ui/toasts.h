#pragma once
// Notifications non bloquantes (« toasts ») empilées dans le coin inférieur droit d'une zone :
// bande et icône selon le niveau, texte, bouton de fermeture ; elles apparaissent en fondu,
// disparaissent seules après une durée qui croît avec le niveau, restent tant que le pointeur
// est dessus. Quatre au plus ; une cinquième chasse la plus ancienne. Fil de l'interface.
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace dalvexor {

inline const QStringList NIVEAUX = {"succes", "info", "attention", "erreur"};
inline const QMap<QString, int> DUREES_MS = {{"succes", 3500}, {"info", 4000}, {"attention", 7000}, {"erreur", 9000}};

class Toast : public QFrame {
    Q_OBJECT
public:
    // Crée le toast dans la zone, invisible ; un niveau inconnu devient « info », une durée
    // nulle ou négative prend celle du niveau.
    Toast(QWidget* zone, const QString& texte, const QString& niveau, int duree_ms);

    QString niveau;
    QString texte;
    QLabel* icone_niveau = nullptr;
    QLabel* etiquette = nullptr;
    QToolButton* bouton_fermer = nullptr;

    // Montre le toast en fondu (160 ms) et lance sa minuterie.
    void apparaitre();
    // Cache le toast aussitôt et programme sa destruction.
    void fermer();
    // Un clic sur le toast (hors du bouton de fermeture) émet `clique`, puis le ferme ;
    // le texte n'est alors plus sélectionnable.
    void rendre_cliquable();
    // Vrai de la création à la fermeture.
    bool est_vivant() const { return !ferme_; }
    const QTimer& minuterie() const { return minuterie_; }
    double opacite() const;

signals:
    void clique();

protected:
    void enterEvent(QEnterEvent* evenement) override;
    void mouseReleaseEvent(QMouseEvent* evenement) override;
    void leaveEvent(QEvent* evenement) override;

private:
    QGraphicsOpacityEffect* effet_ = nullptr;
    QPropertyAnimation* fondu_ = nullptr;
    QTimer minuterie_;
    bool ferme_ = false;
    bool cliquable_ = false;
};

class GestionnaireToasts : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_VISIBLES = 4;
    static constexpr int MARGE = 16;
    static constexpr int ECART = 8;
    static constexpr int LARGEUR_MIN = 240;
    static constexpr int LARGEUR_MAX = 460;

    explicit GestionnaireToasts(QWidget* zone);

    // Montre un toast (niveau « succes » par défaut ; durée du niveau quand `duree_ms` vaut 0).
    Toast* afficher(const QString& texte, const QString& niveau = QStringLiteral("succes"), int duree_ms = 0);
    void fermer_tous();
    // Textes des toasts vivants, du plus ancien au plus récent.
    QStringList messages() const;

protected:
    bool eventFilter(QObject* objet, QEvent* evenement) override;

private:
    void elaguer();
    void disposer();
    QList<Toast*> vivants() const;

    QWidget* zone_;
    QList<QPointer<Toast>> toasts_;
};

}  // namespace dalvexor
