/*
 * Displays crash reports and stops exceptions at event delivery. notify passes what escapes a
 * handler to the reporter, and installer_crash_reporter gives that reporter afficher_boite_crash
 * as its display function.
 */
#include "ui/boite_crash.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "support/plantage.h"

namespace dalvexor {

void afficher_boite_crash(const QString& rapport) {
    // Any button closes a QMessageBox, so each turn builds a new one. Copying or opening the
    // folder loops back; Fermer, also bound to Escape, returns.
    for (;;) {
        QMessageBox boite(QMessageBox::Critical, QStringLiteral("Erreur inattendue"),
                          QStringLiteral("Dalvexor a rencontré une erreur inattendue."));
        boite.setInformativeText(
            QStringLiteral("Vous pouvez continuer à travailler, mais pensez à enregistrer votre projet.\n"
                           "Copiez le rapport ci-dessous pour le transmettre au support."));
        boite.setDetailedText(rapport);
        QPushButton* copier = boite.addButton(QStringLiteral("Copier le rapport"), QMessageBox::ActionRole);
        QPushButton* ouvrir = boite.addButton(QStringLiteral("Ouvrir le dossier des logs"), QMessageBox::ActionRole);
        QPushButton* fermer = boite.addButton(QStringLiteral("Fermer"), QMessageBox::RejectRole);
        boite.setDefaultButton(fermer);
        boite.setEscapeButton(fermer);
        boite.exec();
        if (boite.clickedButton() == copier) {
            QGuiApplication::clipboard()->setText(rapport);
        } else if (boite.clickedButton() == ouvrir) {
            ouvrir_dossier_logs();
        } else {
            return;
        }
    }
}

// Calls the overload taking a function, declared in plantage.h, not itself.
void installer_crash_reporter() { installer_crash_reporter(&afficher_boite_crash); }

bool ApplicationProtegee::notify(QObject* destinataire, QEvent* evenement) {
    try {
        return QApplication::notify(destinataire, evenement);
    } catch (...) {
        // Has to run inside the catch block, while the current exception still exists.
        gerer_exception_courante();
        return false;
    }
}

}  // namespace dalvexor
