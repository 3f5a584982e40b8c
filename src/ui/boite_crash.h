#pragma once
// Boîte de plantage (la face visible du rapporteur de plantage de la couche de support)
// et application qui arrête à la frontière des événements les exceptions des
// gestionnaires, slots et minuteries.
#include <QApplication>
#include <QString>

namespace dalvexor {

// Boîte modale « Erreur inattendue » : rapport en texte détaillé, boutons « Copier le
// rapport » et « Ouvrir le dossier des logs » (la boîte revient ensuite) et « Fermer ».
void afficher_boite_crash(const QString& rapport);
// installer_crash_reporter avec afficher_boite_crash.
void installer_crash_reporter();

// QApplication dont notify confie au rapporteur de plantage toute exception qui
// s'échappe de la livraison d'un événement (slots en file et minuteries compris),
// dans tous les threads ; l'événement est abandonné et la boucle continue.
class ApplicationProtegee : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* destinataire, QEvent* evenement) override;
};

}  // namespace dalvexor
