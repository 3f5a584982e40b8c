#!/usr/bin/env bash
# Construit en Release avec les bancs d'essai, les lance, puis imprime une ligne par
# comparaison : « ratio <nom> <stock/projet> » et « ms <nom> <millisecondes> » ; « ratio
# <nom>_allocateur_opencv » compare de même OpenCV avec son propre allocateur ; « pic_Mo
# <nom> <Mio> » donne un pic de mémoire résidente mesuré dans un processus à part.
# Usage : scripts/bench.sh [dossier de construction] (build-bench par défaut).
# Les sorties complètes restent dans <dossier>/bench_projet.txt, bench_stock.txt et
# bench_stock_opencv.txt.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="${1:-$racine/build-bench}"
"$racine/scripts/construire.sh" "$dossier" Release -DDALVEXOR_BENCH=ON -DDALVEXOR_TESTS=OFF
# Trois répétitions de chaque mesure ; seule la médiane compte (la machine peut être partagée).
options=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
"$dossier/bench/bench_dalvexor" "${options[@]}" | tee "$dossier/bench_projet.txt" >&2
"$dossier/bench/bench_dalvexor_stock" "${options[@]}" | tee "$dossier/bench_stock.txt" >&2
"$dossier/bench/bench_dalvexor_opencv" --benchmark_filter=/stock/ "${options[@]}" |
    tee "$dossier/bench_stock_opencv.txt" >&2
# Les grandes images (analyse des extrémités active) : une image de tissu de 75 Mpx et une de
# 150 Mpx, écrites une fois par exécution en TIFF non compressé dans un dossier jetable.
images="$(mktemp -d)"
trap 'rm -rf "$images"' EXIT
"$dossier/bench/pic_memoire" generer 10000 7500 "$images/tissu_75mpx.tif"
"$dossier/bench/pic_memoire" generer 14142 10606 "$images/tissu_150mpx.tif"  # 149 990 052 px, sous la limite
DALVEXOR_IMAGE_75MPX="$images/tissu_75mpx.tif" "$dossier/bench/bench_fenetre" "${options[@]}" |
    tee "$dossier/bench_fenetre.txt" >&2
# Lignes « nom/variante/…_median  temps unité … » : temps converti en millisecondes.
awk '
function ms(t, u) { return u == "ns" ? t / 1e6 : u == "us" ? t / 1e3 : u == "s" ? t * 1e3 : t }
$1 ~ /\/(stock|projet)\// && $1 ~ /_median$/ {
    split($1, parties, "/"); nom = parties[1]; variante = parties[2]
    temps[nom "/" variante] = ms($2, $3)
    if (!(nom in vu)) { vu[nom] = 1; ordre[++n] = nom }
}
END {
    for (i = 1; i <= n; ++i) {
        nom = ordre[i]
        if (nom !~ /^memoire_/ && (nom "/stock") in temps && (nom "/projet") in temps && temps[nom "/projet"] > 0)
            printf "ratio %s %.1f\n", nom, temps[nom "/stock"] / temps[nom "/projet"]
    }
    for (i = 1; i <= n; ++i) {
        nom = ordre[i]
        if ((nom == "passe_ext_dist_min" || nom == "passe_defaut") && (nom "/projet") in temps)
            printf "ms %s %.1f\n", nom, temps[nom "/projet"]
    }
}' "$dossier/bench_projet.txt" "$dossier/bench_stock.txt"
# OpenCV avec son propre allocateur contre le projet, sur les mêmes mesures.
awk '
function ms(t, u) { return u == "ns" ? t / 1e6 : u == "us" ? t / 1e3 : u == "s" ? t * 1e3 : t }
$1 ~ /\/(stock|projet)\// && $1 ~ /_median$/ {
    split($1, parties, "/"); nom = parties[1]
    if (FILENAME ~ /opencv/) { stock[nom] = ms($2, $3); if (!(nom in vu)) { vu[nom] = 1; ordre[++n] = nom } }
    else if (parties[2] == "projet") projet[nom] = ms($2, $3)
}
END {
    for (i = 1; i <= n; ++i) {
        nom = ordre[i]
        if (nom !~ /^memoire_/ && (nom in projet) && projet[nom] > 0)
            printf "ratio %s_allocateur_opencv %.1f\n", nom, stock[nom] / projet[nom]
    }
}' "$dossier/bench_projet.txt" "$dossier/bench_stock_opencv.txt"
# La fenêtre : « ouverture_affichage/tiff/…/real_time_median  temps unité … » devient
# « ms ouverture_affichage_tiff … » (de même pour decodage) ; le trait de gomme ajoute
# « passes trait_gomme <passes par trait> ».
awk '
function ms(t, u) { return u == "ns" ? t / 1e6 : u == "us" ? t / 1e3 : u == "s" ? t * 1e3 : t }
$1 ~ /_median$/ {
    split($1, parties, "/"); nom = parties[1]
    if (parties[2] == "tiff" || parties[2] == "png") nom = nom "_" parties[2]
    if (nom ~ /^(ouverture_affichage|decodage)_/ || nom ~ /^changement_vue/ || nom == "trait_gomme") printf "ms %s %.1f\n", nom, ms($2, $3)
    # Le trait de gomme dit aussi combien de passes ont tourné par trait : « passes=2.33333 ».
    for (i = 4; i <= NF; ++i) if ($i ~ /^passes=/) { split($i, compte, "="); printf "passes %s %s\n", nom, compte[2] }
}' "$dossier/bench_fenetre.txt"
# Pics de mémoire résidente, chacun dans son propre processus : la commande qui analyse
# l'image de 75 Mpx (« pic_Mo commande_75Mpx »), puis la fenêtre hors écran de l'ouverture de
# cette image à son premier résultat, et après un déplacement de curseur et son résultat
# (« pic_Mo fenetre_75Mpx_ouverture » et « pic_Mo fenetre_75Mpx_edition »).
/usr/bin/time -f %M -o "$images/pic_commande" \
    "$dossier/src/commande/dalvexor-analyse" --parametre ext_active=true "$images/tissu_75mpx.tif" >/dev/null 2>&1
awk '{ printf "pic_Mo commande_75Mpx %.0f\n", $1 / 1024 }' "$images/pic_commande"
"$dossier/bench/pic_memoire" fenetre "$images/tissu_75mpx.tif" fenetre_75Mpx
# L'image de 150 Mpx s'ouvre et prend une édition sous une limite de 3 Gio de l'espace
# d'adresses du processus : « limite_3Gio fenetre_150Mpx ok » (ou « echec »).
if prlimit --as=$((3 << 30)) "$dossier/bench/pic_memoire" fenetre "$images/tissu_150mpx.tif" fenetre_150Mpx; then
    echo "limite_3Gio fenetre_150Mpx ok"
else
    echo "limite_3Gio fenetre_150Mpx echec"
fi
