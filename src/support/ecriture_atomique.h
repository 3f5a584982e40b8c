#pragma once
// Écriture atomique d'un fichier. Le contenu va dans « <destination><suffixe> »
// (« .tmp » par défaut), que cette unité crée elle-même, exclusivement : un reste
// d'une écriture précédente (fichier ou lien symbolique, jamais un dossier) est
// d'abord supprimé — le lien lui-même, pas sa cible —, puis la création échoue si
// quoi que ce soit a reparu sous ce nom ; aucun lien n'est donc suivi et aucun
// fichier étranger n'est réutilisé. Le contenu est ensuite vidé jusqu'au disque et
// le temporaire renommé sur la destination. En cas d'échec (système ou exception du
// rappel), le temporaire est supprimé et la destination reste telle qu'elle était.
// Un échec du système lève std::filesystem::filesystem_error (code du système,
// chemin de la destination) ; une exception du rappel remonte telle quelle.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

namespace dalvexor {

inline constexpr std::string_view SUFFIXE_TEMPORAIRE = ".tmp";

// `ecrire` remplit le flux ; une erreur d'écriture le met en échec et l'écriture
// entière échoue avec le code du système.
void ecrire_atomiquement(const std::filesystem::path& destination, const std::function<void(std::ostream&)>& ecrire,
                         std::string_view suffixe = SUFFIXE_TEMPORAIRE);
// Écrit `octets` tels quels.
void ecrire_octets_atomiquement(const std::filesystem::path& destination, std::string_view octets,
                                std::string_view suffixe = SUFFIXE_TEMPORAIRE);

}  // namespace dalvexor
