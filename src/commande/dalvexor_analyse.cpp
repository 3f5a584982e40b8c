// Point d'entrée de la commande sans fenêtre `dalvexor-analyse`.
#include <clocale>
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
#include "support/chemins.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Même identité que la fenêtre : mêmes réglages, même dossier de données, même sel.
    dalvexor::definir_identite_application();
    // Qt adopte la locale de l'environnement : les nombres restent au format « 0.5 ».
    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::string> arguments;
    const QStringList liste = QCoreApplication::arguments();
    for (qsizetype i = 1; i < liste.size(); ++i) arguments.push_back(liste[i].toStdString());

    dalvexor::OptionsAnalyse options;
    try {
        options = dalvexor::lire_options(arguments);
    } catch (const dalvexor::ErreurUsage& e) {
        std::cerr << "dalvexor-analyse : " << e.message() << "\n(dalvexor-analyse --help pour l'aide)\n";
        return dalvexor::SORTIE_USAGE;
    }
    return dalvexor::executer_commande(options, std::cout, std::cerr, DALVEXOR_ISATTY(stderr) != 0);
}
