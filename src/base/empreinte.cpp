#include "base/empreinte.h"

#include <array>
#include <fstream>
#include <system_error>

#include <QByteArrayView>
#include <QCryptographicHash>

namespace dalvexor {

namespace {

constexpr std::size_t TAILLE_BLOC = std::size_t{1} << 16;

}  // namespace

std::string empreinte_sha256(const std::filesystem::path& chemin, const std::function<bool()>& annule) {
    // Un tube, un périphérique ou un dossier n'a pas d'octets à résumer (et la lecture
    // d'un tube ou de /dev/zero ne finirait pas).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(chemin, ec)) return {};
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return {};
    QCryptographicHash empreinte(QCryptographicHash::Sha256);
    std::array<char, TAILLE_BLOC> bloc{};
    while (flux.read(bloc.data(), bloc.size()) || flux.gcount() > 0) {
        if (annule && annule()) return {};
        empreinte.addData(QByteArrayView(bloc.data(), static_cast<qsizetype>(flux.gcount())));
    }
    if (flux.bad()) return {};
    return empreinte.result().toHex().toStdString();
}

}  // namespace dalvexor
