// Point d'entrée de la commande sans fenêtre `dalvexor-analyse`.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define DALVEXOR_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define DALVEXOR_ISATTY(f) isatty(fileno(f))
#endif

#include <QCoreApplication>
#include <QStringList>

#include "commande/ligne_commande.h"
#include "moteur/images_vierges.h"
#include "support/chemins.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Même identité que la fenêtre : mêmes réglages, même dossier de données, même sel.
    dalvexor::definir_identite_application();
    dalvexor::installer_allocateur_images();
    std::vector<std::string> arguments;
#ifdef _WIN32
    const QStringList liste = QCoreApplication::arguments();
    for (qsizetype i = 1; i < liste.size(); ++i) arguments.push_back(liste[i].toStdString());
#else
    // Les octets reçus tels quels : un nom de fichier qui n'est pas de l'UTF-8 reste ouvrable.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
    return dalvexor::lancer_commande(arguments, std::cout, std::cerr, DALVEXOR_ISATTY(stderr) != 0);
}
