#include "base/chemin_utf8.h"

#include <QFile>

namespace dalvexor {

std::string chemin_vers_utf8(const std::filesystem::path& chemin) {
    const std::u8string texte = chemin.u8string();
    return std::string(texte.begin(), texte.end());
}

std::filesystem::path chemin_depuis_utf8(std::string_view texte) {
    return std::filesystem::path(std::u8string(texte.begin(), texte.end()));
}

QString chemin_vers_qstring(const std::filesystem::path& chemin) {
#ifdef _WIN32
    return QString::fromStdWString(chemin.native());
#else
    // Un nom qui n'est pas de l'UTF-8 valide est remplacé caractère par caractère, sans lever.
    return QFile::decodeName(QByteArray::fromStdString(chemin.native()));
#endif
}

std::filesystem::path chemin_depuis_qstring(const QString& chemin) {
#ifdef _WIN32
    return std::filesystem::path(chemin.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(chemin).toStdString());
#endif
}

}  // namespace dalvexor
