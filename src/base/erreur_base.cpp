/*
 * Hands the message to std::runtime_error, which what() returns, and stores the genre.
 */
#include "base/erreur_base.h"

#include <utility>

namespace dalvexor {

ErreurDalvexor::ErreurDalvexor(std::string genre, const std::string& message)
    : std::runtime_error(message), genre_(std::move(genre)) {}

}  // namespace dalvexor
