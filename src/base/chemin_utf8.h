#pragma once
// Conversion entre chemins de fichiers et texte UTF-8, la même sur tous les
// systèmes (les chemins Windows sont en UTF-16, les textes du programme en UTF-8).
#include <filesystem>
#include <string>
#include <string_view>

namespace dalvexor {

std::string chemin_vers_utf8(const std::filesystem::path& chemin);
std::filesystem::path chemin_depuis_utf8(std::string_view texte);

}  // namespace dalvexor
