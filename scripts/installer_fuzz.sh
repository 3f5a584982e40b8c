#!/usr/bin/env bash
# Paquets supplémentaires du fuzzing (clang et son runtime libFuzzer). Facultatif :
# ni la construction normale ni les tests n'en ont besoin.
set -euo pipefail
PAQUETS=(clang libclang-rt-dev)
manquants=()
for p in "${PAQUETS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then manquants+=("$p"); fi
done
[ ${#manquants[@]} -eq 0 ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${manquants[@]}"
