// Édition dans la fenêtre principale : réglages, gomme, centre manuel, échelle, et les
// étapes d'annulation qui les suivent.
#include "ui/main_window.h"

namespace dalvexor {

void AnalyseurMarquageApp::valider_modification() {}

}  // namespace dalvexor
