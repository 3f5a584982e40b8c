#include "outils_essais.h"

#include <QFile>

#include <fstream>
#include <iterator>
#include <memory>

#include <zip.h>

namespace dalvexor::essais {

std::string lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(flux), std::istreambuf_iterator<char>()};
}

QByteArray lire_fichier(const QString& chemin) {
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::ReadOnly)) return {};
    return fichier.readAll();
}

void ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets) {
    std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
    flux.write(octets.data(), static_cast<std::streamsize>(octets.size()));
}

std::string lire_membre_zip(const std::filesystem::path& archive, const std::string& nom) {
    int erreur = 0;
    const std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(archive.string().c_str(), ZIP_RDONLY, &erreur),
                                                       zip_discard);
    if (!zip) return {};
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> membre(zip_fopen(zip.get(), nom.c_str(), 0), zip_fclose);
    if (!membre) return {};
    std::string octets;
    char tampon[4096];
    for (zip_int64_t n; (n = zip_fread(membre.get(), tampon, sizeof tampon)) > 0;) {
        octets.append(tampon, static_cast<std::size_t>(n));
    }
    return octets;
}

QProcessEnvironment environnement_isole(const QString& maison) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", maison);
    env.insert("XDG_CONFIG_HOME", maison + "/.config");
    env.insert("XDG_DATA_HOME", maison + "/.local/share");
    return env;
}

}  // namespace dalvexor::essais
