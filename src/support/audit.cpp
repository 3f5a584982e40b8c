/*
 * Turns an action name and its fields into one JSON line and hands it to a rotating log file
 * shared by the process. enregistrer checks the name, copies the shared output pointer under
 * verrou_sortie, then cleans the values and writes after releasing that lock. configurer_audit
 * installs or swaps the pointer under the same lock, and has to run before a call can leave a
 * line.
 */
#include "support/audit.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <memory>
#include <mutex>
#include <utility>

#include "support/chemins.h"
#include "support/confidentialite.h"
#include "support/journal_fichier.h"

namespace dalvexor {

namespace {

std::string tirer_id_session() {
    // Zero padding keeps the width fixed: a draw of 0x2a gives "0000002a".
    const quint32 nombre = QRandomGenerator::system()->generate();
    return QString::number(nombre, 16).rightJustified(8, u'0').toStdString();
}

std::mutex verrou_sortie;
std::shared_ptr<FichierJournalRotatif> sortie_audit;

std::string couper(const std::string& texte) {
    const QString q = QString::fromStdString(texte);
    // The length is counted in Unicode code points, not UTF-16 units, so the cut can't split a
    // surrogate pair. A text of 80 points comes back unchanged; one of 81 loses its last.
    const QList<uint> points = q.toUcs4();
    if (points.size() <= LONGUEUR_MAX_TEXTE) return texte;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), LONGUEUR_MAX_TEXTE)
        .toStdString();
}

}  // namespace

const std::string ID_SESSION = tirer_id_session();

const std::set<std::string> ACTIONS = {
    "lancement",    "fermeture",     "purge_temp",  "consentement",      "onboarding",
    "import_image", "enregistrement_projet",        "ouverture_projet",  "export_image",
    "export_excel", "export_pdf",    "export_diagnostic",                "mise_a_jour",
    "export_pdf_lot", "export_correspondance"};

ErreurAudit::ErreurAudit(const std::string& message) : ErreurDalvexor("ValueError", message) {}

void configurer_audit(const QString& chemin) {
    // Built before taking the lock: if opening throws, the previous output stays in place.
    auto fichier = std::make_shared<FichierJournalRotatif>(chemin.isEmpty() ? fichier_audit() : chemin,
                                                           audit::TAILLE_MAX_OCTETS, audit::NB_SAUVEGARDES);
    const std::lock_guard<std::mutex> garde(verrou_sortie);
    sortie_audit = std::move(fichier);
}

namespace {

// Valeur telle qu'elle est écrite : booléens, nombres et nul inchangés, le reste
// en texte nettoyé et coupé.
Valeur _nettoyer(const Valeur& valeur) {
    switch (valeur.genre()) {
        case Valeur::Genre::Nul:
        case Valeur::Genre::Booleen:
        case Valeur::Genre::Entier:
        case Valeur::Genre::Reel:
        case Valeur::Genre::GrandNombre: return valeur;
        // Clean first, cut second: the reverse could leave half an e-mail address that the
        // patterns no longer recognise.
        case Valeur::Genre::Texte: return Valeur(couper(scrubber_texte(valeur.texte())));
        case Valeur::Genre::Liste:
        case Valeur::Genre::Objet: {
            FormatJson format = FormatJson::compact();
            format.ascii_seulement = false;
            return Valeur(couper(scrubber_texte(ecrire_json(valeur, format))));
        }
    }
    return valeur;
}

}  // namespace

void enregistrer(const std::string& action, std::vector<Membre> champs) {
    if (!ACTIONS.count(action)) throw ErreurAudit("Action d'audit inconnue : '" + action + "'");
    std::shared_ptr<FichierJournalRotatif> sortie;
    {
        const std::lock_guard<std::mutex> garde(verrou_sortie);
        // This copy keeps the file object alive if configurer_audit replaces the output during the
        // write.
        sortie = sortie_audit;
    }
    if (!sortie) return;
    const QString ts =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
    Valeur::Objet objet = {{"ts", Valeur(ts.toStdString())}, {"session", Valeur(ID_SESSION)}, {"action", Valeur(action)}};
    for (Membre& champ : champs) objet.push_back({std::move(champ.cle), _nettoyer(champ.valeur)});
    FormatJson format = FormatJson::compact();
    format.ascii_seulement = false;
    sortie->ecrire(ecrire_json(Valeur(std::move(objet)), format));
}

}  // namespace dalvexor
