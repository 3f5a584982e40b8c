#include "base/version.h"

#include <algorithm>

namespace dalvexor {

const char VERSION_APP[] = "1.0.1";

int comparer_versions(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
    const std::size_t longueur = std::max(a.size(), b.size());
    a.resize(longueur, 0);
    b.resize(longueur, 0);
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace dalvexor
