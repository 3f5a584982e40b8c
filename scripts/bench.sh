#!/usr/bin/env bash
# Construit en Release avec les bancs d'essai, les lance, puis imprime une ligne par
# comparaison : « ratio <nom> <stock/projet> » et « ms <nom> <millisecondes> ».
# Usage : scripts/bench.sh [dossier de construction] (build-bench par défaut).
# Les sorties complètes restent dans <dossier>/bench_projet.txt et bench_stock.txt.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="${1:-$racine/build-bench}"
"$racine/scripts/construire.sh" "$dossier" Release -DDALVEXOR_BENCH=ON -DDALVEXOR_TESTS=OFF
# Trois répétitions de chaque mesure ; seule la médiane compte (la machine peut être partagée).
options=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
"$dossier/bench/bench_dalvexor" "${options[@]}" | tee "$dossier/bench_projet.txt" >&2
"$dossier/bench/bench_dalvexor_stock" "${options[@]}" | tee "$dossier/bench_stock.txt" >&2
"$dossier/bench/bench_fenetre" "${options[@]}" | tee "$dossier/bench_fenetre.txt" >&2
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
# La fenêtre : « ouverture_affichage/tiff/…/real_time_median  temps unité … » devient
# « ms ouverture_affichage_tiff … » (de même pour decodage) ; le trait de gomme ajoute
# « passes trait_gomme <passes par trait> ».
awk '
function ms(t, u) { return u == "ns" ? t / 1e6 : u == "us" ? t / 1e3 : u == "s" ? t * 1e3 : t }
$1 ~ /_median$/ {
    split($1, parties, "/"); nom = parties[1]
    if (parties[2] == "tiff" || parties[2] == "png") nom = nom "_" parties[2]
    if (nom ~ /^(ouverture_affichage|decodage)_/ || nom == "changement_vue" || nom == "trait_gomme") printf "ms %s %.1f\n", nom, ms($2, $3)
    # Le trait de gomme dit aussi combien de passes ont tourné par trait : « passes=2.33333 ».
    for (i = 4; i <= NF; ++i) if ($i ~ /^passes=/) { split($i, compte, "="); printf "passes %s %s\n", nom, compte[2] }
}' "$dossier/bench_fenetre.txt"
