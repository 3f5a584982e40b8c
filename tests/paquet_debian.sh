#!/usr/bin/env bash
# Le paquet Debian, de bout en bout, dans la machine elle-même :
# 1. scripts/paquet.sh le construit depuis la construction Release ; lintian n'y trouve
#    aucune erreur et desktop-file-validate accepte son entrée de bureau ;
# 2. dpkg -i l'installe : les programmes, le logo, l'exemple, la page de manuel, les icônes,
#    le type MIME des projets .abx (associé à la fenêtre) sont en place, à la version du projet,
#    et les programmes ne portent pas le chemin des sources ;
# 3. dalvexor-analyse installé analyse l'exemple installé ; la fenêtre installée, hors écran,
#    ouvre un projet et montre son premier résultat (« Résultat affiché » dans son journal) ;
# 4. dpkg --purge le retire : plus rien de lui ne reste.
# Usage : paquet_debian.sh <dossier de construction Release> (celui de ./run.sh : build)
# Code 77 (sauté) hors de Debian ou sans les droits de root (dpkg -i en a besoin).
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$1"

command -v dpkg >/dev/null || { echo "sauté : pas de dpkg ici"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "sauté : dpkg -i demande les droits de root"; exit 77; }
if dpkg-query -W -f='${Status}' dalvexor 2>/dev/null | grep -q 'install ok installed'; then
  echo "sauté : un paquet dalvexor est déjà installé sur cette machine, il n'est pas touché"; exit 77
fi

travail="$(mktemp -d)"
installe=0
nettoyer() {
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
  [ "$installe" -eq 1 ] && dpkg --purge dalvexor >/dev/null 2>&1
  rm -rf "$travail"
}
trap nettoyer EXIT
echouer() { echo "ÉCHEC : $*" >&2; exit 1; }

# ---------------------------------------------------------------- 1. construction et contrôles
deb="$("$racine/scripts/paquet.sh" "$construction" | tail -n1)"
[ -f "$deb" ] || echouer "pas de paquet produit"
version="$(dpkg-deb -f "$deb" Version)"
version_projet="$(sed -n 's/^project(Dalvexor VERSION \([0-9.]*\) .*/\1/p' "$racine/CMakeLists.txt")"
[ "$version" = "$version_projet" ] || echouer "version du paquet « $version », celle du projet « $version_projet »"
depend="$(dpkg-deb -f "$deb" Depends)"
for bibliotheque in libqt6widgets6 libqt6charts6 libopencv-imgproc libzip4 libc6; do
  grep -q "$bibliotheque" <<<"$depend" || echouer "dépendance calculée absente : $bibliotheque (Depends : $depend)"
done

lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" >"$travail/lintian.txt" 2>&1 ||
  { cat "$travail/lintian.txt" >&2; echouer "lintian trouve des erreurs"; }
grep -E '^[WE]:' "$travail/lintian.txt" || true   # les avertissements restent visibles dans la sortie
dpkg-deb -x "$deb" "$travail/contenu"
desktop-file-validate "$travail/contenu/usr/share/applications/dalvexor.desktop" ||
  echouer "entrée de bureau refusée par desktop-file-validate"

# ---------------------------------------------------------------- 2. installation
dpkg -i "$deb" >"$travail/dpkg.txt" 2>&1 || { cat "$travail/dpkg.txt" >&2; echouer "dpkg -i a échoué"; }
installe=1
for fichier in /usr/bin/dalvexor /usr/bin/dalvexor-analyse /usr/share/dalvexor/assets/logo.png \
               /usr/share/dalvexor/assets/exemples/echantillon.png /usr/share/applications/dalvexor.desktop \
               /usr/share/mime/packages/dalvexor.xml /usr/share/man/man1/dalvexor-analyse.1.gz \
               /usr/share/icons/hicolor/48x48/apps/dalvexor.png /usr/share/icons/hicolor/256x256/apps/dalvexor.png \
               /usr/share/icons/hicolor/scalable/apps/dalvexor.svg /usr/share/doc/dalvexor/copyright; do
  [ -f "$fichier" ] || echouer "$fichier manque après l'installation"
