/*
 * Gives typed access to the settings held in a QSettings store that the caller owns. The boolean
 * accessors go through lire and ecrire, while folders and channel mappings build their key from a
 * kind or a channel count. Nothing is cached in the class, so a getter returns what the store
 * holds at that moment. The store must outlive the Preferences object, which keeps only a
 * reference.
 */
#include "documents/preferences.h"

namespace dalvexor {

std::unique_ptr<QSettings> creer_reglages() {
    return std::make_unique<QSettings>(QString::fromLatin1(ORGANISATION), QString::fromLatin1(ORGANISATION));
}

Preferences::Preferences(QSettings& reglages) : reglages_(reglages) {}

bool Preferences::lire(const char* cle, bool defaut) const {
    // defaut is used only when the key is absent. Stored text is converted by QVariant: an empty
    // text, 0 or false gives false, other text gives true.
    return reglages_.value(QLatin1String(cle), defaut).toBool();
}

void Preferences::ecrire(const char* cle, bool valeur) {
    reglages_.setValue(QLatin1String(cle), valeur);
    reglages_.sync();
}

bool Preferences::pseudonymiser_imports() const { return lire("pseudonymiser_imports", true); }
void Preferences::definir_pseudonymiser_imports(bool valeur) { ecrire("pseudonymiser_imports", valeur); }
bool Preferences::sentry_consentement() const { return lire("sentry_consentement", false); }
void Preferences::definir_sentry_consentement(bool valeur) { ecrire("sentry_consentement", valeur); }
bool Preferences::onboarding_termine() const { return lire("onboarding_termine", false); }
void Preferences::definir_onboarding_termine(bool valeur) { ecrire("onboarding_termine", valeur); }
bool Preferences::opencl() const { return lire("opencl", true); }
void Preferences::definir_opencl(bool valeur) { ecrire("opencl", valeur); }

namespace {

QString _cle_dossier(GenreDossier genre) {
    switch (genre) {
        case GenreDossier::Image: return QStringLiteral("dossiers/image");
        case GenreDossier::Projet: return QStringLiteral("dossiers/projet");
        case GenreDossier::Export: return QStringLiteral("dossiers/export");
        // Lot leaves the switch so that the function still ends on a return for a value outside
        // the enumeration.
        case GenreDossier::Lot: break;
    }
    return QStringLiteral("dossiers/lot");
}

QString _cle_canaux(int canaux) { return QStringLiteral("canaux/%1").arg(canaux); }

}  // namespace

QString Preferences::dernier_dossier(GenreDossier genre) const {
    return reglages_.value(_cle_dossier(genre)).toString();
}

void Preferences::retenir_dossier(GenreDossier genre, const QString& dossier) {
    reglages_.setValue(_cle_dossier(genre), dossier);
}

std::optional<Correspondance> Preferences::correspondance_canaux(int canaux) const {
    const QStringList morceaux = reglages_.value(_cle_canaux(canaux)).toString().split(QLatin1Char(','));
    // With no stored value, splitting an empty text yields one empty piece, not zero, so this size
    // test also covers a missing key.
    if (morceaux.size() != 3) return std::nullopt;
    Correspondance c{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        c[static_cast<std::size_t>(i)] = morceaux[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (!correspondance_valide(c, canaux)) return std::nullopt;
    return c;
}

void Preferences::definir_correspondance_canaux(int canaux, const Correspondance& c) {
    reglages_.setValue(_cle_canaux(canaux), QStringLiteral("%1,%2,%3").arg(c[0]).arg(c[1]).arg(c[2]));
    reglages_.sync();
}

}  // namespace dalvexor
