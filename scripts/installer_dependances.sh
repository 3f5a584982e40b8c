#!/usr/bin/env bash
# Installe les paquets Debian dont le projet a besoin, seulement ceux qui manquent.
# Un second appel ne coûte que le temps de la vérification.
set -euo pipefail

PAQUETS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  libqt6svg6 qt6-qpa-plugins libgl-dev
  libopencv-dev libopencv-contrib-dev
  libzip-dev zlib1g-dev libxlsxwriter-dev libhpdf-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth poppler-utils openssl python3 unzip ccache
  fonts-dejavu-core
)

manquants=()
for p in "${PAQUETS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    manquants+=("$p")
  fi
done

if [ ${#manquants[@]} -eq 0 ]; then
  exit 0
fi

echo "Installation des paquets manquants : ${manquants[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${manquants[@]}"