done
for programme in /usr/bin/dalvexor /usr/bin/dalvexor-analyse; do
  if grep -qF -- "$racine" "$programme"; then echouer "$programme porte encore le chemin des sources $racine"; fi
done
zcat /usr/share/man/man1/dalvexor-analyse.1.gz | grep -q '^\.SH SYNOPSIS' || echouer "page de manuel illisible"
# Les déclencheurs de shared-mime-info et de desktop-file-utils ont enregistré le type et son programme.
if command -v update-mime-database >/dev/null; then
  [ -f /usr/share/mime/application/x-dalvexor-projet.xml ] || echouer "type MIME des projets non enregistré"
fi
if command -v update-desktop-database >/dev/null; then
  grep -q '^application/x-dalvexor-projet=.*dalvexor.desktop' /usr/share/applications/mimeinfo.cache ||
    echouer "les projets .abx ne s'ouvrent pas avec dalvexor"
fi

# ---------------------------------------------------------------- 3. les programmes installés
maison="$travail/maison"
mkdir -p "$maison/config/Dalvexor" "$travail/tmp"
printf '[General]\nonboarding_termine=true\nmaj_auto=false\n' > "$maison/config/Dalvexor/Dalvexor.conf"
lancer() {
  env -i PATH=/usr/bin:/bin HOME="$maison" XDG_CONFIG_HOME="$maison/config" XDG_DATA_HOME="$maison/donnees" \
    XDG_RUNTIME_DIR="$travail" TMPDIR="$travail/tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
}
exemple=/usr/share/dalvexor/assets/exemples/echantillon.png
lancer dalvexor-analyse --noms "$exemple" >"$travail/mesures.jsonl" || echouer "dalvexor-analyse installé a échoué"
grep -q '"Fichier": "echantillon.png", "Aire Forme (px)": [1-9]' "$travail/mesures.jsonl" ||
  { cat "$travail/mesures.jsonl" >&2; echouer "pas de mesures de l'exemple"; }

"$construction/creer_projet" "$exemple" "$travail/essai.abx" >/dev/null
logs="$maison/donnees/Dalvexor/logs"
lancer dalvexor "$travail/essai.abx" >"$travail/sortie_fenetre.txt" 2>&1 &
pid=$!
for _ in $(seq 900); do
  grep -q "Résultat affiché" "$logs/app.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$travail/sortie_fenetre.txt" >&2; echouer "la fenêtre installée s'est arrêtée"; }
  sleep 0.1
done
grep -q "Résultat affiché" "$logs/app.log" 2>/dev/null ||
  { tail -20 "$logs/app.log" >&2 || true; echouer "la fenêtre installée n'a pas montré de résultat en 90 s"; }
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
echo "paquet $version installé : commande et fenêtre en marche"

# ---------------------------------------------------------------- 4. retrait complet
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' >"$travail/fichiers.txt"
dpkg --purge dalvexor >"$travail/purge.txt" 2>&1 || { cat "$travail/purge.txt" >&2; echouer "dpkg --purge a échoué"; }
installe=0
dpkg-query -W -f='${Status}' dalvexor 2>/dev/null | grep -q 'installed' && echouer "dalvexor encore connu de dpkg"
while IFS= read -r fichier; do
  [ ! -e "$fichier" ] || echouer "$fichier reste après dpkg --purge"
done <"$travail/fichiers.txt"
for reste in /usr/share/dalvexor /usr/share/doc/dalvexor /usr/share/mime/application/x-dalvexor-projet.xml; do
  [ ! -e "$reste" ] || echouer "$reste reste après dpkg --purge"
done
if [ -f /usr/share/applications/mimeinfo.cache ] && grep -q 'dalvexor' /usr/share/applications/mimeinfo.cache; then
  echouer "l'association des projets .abx reste après dpkg --purge"
fi
echo "paquet retiré : rien ne reste"
