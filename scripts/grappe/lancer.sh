#!/usr/bin/env bash
# Soumet l'analyse d'un dossier d'images à Slurm : un tableau de N tâches (une part
# des images chacune), puis, quand toutes ont réussi, la fusion en un classeur.
#
#   scripts/grappe/lancer.sh DOSSIER N SORTIE [OPTIONS D'ANALYSE…]
#
# SORTIE reçoit part_K.jsonl, analyse_lot.jsonl, analyse_lot.xlsx et les journaux
# des tâches. Options de sbatch en plus (partition, compte…) : $DALVEXOR_SBATCH.
# Affiche « tableau <id> fusion <id> ».
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "Usage : $0 DOSSIER N SORTIE [OPTIONS D'ANALYSE…]" >&2
  exit 2
fi
dossier="$1" n="$2" sortie="$3"
shift 3
case "$n" in '' | *[!0-9]* | 0*) echo "$0 : N doit être un entier d'au moins 1 (« $n »)." >&2; exit 2 ;; esac
[ -d "$dossier" ] || { echo "$0 : « $dossier » n'est pas un dossier." >&2; exit 2; }

mkdir -p "$sortie"
dossier="$(cd "$dossier" && pwd)"
sortie="$(cd "$sortie" && pwd)"
script="$(cd "$(dirname "$0")" && pwd)/analyser_lot.sbatch"
# shellcheck disable=SC2206 # options de sbatch séparées par des espaces, à dessein
options_sbatch=(${DALVEXOR_SBATCH:-})

tableau="$(sbatch --parsable "${options_sbatch[@]}" --array="0-$((n - 1))" --job-name=dalvexor-parts \
  --output="$sortie/journal_part_%a.txt" "$script" part "$dossier" "$sortie" "$@")"
tableau="${tableau%%;*}"
fusion="$(sbatch --parsable "${options_sbatch[@]}" --dependency="afterok:$tableau" --kill-on-invalid-dep=yes \
  --job-name=dalvexor-fusion --output="$sortie/journal_fusion.txt" "$script" fusion "$sortie" "$n")"
fusion="${fusion%%;*}"
echo "tableau $tableau fusion $fusion"
