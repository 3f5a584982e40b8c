#pragma once
// Racine commune des erreurs de Dalvexor : chaque domaine dérive sa propre
// exception, qui porte un message déjà rédigé pour l'utilisateur et un nom de
// genre stable (utilisé dans les journaux et les messages des threads).
#include <stdexcept>
#include <string>

namespace dalvexor {

class ErreurDalvexor : public std::runtime_error {
public:
    ErreurDalvexor(std::string genre, const std::string& message);

    // Nom stable du genre d'erreur (« ErreurImage », « ProjetInvalideError »…).
    const std::string& genre() const noexcept { return genre_; }
    // Message destiné à l'utilisateur, en français.
    std::string message() const { return what(); }

private:
    std::string genre_;
};

}  // namespace dalvexor
