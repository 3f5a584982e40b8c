#!/usr/bin/env bash
# Le code des branches Windows, vérifié depuis Linux avec MinGW-w64 et Wine :
# 1. chaque fichier de src/ qui a une branche _WIN32 est compilé pour Windows (analyse
#    seulement, -fsyntax-only, avertissements bloquants) avec les en-têtes Qt et OpenCV
#    de Linux : Qt y choisit ses déclarations Windows d'après _WIN32 ;
# 2. les unités dont la branche Windows se passe de Qt (base/fichier_natif, base/nombres,
#    support/ecriture_atomique) sont construites pour Windows avec leurs essais
#    (tests/windows), une fois, puis reprises d'un lancement à l'autre ;
# 3. ces essais tournent sous Wine, dans un préfixe gardé dans le dossier de construction.
# Usage : verifier_windows.sh <racine des sources> <dossier de travail> <en-têtes Qt> <en-têtes OpenCV>
# Code 77 (sauté) sans le compilateur croisé ou sans Wine (scripts/installer_dependances.sh).
set -euo pipefail
racine="$1"; travail="$2"; entetes_qt="$3"; entetes_opencv="$4"
compilateur=x86_64-w64-mingw32-g++-posix

command -v "$compilateur" >/dev/null || { echo "sauté : $compilateur absent"; exit 77; }
# Le paquet wine64 de Debian range wine64 hors du PATH, dans le dossier des bibliothèques de Wine.
wine=""
for candidat in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
  if [ -n "$candidat" ] && [ -x "$candidat" ]; then wine="$candidat"; break; fi
done
[ -n "$wine" ] || { echo "sauté : Wine absent"; exit 77; }

mkdir -p "$travail/entetes"
# libzip seul, sans le reste de /usr/include (les en-têtes C de Linux masqueraient ceux de MinGW).
dossier_zip="$(pkg-config --variable=includedir libzip 2>/dev/null || echo /usr/include)"
for entete in zip.h zipconf.h; do
  chemin="$(find "$dossier_zip" /usr/include -maxdepth 2 -name "$entete" -print -quit)"
  ln -sf "$chemin" "$travail/entetes/$entete"
done

# ---------------------------------------------------------------- 1. analyse de chaque fichier
options=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE
         -I"$racine/src" -isystem "$entetes_qt" -isystem "$entetes_opencv" -isystem "$travail/entetes")
for module in QtCore QtGui QtNetwork; do options+=(-isystem "$entetes_qt/$module"); done
echecs=0
n=0
while IFS= read -r fichier; do
  unite="$fichier"
  # Un en-tête est analysé à travers le .cpp de son unité quand il existe.
  if [[ "$fichier" == *.h ]] && [ -f "${fichier%.h}.cpp" ]; then unite="${fichier%.h}.cpp"; fi
  n=$((n + 1))
  if ! "$compilateur" "${options[@]}" -x c++ "$unite" 2>"$travail/sortie.txt"; then
    echo "ÉCHEC pour Windows : ${fichier#"$racine"/}" >&2
    cat "$travail/sortie.txt" >&2
    echecs=$((echecs + 1))
  fi
done < <(grep -rl _WIN32 "$racine/src" | sort)
[ "$n" -gt 0 ] || { echo "aucun fichier à branche Windows trouvé" >&2; exit 1; }
[ "$echecs" -eq 0 ] || exit 1
echo "$n fichiers à branche Windows analysés pour Windows"

# ---------------------------------------------------------------- 2. essais construits pour Windows
lanceur=()
command -v ccache >/dev/null && lanceur=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$travail/construction/CMakeCache.txt" ]; then
  cmake -S "$racine/tests/windows" -B "$travail/construction" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$racine/tests/windows/mingw-w64.cmake" "${lanceur[@]}" >/dev/null
fi
cmake --build "$travail/construction" -j 2 >"$travail/construction.txt" 2>&1 || { cat "$travail/construction.txt" >&2; exit 1; }

# ---------------------------------------------------------------- 3. sous Wine
export WINEPREFIX="$travail/prefixe" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" "$travail/construction/test_natif_windows.exe"
