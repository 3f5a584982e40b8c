#!/usr/bin/env bash
# Essai de bout en bout sur une vraie grappe Slurm d'un seul nœud, montée ici sur
# 127.0.0.1 (munge sur une socket et une clé privées, slurmctld et slurmd) dans un
# dossier temporaire : scripts/grappe/lancer.sh soumet un tableau de 3 tâches sur
# un dossier d'images synthétiques, puis la fusion. Les lignes réunies doivent être
# celles d'une seule exécution, octet pour octet, et le classeur relu doit avoir
# les mêmes lignes que celui d'une seule exécution.
#
# Usage : grappe_slurm.sh DALVEXOR_ANALYSE GENERER_EXEMPLE SOURCES
# Sort avec 77 (essai sauté) seulement quand les démons ne démarrent pas ici.
# Les démons sont arrêtés et le dossier effacé quoi qu'il arrive.
set -euo pipefail

SAUTE=77
DELAI_DEMARRAGE_S=30
DELAI_LOT_S=200

analyse="$(realpath "$1")"
generer="$(realpath "$2")"
sources="$(realpath "$3")"

sauter() {
  echo "ESSAI SAUTÉ : $*" >&2
  exit "$SAUTE"
}

echouer() {
  echo "ÉCHEC : $*" >&2
  exit 1
}

for outil in munged munge slurmctld slurmd sbatch scontrol scancel sinfo python3; do
  command -v "$outil" >/dev/null 2>&1 ||
    sauter "$outil est absent : installez la grappe d'essai par scripts/installer_dependances.sh --grappe."
done

# Pas de nom de socket trop long (108 octets au plus) : le dossier temporaire du système.
racine="$(mktemp -d /tmp/dalvexor_grappe.XXXXXX)"
export SLURM_CONF="$racine/slurm.conf"

# Arrête un démon par son fichier de PID : SIGTERM, puis SIGKILL s'il traîne.
arreter_pid() {
  local fichier="$1" pid
  [ -s "$fichier" ] || return 0
  pid="$(cat "$fichier")"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null || true
}

nettoyer() {
  local code=$?
  if [ -s "$racine/slurmctld.pid" ]; then
    timeout 10 scancel --quiet --user="$(id -un)" 2>/dev/null || true
    timeout 10 scontrol shutdown 2>/dev/null || true
  fi
  arreter_pid "$racine/slurmd.pid"
  arreter_pid "$racine/slurmctld.pid"
  arreter_pid "$racine/munge/munged.pid"
  rm -rf "$racine"
  exit "$code"
}
trap nettoyer EXIT
trap 'exit 130' INT TERM

journaux() {
  for f in "$racine"/munge/munged.log "$racine"/slurmctld.log "$racine"/slurmd.log "$racine"/sortie/journal_*; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  return 0
}

# Attend qu'une commande réussisse, au plus `delai` secondes (chaque commande
# attendue est elle-même bornée par timeout).
attendre() {
  local delai="$1"
  shift
  local fin=$((SECONDS + delai))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$fin" ] || return 1
    sleep 0.5
  done
}

# ---------------------------------------------------------------- la grappe

mkdir -p "$racine/munge" "$racine/etat" "$racine/spool" "$racine/sortie" "$racine/maison"
chmod 711 "$racine" "$racine/munge"
head -c 1024 /dev/urandom > "$racine/munge/munge.key"
chmod 400 "$racine/munge/munge.key"
socket="$racine/munge/munge.socket"
munged --force --origin=127.0.0.1 --socket="$socket" --key-file="$racine/munge/munge.key" \
  --log-file="$racine/munge/munged.log" --pid-file="$racine/munge/munged.pid" \
  --seed-file="$racine/munge/munged.seed" ||
  { journaux; sauter "munged ne démarre pas sur cette machine."; }
munge_repond() { timeout 10 munge --socket="$socket" --no-input | timeout 10 unmunge --socket="$socket"; }
attendre "$DELAI_DEMARRAGE_S" munge_repond ||
  { journaux; sauter "munged ne répond pas sur sa socket."; }

read -r port_ctld port_d < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

utilisateur="$(id -un)"
cat > "$SLURM_CONF" <<EOF
ClusterName=dalvexor
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port_ctld
SlurmdPort=$port_d
SlurmUser=$utilisateur
SlurmdUser=$utilisateur
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$racine/etat
SlurmdSpoolDir=$racine/spool
SlurmctldPidFile=$racine/slurmctld.pid
SlurmdPidFile=$racine/slurmd.pid
SlurmctldLogFile=$racine/slurmctld.log
SlurmdLogFile=$racine/slurmd.log
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=essai Nodes=localhost Default=YES MaxTime=10 State=UP
EOF

slurmctld -i || { journaux; sauter "slurmctld ne démarre pas sur cette machine."; }
ctld_repond() { timeout 15 scontrol ping; }
attendre "$DELAI_DEMARRAGE_S" ctld_repond || { journaux; sauter "slurmctld ne répond pas."; }
slurmd -N localhost || { journaux; sauter "slurmd ne démarre pas sur cette machine."; }
noeud_pret() { timeout 15 sinfo --noheader --nodes=localhost --format=%t | grep -qx idle; }
attendre "$DELAI_DEMARRAGE_S" noeud_pret || { journaux; sauter "le nœud ne devient pas disponible."; }
echo "Grappe Slurm d'essai prête (127.0.0.1, ports $port_ctld et $port_d)."

