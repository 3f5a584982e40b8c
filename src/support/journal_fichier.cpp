/*
 * Writes log entries to a file that is rotated by size into numbered copies. configurer_journal
 * opens the file and installs a sink that drops entries from other loggers and from the audit
 * branch, formats and scrubs the rest, then passes them to ecrire. Threads share one file object,
 * whose mutex covers the size check, the rotation and the write together.
 */
#include "support/journal_fichier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <memory>
#include <utility>

#include "support/chemins.h"
#include "support/confidentialite.h"
#include "support/erreurs.h"

namespace dalvexor {

namespace {

// Vrai pendant qu'un thread écrit : une écriture réentrante (signal fatal reçu
// au milieu d'une écriture) est abandonnée au lieu de bloquer sur le verrou.
thread_local bool ecriture_en_cours = false;

// The file is opened without Qt's text mode, so line ends are converted here, and the length
// compared with the limit is the number of bytes written.
std::string avec_fins_de_ligne(const std::string& texte) {
    std::string sortie;
    sortie.reserve(texte.size() + 2);
    for (char c : texte) {
        if (c == '\n') sortie += FIN_LIGNE;
        else sortie += c;
    }
    sortie += FIN_LIGNE;
    return sortie;
}

// With a root "x", "x" and "x.ui" pass, while "xy", "x.audit" and "x.audit.y" do not. "x.auditeur"
// passes, since the dot is part of the test.
bool sous_logger_application(const std::string& nom) {
    const std::string racine = NOM_LOGGER;
    if (nom == racine) return true;
    if (nom.rfind(racine + ".", 0) != 0) return false;
    const std::string audit = racine + ".audit";
    return !(nom == audit || nom.rfind(audit + ".", 0) == 0);
}

}  // namespace

FichierJournalRotatif::FichierJournalRotatif(QString chemin, std::int64_t taille_max, int nb_copies)
    : chemin_(std::move(chemin)), taille_max_(taille_max), nb_copies_(nb_copies), fichier_(chemin_) {
    // Cleared so that erreur_fichier does not pick up an older errno.
    errno = 0;
    if (!fichier_.open(QIODevice::WriteOnly | QIODevice::Append))
        throw erreur_fichier(fichier_, "Impossible d'ouvrir le journal « " + QFileInfo(chemin_).fileName().toStdString() + " ».");
}

// Must run with verrou_ held. Copies move from the highest number down because QFile::rename does
// not overwrite: with 3 copies, .3 is deleted, .2 becomes .3, .1 becomes .2 and the current file
// becomes .1.
void FichierJournalRotatif::tourner() {
    fichier_.close();
    QFile::remove(chemin_ + u'.' + QString::number(nb_copies_));
    for (int i = nb_copies_ - 1; i >= 1; --i) {
        const QString source = chemin_ + u'.' + QString::number(i);
        if (QFile::exists(source)) QFile::rename(source, chemin_ + u'.' + QString::number(i + 1));
    }
    QFile::rename(chemin_, chemin_ + QStringLiteral(".1"));
    fichier_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void FichierJournalRotatif::ecrire(const std::string& texte) {
    if (ecriture_en_cours) return;
    const std::string ligne = avec_fins_de_ligne(texte);
    const std::lock_guard<std::mutex> garde(verrou_);
    ecriture_en_cours = true;
    // Tries again if the reopening after an earlier rotation failed.
    if (!fichier_.isOpen()) fichier_.open(QIODevice::WriteOnly | QIODevice::Append);
    if (fichier_.isOpen()) {
        const std::int64_t taille = fichier_.size();
        // With a limit of 1000 and 900 bytes present, a 100-byte line rotates first and a 99-byte
        // one does not. An empty file is not rotated, so an oversized line is still written whole.
        if (taille > 0 && taille + static_cast<std::int64_t>(ligne.size()) >= taille_max_) tourner();
        if (fichier_.isOpen()) {
            fichier_.write(ligne.data(), static_cast<qint64>(ligne.size()));
            fichier_.flush();
        }
    }
    ecriture_en_cours = false;
}

std::string FormateurConfidentiel::formater(const EntreeJournal& entree) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entree.instant.time_since_epoch()).count();
    const QString date = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    std::string texte = date.toStdString() + " [" + nom_niveau(entree.niveau) + "] " + entree.thread + " " +
                        entree.journal + ": " + entree.message;
    if (!entree.trace.empty()) texte += "\n" + entree.trace;
    // Scrubbing comes last so that it covers the trace as well as the message.
    return scrubber_texte(texte);
}

Journal configurer_journal(const QString& chemin, NiveauJournal niveau) {
    // Opened first: if this throws, neither the level nor the sink has changed. The sink's
    // shared_ptr then keeps the file alive.
    auto fichier = std::make_shared<FichierJournalRotatif>(chemin.isEmpty() ? fichier_log() : chemin,
                                                           TAILLE_MAX_OCTETS, NB_SAUVEGARDES);
    definir_niveau_journal(niveau);
    installer_sortie_journal([fichier](const EntreeJournal& entree) {
        if (!sous_logger_application(entree.journal)) return;
        fichier->ecrire(FormateurConfidentiel().formater(entree));
    });
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread()) nommer_thread_courant("MainThread");
    return Journal(NOM_LOGGER);
}

}  // namespace dalvexor
