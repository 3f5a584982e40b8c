/*
 * Computes where the data folder and its files live, creating folders on the way. The log and salt
 * paths start from dossier_donnees, which asks Qt for the location and passes it through creer.
 * The file functions return a path without creating the file itself.
 */
#include "support/chemins.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <system_error>

#include "support/erreurs.h"

namespace dalvexor {

namespace {

QString creer(const QString& chemin) {
    // The path is made absolute and cleaned before creation; mkpath also succeeds when the folder
    // already exists.
    const QString propre = QDir::cleanPath(QDir(chemin).absolutePath());
    if (!QDir().mkpath(propre))
        throw ErreurEntreeSortie(std::make_error_code(std::errc::permission_denied),
                                 "Impossible de créer le dossier de données de Dalvexor.");
    return QDir::toNativeSeparators(propre);
}

}  // namespace

QString _resoudre_dossier_donnees(const QString& emplacement_qt) {
    if (emplacement_qt.isEmpty()) return creer(QDir::home().filePath(QString::fromLatin1(NOM_APPLICATION)));
    return creer(emplacement_qt);
}

void definir_identite_application() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString::fromLatin1(NOM_APPLICATION));
}

QString dossier_donnees() {
    // Qt builds AppDataLocation from the application name, so it must be set before the query; a
    // name already set is kept.
    if (QCoreApplication::applicationName().isEmpty()) definir_identite_application();
    return _resoudre_dossier_donnees(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString dossier_logs() { return creer(QDir(dossier_donnees()).filePath(QStringLiteral("logs"))); }

QString fichier_log() { return QDir::toNativeSeparators(QDir(dossier_logs()).filePath(QStringLiteral("app.log"))); }

QString fichier_audit() {
    return QDir::toNativeSeparators(QDir(dossier_logs()).filePath(QStringLiteral("audit.log")));
}

QString fichier_sel() {
    return QDir::toNativeSeparators(QDir(dossier_donnees()).filePath(QStringLiteral("sel_anonymisation.bin")));
}

}  // namespace dalvexor
