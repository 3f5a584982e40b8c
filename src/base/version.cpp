#include "base/version.h"

#include "base/version_construction.h"  // DALVEXOR_VERSION_PROJET

namespace dalvexor {

const char VERSION_APP[] = DALVEXOR_VERSION_PROJET;

}  // namespace dalvexor
