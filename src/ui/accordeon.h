#pragma once
// Section repliable du panneau des réglages : un en-tête cochable (ouvert = coché) au-dessus
// de son contenu, chevron bas ouvert, chevron droit fermé.
#include <QWidget>

class QToolButton;

namespace dalvexor {

class SectionRepliable : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ouverte READ ouverte)
public:
    SectionRepliable(const QString& titre, QWidget* contenu, bool ouverte = true, QWidget* parent = nullptr);

    QString titre;
    QWidget* contenu;
    QToolButton* entete = nullptr;

    bool ouverte() const;
    // Ne fait que poser l'état coché de l'en-tête ; le reste suit quand l'état change.
    void definir_ouverte(bool ouverte);
    // Chevron de l'état courant, dans les couleurs du thème courant.
    void rafraichir_icone();

signals:
    void etat_change(bool ouverte);

private:
    void appliquer_etat(bool ouverte);
};

}  // namespace dalvexor