# ---------------------------------------------------------------- le lot

# Réglages et sel d'un dossier personnel isolé, hérité par les tâches.
export HOME="$racine/maison" XDG_CONFIG_HOME="$racine/maison/.config" XDG_DATA_HOME="$racine/maison/.local/share"
images="$racine/images"
mkdir -p "$images"
for graine in 1 2 3 4 5 6; do
  timeout 30 "$generer" "$images/tissu_$graine.png" "$graine" 480 360
done
printf 'pas une image' > "$images/a_corrompue.png"

# Une seule exécution, la référence (elle crée aussi le sel des pseudonymes).
code_reference=0
timeout 120 "$analyse" --xlsx "$racine/reference.xlsx" "$images" > "$racine/reference.jsonl" 2>"$racine/reference.err" ||
  code_reference=$?
[ "$code_reference" -eq 1 ] || { cat "$racine/reference.err" >&2; echouer "référence : code $code_reference au lieu de 1."; }

soumis="$(DALVEXOR_ANALYSE="$analyse" timeout 60 "$sources/scripts/grappe/lancer.sh" "$images" 3 "$racine/sortie")"
echo "Soumis : $soumis"
read -r _ tableau _ fusion <<< "$soumis"

etat_travail() { timeout 15 scontrol show job -o "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | sort -u | tr '\n' ' '; }
fusion_finie() {
  case "$(etat_travail "$fusion")" in
    *PENDING* | *RUNNING* | *CONFIGURING* | *COMPLETING* | "") return 1 ;;
  esac
}
attendre "$DELAI_LOT_S" fusion_finie || { journaux; echouer "la fusion n'est pas finie après $DELAI_LOT_S s."; }

# Les trois parts réussissent (une image refusée n'empêche pas la fusion) ; la
# fusion rend 1, comme la référence, à cause de l'image refusée.
[ "$(etat_travail "$tableau")" = "JobState=COMPLETED " ] ||
  { journaux; echouer "tableau : $(etat_travail "$tableau")"; }
timeout 15 scontrol show job -o "$fusion" | grep -Eq '(^|[[:space:]])ExitCode=1:0([[:space:]]|$)' ||
  { journaux; echouer "fusion : $(timeout 15 scontrol show job -o "$fusion" | grep -o 'JobState=[^ ]* .*ExitCode=[^ ]*')"; }

# ---------------------------------------------------------------- les résultats

sortie="$racine/sortie"
for k in 0 1 2; do [ -f "$sortie/part_$k.jsonl" ] || { journaux; echouer "part_$k.jsonl manque."; }; done
[ "$(wc -l < "$sortie/part_0.jsonl") $(wc -l < "$sortie/part_1.jsonl") $(wc -l < "$sortie/part_2.jsonl")" = "3 2 2" ] ||
  echouer "parts déséquilibrées : $(wc -l "$sortie"/part_*.jsonl)"
cmp "$racine/reference.jsonl" "$sortie/analyse_lot.jsonl" || echouer "les lignes réunies diffèrent de la référence."
cat "$sortie/part_0.jsonl" "$sortie/part_1.jsonl" "$sortie/part_2.jsonl" | cmp - "$racine/reference.jsonl" ||
  echouer "les parts mises bout à bout diffèrent de la référence."

python3 - "$racine/reference.xlsx" "$sortie/analyse_lot.xlsx" <<'EOF'
# Relit les deux classeurs (feuille et chaînes partagées) et compare leurs lignes.
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


def lignes(chemin):
    with zipfile.ZipFile(chemin) as archive:
        noms = archive.namelist()
        chaines = []
        if "xl/sharedStrings.xml" in noms:
            racine = ET.fromstring(archive.read("xl/sharedStrings.xml"))
            chaines = ["".join(t.text or "" for t in si.iter("{%s}t" % NS["m"])) for si in racine.findall("m:si", NS)]
        feuille = ET.fromstring(archive.read("xl/worksheets/sheet1.xml"))
    resultat = []
    for ligne in feuille.find("m:sheetData", NS).findall("m:row", NS):
        cellules = []
        for c in ligne.findall("m:c", NS):
            colonne = re.match(r"[A-Z]+", c.get("r")).group(0)
            genre = c.get("t", "n")
            v = c.find("m:v", NS)
            texte = v.text if v is not None else None
            if genre == "s":
                valeur = chaines[int(texte)]
            elif genre == "b":
                valeur = texte == "1"
            elif genre == "n" and texte is not None:
                valeur = float(texte)
            else:
                valeur = texte
            cellules.append((colonne, genre, valeur))
        resultat.append(cellules)
    return resultat


reference, fusion = lignes(sys.argv[1]), lignes(sys.argv[2])
assert len(reference) == 8, f"{len(reference)} lignes dans la référence au lieu de 8"
assert reference[0][0][2] == "Fichier", reference[0]
assert any(c[2] == "Erreur" for c in reference[0]), reference[0]
assert reference == fusion, "les lignes des classeurs diffèrent"
print(f"Classeurs relus : {len(fusion)} lignes identiques.")
EOF

echo "Lot sur la grappe : parts et fusion identiques à une seule exécution."
