#pragma once
// Erreur qui a échappé au code qui l'a levée, décrite pour le journal, le rapport
// de plantage et les rapports distants : son type, son message et la pile d'appels
// relevée à l'endroit où elle a été rattrapée (gestionnaire d'événement, slot,
// corps de thread). Sans prise sur le lancer lui-même, C++ ne garde pas la pile
// du point de levée : la pile montre la frontière qui l'a arrêtée.
#include <exception>
#include <string>
#include <vector>

namespace dalvexor {

struct ErreurCapturee {
    std::string type;                 // « std::runtime_error », « dalvexor::ErreurImage »…
    std::string message;              // what() de l'exception
    std::vector<std::string> pile;    // cadres, le plus ancien d'abord
    bool fatale = false;              // signal fatal ou std::terminate

    // Pile puis « type: message », comme dans le journal.
    std::string trace() const;
};

// Décrit une exception ; `sauter` cadres de la pile relevée sont omis en plus de celui-ci.
ErreurCapturee capturer_exception(const std::exception_ptr& exception, int sauter = 0);
// Cadres de la pile courante, le plus ancien d'abord (vide où la plateforme n'en donne pas).
std::vector<std::string> pile_appels(int sauter = 0);

}  // namespace dalvexor
