/*
 * Every operation here goes through the settings store: the object keeps no copy of the list in
 * memory, only a reference to the QSettings and the limit. Adding or removing reads the stored
 * list through liste(), builds a new one and overwrites the whole entry. The QSettings must
 * therefore outlive this object.
 */
#include "documents/recents.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>

namespace dalvexor {

namespace {

// Chemin rendu absolu (par rapport au dossier courant) et normalisé, séparateurs natifs.
QString _chemin_normalise(const QString& chemin) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chemin).absoluteFilePath()));
}

// Clé de comparaison : chemin normalisé, casse repliée comme le système compare les noms.
QString _cle_comparaison(const QString& chemin) {
    const QString normalise = _chemin_normalise(chemin);
#ifdef Q_OS_WIN
    return normalise.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return normalise;
#endif
}

}  // namespace

FichiersRecents::FichiersRecents(QSettings& reglages, int maximum) : reglages_(reglages), maximum_(maximum) {}

QStringList FichiersRecents::liste() const {
    const QVariant brut = reglages_.value(QLatin1String(CLE));
    QVariantList elements;
    // A list of one path can come back from an INI file as a plain string, so that form is
    // accepted as a one-element list. Any other type gives an empty list.
    if (brut.typeId() == QMetaType::QString) {
        elements.append(brut);
    } else if (brut.typeId() == QMetaType::QStringList || brut.typeId() == QMetaType::QVariantList) {
        elements = brut.toList();
    }
    QStringList chemins;
    for (const QVariant& element : elements) {
        if (chemins.size() >= maximum_) break;
        if (element.typeId() != QMetaType::QString) continue;
        const QString chemin = element.toString();
        if (!chemin.isEmpty()) chemins.append(chemin);
    }
    return chemins;
}

void FichiersRecents::ajouter(const QString& chemin) {
    const QString nouveau = _chemin_normalise(chemin);
    const QString cle = _cle_comparaison(nouveau);
    // The new path goes in first, so the limit drops the oldest entries: with a maximum of 3,
    // adding D to A, B, C stores D, A, B, while adding B stores B, A, C.
    QStringList chemins{nouveau};
    for (const QString& ancien : liste()) {
        if (chemins.size() >= maximum_) break;
        if (_cle_comparaison(ancien) != cle) chemins.append(ancien);
    }
    enregistrer(chemins);
}

void FichiersRecents::retirer(const QString& chemin) {
    const QString cle = _cle_comparaison(chemin);
    QStringList chemins;
    for (const QString& ancien : liste()) {
        if (_cle_comparaison(ancien) != cle) chemins.append(ancien);
    }
    enregistrer(chemins);
}

void FichiersRecents::vider() { enregistrer({}); }

void FichiersRecents::enregistrer(const QStringList& chemins) {
    reglages_.setValue(QLatin1String(CLE), chemins);
    // Writes the change to permanent storage now instead of waiting for QSettings to do it later.
    reglages_.sync();
}

}  // namespace dalvexor
