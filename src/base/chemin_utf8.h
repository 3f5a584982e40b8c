#pragma once
// Conversion des chemins de fichiers, la même sur tous les systèmes (les chemins
// Windows sont en UTF-16, les textes du programme en UTF-8) : vers et depuis un
// texte UTF-8, vers et depuis un QString. Sous Windows la conversion QString passe
// par le chemin large ; ailleurs par le codage des noms de fichiers de Qt.
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace dalvexor {

std::string chemin_vers_utf8(const std::filesystem::path& chemin);
std::filesystem::path chemin_depuis_utf8(std::string_view texte);

QString chemin_vers_qstring(const std::filesystem::path& chemin);
std::filesystem::path chemin_depuis_qstring(const QString& chemin);

}  // namespace dalvexor
