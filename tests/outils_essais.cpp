/*
 * Gives the tests whole-file input and output, ZIP member extraction, and runs of external
 * programs. The readers report failure as an empty result, so a caller cannot tell a missing file
 * from an empty one. ecrire_images_microscope works the other way round: its empty string means
 * success.
 */
#include "outils_essais.h"

#include <QProcess>

#include <QFile>

#include <fstream>
#include <iterator>
#include <memory>

#include <zip.h>

namespace dalvexor::essais {

std::string lire_fichier(const std::filesystem::path& chemin) {
    // If the file does not open, the first read fails and the iterator equals the end at once,
    // giving an empty string.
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
    // zip_discard closes the archive without writing anything back, which suits read-only use.
    const std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(archive.string().c_str(), ZIP_RDONLY, &erreur),
                                                       zip_discard);
    if (!zip) return {};
    // Declared after zip so that it is destroyed first: the member is closed before its archive.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> membre(zip_fopen(zip.get(), nom.c_str(), 0), zip_fclose);
    if (!membre) return {};
    std::string octets;
    char tampon[4096];
    for (zip_int64_t n; (n = zip_fread(membre.get(), tampon, sizeof tampon)) > 0;) {
        octets.append(tampon, static_cast<std::size_t>(n));
    }
    return octets;
}

std::string texte_pdf_mis_en_page(const std::filesystem::path& pdf) {
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), QString::fromStdString(pdf.string()), QStringLiteral("-")});
    // waitForFinished also returns false when the program could not start, so a missing pdftotext
    // ends here as well.
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) return {};
    return pdftotext.readAllStandardOutput().toStdString();
}

QProcessEnvironment environnement_isole(const QString& maison) {
    // Starts from the full current environment so that PATH and library settings survive; the
    // inserts below replace existing values.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", maison);
    env.insert("XDG_CONFIG_HOME", maison + "/.config");
    env.insert("XDG_DATA_HOME", maison + "/.local/share");
    return env;
}

std::string ecrire_images_microscope(const std::filesystem::path& dossier) {
    QProcess python;
    // Merges the error output into the standard output, so that readAll() below carries the
    // script's error text into the returned message.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(DALVEXOR_PYTHON),
                 {QStringLiteral(DALVEXOR_SOURCES_ESSAIS "/tests/outils/images_microscope.py"),
                  QString::fromStdString(dossier.string())});
    if (!python.waitForFinished(120000)) return "python3 ne répond pas : " + python.errorString().toStdString();
    // The exit status is tested first because the exit code means nothing after a crash.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return "images non écrites : " + python.readAll().toStdString();
    return {};
}

}  // namespace dalvexor::essais
