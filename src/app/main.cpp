// Point d'entrée du programme à fenêtre : tout se passe dans executer_application.
#include "app/app.h"

int main(int argc, char** argv) { return dalvexor::executer_application(argc, argv); }
