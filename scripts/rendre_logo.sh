#!/usr/bin/env bash
# Régénère assets/logo.png depuis le dessin vectoriel assets/logo.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/installer_dependances.sh
./scripts/construire.sh build Release
QT_QPA_PLATFORM=offscreen ./build/rendre_logo assets/logo.svg assets/logo.png 512
