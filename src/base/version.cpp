#include "base/version.h"

namespace dalvexor {

const char VERSION_APP[] = "1.0.1";

}  // namespace dalvexor
