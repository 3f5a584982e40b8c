#!/usr/bin/env bash
# Installe les paquets Debian dont le projet a besoin, seulement ceux qui manquent.
# Un second appel ne coûte que le temps de la vérification.
# --grappe : ajoute une grappe Slurm d'un seul nœud (munge, slurmctld, slurmd, client)
# pour l'essai des travaux en tableau ; les démons ne sont pas démarrés par l'installation.
set -euo pipefail

PAQUETS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-charts-dev libqt6opengl6-dev qt6-image-formats-plugins
  libqt6svg6 libqt6charts6 qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libopencv-dev libopencv-contrib-dev
  libzip-dev zlib1g-dev libxlsxwriter-dev libhpdf-dev libtiff-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Pics de mémoire d'un processus à part (scripts/bench.sh)
  time
  xvfb xauth xdotool imagemagick poppler-utils openssl python3 python3-tifffile python3-pil unzip ccache
  fonts-dejavu-core
  # Paquet Debian (scripts/paquet.sh, tests/paquet_debian.sh)
  dpkg-dev lintian desktop-file-utils shared-mime-info
  # Branches Windows vérifiées depuis Linux (tests/windows)
  g++-mingw-w64-x86-64-posix wine64 googletest
)
PAQUETS_GRAPPE=(munge slurmctld slurmd slurm-client)

grappe=0
for option in "$@"; do
  case "$option" in
    --grappe) grappe=1 ;;
    *) echo "Usage : $0 [--grappe]" >&2; exit 2 ;;
  esac
done
if [ "$grappe" -eq 1 ]; then PAQUETS+=("${PAQUETS_GRAPPE[@]}"); fi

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

# Pendant l'installation, aucun service ne démarre (les démons de la grappe sont
# lancés par l'essai lui-même, dans un dossier temporaire) ; la politique d'avant revient ensuite.
politique=/usr/sbin/policy-rc.d
sauvegarde=""
if [ "$grappe" -eq 1 ]; then
  if [ -e "$politique" ]; then
    sauvegarde="$(mktemp)"
    $SUDO cp -p "$politique" "$sauvegarde"
  fi
  restaurer_politique() {
    if [ -n "$sauvegarde" ]; then $SUDO mv "$sauvegarde" "$politique"; else $SUDO rm -f "$politique"; fi
  }
  trap restaurer_politique EXIT
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$politique" >/dev/null
  $SUDO chmod 755 "$politique"
fi

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${manquants[@]}"
