#!/usr/bin/env bash
# Construit le paquet Debian de Dalvexor depuis une construction Release (CPack, générateur DEB).
# Usage : scripts/paquet.sh [dossier de construction]   (build par défaut, celui de ./run.sh)
# Le paquet est écrit dans <dossier>/paquet/ ; son chemin est la dernière ligne affichée.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="${1:-$racine/build}"
"$racine/scripts/installer_dependances.sh"
"$racine/scripts/construire.sh" "$dossier" Release -DDALVEXOR_TESTS=OFF
dossier="$(cd "$dossier" && pwd)"
rm -rf "$dossier/paquet/_CPack_Packages"
rm -f "$dossier"/paquet/*.deb
cpack --config "$dossier/CPackConfig.cmake" -B "$dossier/paquet" >"$dossier/paquet_cpack.txt" 2>&1 ||
  { cat "$dossier/paquet_cpack.txt" >&2; exit 1; }
paquets=("$dossier"/paquet/*.deb)
[ -f "${paquets[0]}" ] || { echo "paquet.sh : aucun paquet produit" >&2; exit 1; }
echo "${paquets[0]}"
