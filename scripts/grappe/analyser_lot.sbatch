#!/usr/bin/env bash
# Travail Slurm de dalvexor-analyse, en deux rôles (voir lancer.sh, qui les soumet) :
#
#   sbatch --array=0-(N-1) analyser_lot.sbatch part DOSSIER SORTIE [OPTIONS D'ANALYSE…]
#     chaque tâche du tableau analyse sa part des images du dossier et l'écrit dans
#     SORTIE/part_K.jsonl (K = $SLURM_ARRAY_TASK_ID, N = $SLURM_ARRAY_TASK_COUNT) ;
#   sbatch --dependency=afterok:<tableau> analyser_lot.sbatch fusion SORTIE N
#     réunit part_0 … part_(N-1), dans cet ordre, en SORTIE/analyse_lot.jsonl et
#     SORTIE/analyse_lot.xlsx.
#
# Le programme est « dalvexor-analyse » du PATH, ou celui que nomme $DALVEXOR_ANALYSE
# (Slurm transmet l'environnement de la soumission).
#SBATCH --job-name=dalvexor
#SBATCH --cpus-per-task=1
set -euo pipefail

analyse="${DALVEXOR_ANALYSE:-dalvexor-analyse}"

usage() {
  echo "Usage : $0 part DOSSIER SORTIE [OPTIONS…]   (dans un tableau Slurm)" >&2
  echo "        $0 fusion SORTIE N" >&2
  exit 2
}

# Une part : écrite sous un nom provisoire, renommée seulement si la commande a
# rendu toutes ses lignes. Le code 1 (des images refusées, chacune avec sa ligne
# « Erreur ») laisse la fusion se faire ; elle rendra 1 à son tour.
analyser_part() {
  [ $# -ge 2 ] || usage
  local dossier="$1" sortie="$2"
  shift 2
  : "${SLURM_ARRAY_TASK_ID:?la part se lance dans un tableau Slurm (sbatch --array)}"
  : "${SLURM_ARRAY_TASK_COUNT:?la part se lance dans un tableau Slurm (sbatch --array)}"
  local threads=()
  case " $* " in
    *" --threads "*) ;;
    *) threads=(--threads "${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}") ;;
  esac
  local fichier="$sortie/part_${SLURM_ARRAY_TASK_ID}.jsonl"
  local code=0
  "$analyse" --part "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "${threads[@]}" "$@" "$dossier" \
    > "$fichier.tmp" || code=$?
  if [ "$code" -ne 0 ] && [ "$code" -ne 1 ]; then
    rm -f "$fichier.tmp"
    exit "$code"
  fi
  mv -f "$fichier.tmp" "$fichier"
}

# La fusion : les parts dans l'ordre de leur numéro (et non celui d'un tri des noms,
# où part_10 passerait avant part_2).
fusionner() {
  [ $# -eq 2 ] || usage
  local sortie="$1" n="$2"
  case "$n" in '' | *[!0-9]*) usage ;; esac
  local parts=() k
  for ((k = 0; k < n; k++)); do parts+=("$sortie/part_$k.jsonl"); done
  cat "${parts[@]}" > "$sortie/analyse_lot.jsonl.tmp"
  mv -f "$sortie/analyse_lot.jsonl.tmp" "$sortie/analyse_lot.jsonl"
  "$analyse" --fusionner "${parts[@]}" --xlsx "$sortie/analyse_lot.xlsx"
}

[ $# -ge 1 ] || usage
role="$1"
shift
case "$role" in
  part) analyser_part "$@" ;;
  fusion) fusionner "$@" ;;
  *) usage ;;
esac
