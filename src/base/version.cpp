/*
 * Defines the version text in one place and orders versions on by-value copies, which can be
 * padded without touching the caller's vectors.
 */
#include "base/version.h"

#include <algorithm>

#include "base/version_construction.h"  // DALVEXOR_VERSION_PROJET

namespace dalvexor {

const char VERSION_APP[] = DALVEXOR_VERSION_PROJET;

int comparer_versions(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
    const std::size_t longueur = std::max(a.size(), b.size());
    a.resize(longueur, 0);
    b.resize(longueur, 0);
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace dalvexor
