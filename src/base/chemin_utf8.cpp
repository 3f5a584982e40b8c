#include "base/chemin_utf8.h"

namespace dalvexor {

std::string chemin_vers_utf8(const std::filesystem::path& chemin) {
    const std::u8string texte = chemin.u8string();
    return std::string(texte.begin(), texte.end());
}

std::filesystem::path chemin_depuis_utf8(std::string_view texte) {
    return std::filesystem::path(std::u8string(texte.begin(), texte.end()));
}

}  // namespace dalvexor
