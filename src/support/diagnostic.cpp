#include "support/diagnostic.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "support/audit.h"
#include "support/confidentialite.h"
#include "support/erreurs.h"
#include "support/systeme.h"

namespace dalvexor {

namespace {

const char* const LISEZMOI =
    "Archive de diagnostic Dalvexor\n"
    "==============================\n"
    "\n"
    "Contenu : journal applicatif (app.log), journal d'audit (audit.log) et informations techniques "
    "(systeme.json).\n"
    "\n"
    "Anonymisation : les chemins de fichiers, noms d'utilisateur et de machine et adresses e-mail\n"
    "ont été retirés avant la création de cette archive. Les journaux ne contiennent ni image ni mesure médicale.\n"
    "Les fichiers d'images sont désignés par un code (IMG-XXXXXXXX) qui ne permet pas de retrouver le nom "
    "d'origine.\n"
    "\n"
    "Relisez les fichiers avant de les transmettre si vous le souhaitez : ils sont en texte brut.\n";

// Erreur d'une opération libzip : le code système quand il y en a un.
ErreurEntreeSortie erreur_zip(zip_error_t* erreur, const std::string& message) {
    const int systeme = zip_error_code_system(erreur);
    if (zip_error_system_type(erreur) == ZIP_ET_SYS && systeme != 0)
        return ErreurEntreeSortie(std::error_code(systeme, std::generic_category()), message);
    return ErreurEntreeSortie(std::make_error_code(std::errc::io_error),
                              message + " (" + zip_error_strerror(erreur) + ")");
}

// Texte d'un journal lu en UTF-8, nettoyé, avec les fins de ligne de la plateforme.
QByteArray journal_nettoye(const QString& chemin) {
    QFile fichier(chemin);
    errno = 0;
    if (!fichier.open(QIODevice::ReadOnly))
        throw erreur_fichier(fichier, "Impossible de lire le journal « " + QFileInfo(chemin).fileName().toStdString() + " ».");
    QString texte = QString::fromUtf8(fichier.readAll());
    texte.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texte.replace(u'\r', u'\n');
    texte = scrubber_texte(texte);
#ifdef _WIN32
    texte.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
#endif
    return texte.toUtf8();
}

class ArchiveZip {
public:
    explicit ArchiveZip(const QString& chemin) {
        int code = 0;
        archive_ = zip_open(QFile::encodeName(chemin).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!archive_) {
            zip_error_t erreur;
            zip_error_init_with_code(&erreur, code);
            ErreurEntreeSortie e = erreur_zip(&erreur, "Impossible de créer l'archive de diagnostic.");
            zip_error_fini(&erreur);
            throw e;
        }
    }
    ~ArchiveZip() {
        if (archive_) zip_discard(archive_);
    }
    ArchiveZip(const ArchiveZip&) = delete;
    ArchiveZip& operator=(const ArchiveZip&) = delete;

    // Ajoute un membre depuis la mémoire ; libzip garde sa propre copie jusqu'à la fermeture.
    void ajouter(const QString& nom, const QByteArray& contenu) {
        void* copie = std::malloc(static_cast<std::size_t>(std::max<qsizetype>(contenu.size(), 1)));
        if (!copie) throw std::bad_alloc();
        std::memcpy(copie, contenu.constData(), static_cast<std::size_t>(contenu.size()));
        zip_source_t* source = zip_source_buffer(archive_, copie, static_cast<zip_uint64_t>(contenu.size()), 1);
        if (!source) {
            std::free(copie);
            throw erreur_zip(zip_get_error(archive_), "Impossible d'ajouter un fichier à l'archive.");
        }
        const zip_int64_t index = zip_file_add(archive_, nom.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw erreur_zip(zip_get_error(archive_), "Impossible d'ajouter un fichier à l'archive.");
        }
        zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }

    void fermer() {
        if (zip_close(archive_) < 0) throw erreur_zip(zip_get_error(archive_), "Impossible d'écrire l'archive de diagnostic.");
        archive_ = nullptr;
    }

private:
    zip_t* archive_ = nullptr;
};

std::filesystem::path vers_chemin(const QString& chemin) {
#ifdef _WIN32
    return std::filesystem::path(chemin.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(chemin).toStdString());
#endif
}

}  // namespace

Valeur informations_systeme(const Valeur& extra) {
    const int cpu = nombre_processeurs();
    Valeur infos(Valeur::Objet{
        {"application", Valeur(version_application().toStdString())},
        {"qt", Valeur(version_environnement().toStdString())},
        {"systeme", Valeur(description_systeme().toStdString())},
        {"architecture", Valeur(architecture_machine().toStdString())},
        {"cpu", cpu > 0 ? Valeur(cpu) : Valeur()},
        {"session_audit", Valeur(ID_SESSION)},
        {"genere_le", Valeur(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString())},
    });
    if (extra.est_objet())
        for (const Membre& m : extra.objet()) infos.definir(m.cle, m.valeur);
    return infos;
}

QStringList _journaux(const QString& dossier) {
    const QDir d(dossier);
    QStringList chemins;
    for (const QString& base : {QStringLiteral("app.log"), QStringLiteral("audit.log")}) {
        QStringList copies = d.entryList({base + QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
        std::sort(copies.begin(), copies.end(), std::greater<QString>());
        for (const QString& nom : copies) chemins.append(d.filePath(nom));
        if (QFileInfo(d.filePath(base)).isFile()) chemins.append(d.filePath(base));
    }
    return chemins;
}

QStringList creer_archive(const QString& destination, const QString& dossier_logs, const Valeur& extra) {
    const QString temporaire = destination + QStringLiteral(".tmp");
    QStringList noms;
    try {
        ArchiveZip archive(temporaire);
        for (const QString& chemin : _journaux(dossier_logs)) {
            const QString nom = QFileInfo(chemin).fileName();
            archive.ajouter(nom, journal_nettoye(chemin));
            noms.append(nom);
        }
        FormatJson format = FormatJson::indente(2);
        format.ascii_seulement = false;
        archive.ajouter(QStringLiteral("systeme.json"),
                        QByteArray::fromStdString(ecrire_json(informations_systeme(extra), format)));
        archive.ajouter(QStringLiteral("LISEZMOI.txt"), QByteArray(LISEZMOI));
        noms << QStringLiteral("systeme.json") << QStringLiteral("LISEZMOI.txt");
        archive.fermer();
        std::error_code erreur;
        std::filesystem::rename(vers_chemin(temporaire), vers_chemin(destination), erreur);
        if (erreur) throw ErreurEntreeSortie(erreur, "Impossible d'enregistrer l'archive de diagnostic.");
    } catch (...) {
        QFile::remove(temporaire);
        throw;
    }
    return noms;
}

}  // namespace dalvexor
