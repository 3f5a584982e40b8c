// Inclusions fautives : le test « couches_fautives » vérifie que le contrôle les refuse.
#include "ui/styles.h"
#include "analyse.h"
#include <QWidget>
