// Mises à jour de la fenêtre principale : le gestionnaire, créé avec la fenêtre et
// son magasin de réglages, propose d'enregistrer le travail avant d'installer et
// ferme la fenêtre une fois l'installeur démarré.
#include "ui/main_window.h"

#include "ui/maj.h"

namespace dalvexor {

void AnalyseurMarquageApp::_creer_mises_a_jour() {
    OperationsFenetreMaj operations;
    operations.verifier_sauvegarde = [this] { return verifier_sauvegarde(); };
    // La fermeture ne repose pas la question : l'installation vient de la poser.
    operations.fermer_sans_confirmation = [this] { fermer_sans_confirmation(); };
    maj = new GestionnaireMiseAJour(this, *reglages, std::move(operations));
    // Première étape de la fermeture : arrêt demandé puis attente bornée des threads de mise à jour.
    _arreter_mises_a_jour = [this] { return maj->attendre_fin(); };
}

}  // namespace dalvexor
