#pragma once
// Panneau « Résultats du lot », ancré dans la fenêtre principale : la table des lignes
// d'un lot terminé (une par image, dans l'ordre des entrées, triable sur chaque colonne,
// lignes en échec marquées, nom réel du fichier à côté de son code : l'écran est local),
// et le graphique d'une mesure choisie dans une liste (barres par image, moyenne, bande
// de ± un écart type, nom de l'image au survol d'une barre), avec les commandes du
// rapport du lot et de la table de correspondance. Fil de l'interface.
#include <QDockWidget>
#include <QString>

#include <cstddef>
#include <vector>

#include "documents/resultats_lot.h"

class QAreaSeries;
class QBarSet;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;
class QValueAxis;

namespace dalvexor {

class PanneauLot : public QDockWidget {
    Q_OBJECT
public:
    // Rôle des données de tri d'une cellule (nombre pour une mesure), et de l'indice de
    // la ligne dans l'ordre des entrées (première colonne).
    static constexpr int ROLE_TRI = Qt::UserRole + 1;
    static constexpr int ROLE_LIGNE = Qt::UserRole + 2;

    explicit PanneauLot(QWidget* parent = nullptr);

    // Montre un lot terminé et choisit le pourcentage de marquage (sinon la première mesure).
    void afficher(BilanLot resultats);
    const BilanLot& resultats() const { return resultats_; }
    // Un lot a été montré.
    bool a_un_lot() const { return !resultats_.lignes.empty(); }

    // Indice de ligne (ordre des entrées) de chaque barre du graphique.
    const std::vector<std::size_t>& lignes_des_barres() const { return lignes_barres_; }
    // Texte du survol d'une barre : code, nom du fichier quand il diffère, mesure et valeur.
    QString texte_survol(int barre) const;

    QLabel* resume = nullptr;
    QPushButton* bouton_rapport = nullptr;
    QPushButton* bouton_correspondance = nullptr;
    QTableView* table = nullptr;
    QStandardItemModel* modele = nullptr;
    QSortFilterProxyModel* tri = nullptr;
    QComboBox* choix_mesure = nullptr;
    QChartView* vue_graphique = nullptr;
    QBarSet* barres = nullptr;         // valeurs de la mesure choisie, images analysées dans l'ordre
    QLineSeries* moyenne = nullptr;    // trait horizontal de la moyenne
    QAreaSeries* bande = nullptr;      // moyenne ± un écart type (absente sous deux valeurs)
    QValueAxis* axe_valeurs = nullptr;

signals:
    // Double-clic sur une ligne : son indice dans l'ordre des entrées.
    void ouvrir_ligne(int index);
    void rapport_demande();
    void correspondance_demandee();

protected:
    void changeEvent(QEvent* evenement) override;

private:
    void _remplir_table();
    void _tracer(const QString& mesure);
    void _appliquer_couleurs();

    BilanLot resultats_;
    std::vector<std::size_t> lignes_barres_;
};

}  // namespace dalvexor
