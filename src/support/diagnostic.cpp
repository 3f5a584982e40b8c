/*
 * Gathers the log files and a system description into one ZIP archive. creer_archive reads and
 * cleans each log, adds systeme.json and LISEZMOI.txt, builds the ZIP in memory and only then
 * writes the destination, so a log that can't be opened stops the work before that file is
 * touched. Failures from libzip and filesystem errors from the final write come out as
 * ErreurEntreeSortie.
 */
#include "support/diagnostic.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/chemin_utf8.h"
#include "support/archive_zip.h"
#include "support/audit.h"
#include "support/confidentialite.h"
#include "support/ecriture_atomique.h"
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
    // The system code counts only when libzip reports the ZIP_ET_SYS type; other failures, and a
    // zero code, become io_error with libzip's own text in brackets.
    const int systeme = zip_error_code_system(erreur);
    if (zip_error_system_type(erreur) == ZIP_ET_SYS && systeme != 0)
        return ErreurEntreeSortie(std::error_code(systeme, std::generic_category()), message);
    return ErreurEntreeSortie(std::make_error_code(std::errc::io_error),
                              message + " (" + zip_error_strerror(erreur) + ")");
}

// Texte d'un journal lu en UTF-8, nettoyé, avec les fins de ligne de la plateforme.
QByteArray journal_nettoye(const QString& chemin) {
    QFile fichier(chemin);
    // Cleared so that an errno seen after a failed open doesn't date from an earlier call.
    errno = 0;
    if (!fichier.open(QIODevice::ReadOnly))
        throw erreur_fichier(fichier, "Impossible de lire le journal « " + QFileInfo(chemin).fileName().toStdString() + " ».");
    QString texte = QString::fromUtf8(fichier.readAll());
    // Pairs go before lone \r: in the other order "a\r\nb" would become "a\n\nb", with an extra
    // blank line.
    texte.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texte.replace(u'\r', u'\n');
    texte = scrubber_texte(texte);
#ifdef _WIN32
    // Line ends are all plain \n by now, so this can't produce \r\r\n.
    texte.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
#endif
    return texte.toUtf8();
}

// Membres à archiver, dans l'ordre ; chacun garde ses octets jusqu'à la construction.
struct Contenu {
    QString nom;
    QByteArray octets;
};

std::vector<char> construire(const std::vector<Contenu>& contenus) {
    std::vector<MembreZip> membres;
    for (const Contenu& c : contenus) {
        // The span borrows the bytes held by contenus without copying them; contenus must stay
        // alive and unchanged until archive_en_memoire returns.
        membres.push_back({c.nom.toStdString(),
                           {reinterpret_cast<const unsigned char*>(c.octets.constData()),
                            static_cast<std::size_t>(c.octets.size())}});
    }
    return archive_en_memoire(
        membres, [](zip_error_t* erreur) { throw erreur_zip(erreur, "Impossible de créer l'archive de diagnostic."); });
}

}  // namespace

Valeur informations_systeme(const Valeur& extra) {
    const int cpu = nombre_processeurs();
    // A processor count of zero or less is written as null. The session code matches the one in
    // the audit lines of the same run, and genere_le is local time without an offset, unlike the
    // UTC audit times.
    Valeur infos(Valeur::Objet{
        {"application", Valeur(version_application().toStdString())},
        {"qt", Valeur(version_environnement().toStdString())},
        {"systeme", Valeur(description_systeme().toStdString())},
        {"architecture", Valeur(architecture_machine().toStdString())},
        {"cpu", cpu > 0 ? Valeur(cpu) : Valeur()},
        {"session_audit", Valeur(ID_SESSION)},
        {"genere_le", Valeur(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString())},
    });
    // A value that isn't an object, such as null, adds nothing.
    if (extra.est_objet())
        for (const Membre& m : extra.objet()) infos.definir(m.cle, m.valeur);
    return infos;
}

namespace {

// Chemins des journaux du dossier, dans l'ordre de l'archive.
QStringList _journaux(const QString& dossier) {
    const QDir d(dossier);
    QStringList chemins;
    for (const QString& base : {QStringLiteral("app.log"), QStringLiteral("audit.log")}) {
        QStringList copies = d.entryList({base + QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
        // Descending name order, with the current file after its copies: app.log.3, app.log.2,
        // app.log.1, app.log, then the same for audit.log. A missing or empty folder gives an
        // empty list, and the archive then holds just the two generated members.
        std::sort(copies.begin(), copies.end(), std::greater<QString>());
        for (const QString& nom : copies) chemins.append(d.filePath(nom));
        if (QFileInfo(d.filePath(base)).isFile()) chemins.append(d.filePath(base));
    }
    return chemins;
}

}  // namespace

QStringList creer_archive(const QString& destination, const QString& dossier_logs, const Valeur& extra) {
    std::vector<Contenu> contenus;
    for (const QString& chemin : _journaux(dossier_logs))
        contenus.push_back({QFileInfo(chemin).fileName(), journal_nettoye(chemin)});
    FormatJson format = FormatJson::indente(2);
    format.ascii_seulement = false;
    contenus.push_back(
        {QStringLiteral("systeme.json"), QByteArray::fromStdString(ecrire_json(informations_systeme(extra), format))});
    contenus.push_back({QStringLiteral("LISEZMOI.txt"), QByteArray(LISEZMOI)});
    const std::vector<char> archive = construire(contenus);
    try {
        ecrire_octets_atomiquement(chemin_depuis_qstring(destination), std::string_view(archive.data(), archive.size()));
    } catch (const std::filesystem::filesystem_error& e) {
        // Keeps the system code but replaces the exception's own text, which can contain the full
        // destination path.
        throw ErreurEntreeSortie(e.code(), "Impossible d'enregistrer l'archive de diagnostic.");
    }
    QStringList noms;
    // Names are returned in archive order: logs first, then systeme.json and LISEZMOI.txt.
    for (const Contenu& c : contenus) noms.append(c.nom);
    return noms;
}

}  // namespace dalvexor
