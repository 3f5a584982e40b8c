#pragma once
// Conversion des chemins de fichiers, la même sur tous les systèmes (les chemins
// Windows sont en UTF-16, les textes du programme en UTF-8) : vers et depuis un
// texte UTF-8, vers et depuis un QString (sous Windows par le chemin large, ailleurs
// par le codage des noms de fichiers de Qt).
// chemin_vers_utf8 et chemin_depuis_utf8 se répondent octet pour octet (un nom
// Linux qui n'est pas de l'UTF-8 fait l'aller-retour intact) ; ce qui est montré
// à l'utilisateur ou écrit dans un document passe par chemin_affichable, toujours
// de l'UTF-8 valide.
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace dalvexor {

// Caractère de remplacement U+FFFD, en UTF-8.
inline constexpr std::string_view CARACTERE_REMPLACEMENT = "\xEF\xBF\xBD";

std::string chemin_vers_utf8(const std::filesystem::path& chemin);
std::filesystem::path chemin_depuis_utf8(std::string_view texte);

// Chemin à montrer : UTF-8 valide, chaque séquence indécodable remplacée par U+FFFD.
std::string chemin_affichable(const std::filesystem::path& chemin);

// Texte UTF-8 valide : chaque séquence mal formée (octet isolé, forme trop longue,
// moitié de paire de substitution, au-delà de U+10FFFF) devient U+FFFD, de même
// que chaque point de code que `accepte` refuse (quand il est donné).
std::string nettoyer_utf8(std::string_view texte, bool (*accepte)(char32_t) = nullptr);

// Dernier composant d'un chemin écrit en texte, quel que soit le système qui l'a écrit : ce
// qui suit le dernier « / » ou « \ », sans lecteur « C: » ; le texte entier sans séparateur.
std::string nom_sans_dossier(std::string_view chemin);
QString nom_sans_dossier(const QString& chemin);

QString chemin_vers_qstring(const std::filesystem::path& chemin);
std::filesystem::path chemin_depuis_qstring(const QString& chemin);

}  // namespace dalvexor
