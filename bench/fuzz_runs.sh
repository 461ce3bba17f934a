#!/usr/bin/env bash
# Long runs of the update fuzzer on the FIFO example, on the generated
# corpus and on the generated big package (one package that includes its
# class files, as UVM libraries are written), one per seed, each expected to end with "0 finding(s)" and exit 0.
# Prints each run's summary line, its exit code and its wall time, and exits 1
# when any run did not end clean.
#
# Usage: bench/fuzz_runs.sh [-b BUILD_DIR] [-e EDITS] [-s SAVE_DIR] [SEED...]
#   BUILD_DIR  a Release build with the benchmarks (default build/bench);
#              its zandrel-server runs the checks and its
#              zandrel-write-corpus writes the corpus
#   EDITS      edits per run (default 2000)
#   SAVE_DIR   where the runs save reproducer files (default: none saved)
#   SEED       seeds to run (default 1 2)
# The corpus and the package are written once to $TMPDIR/zandrel-fuzz-corpus
# and $TMPDIR/zandrel-fuzz-package (remade on every call); the runs never
# write project files.
set -u

build=build/bench
edits=2000
save=
while getopts "b:e:s:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    e) edits=$OPTARG ;;
    s) save=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-e EDITS] [-s SAVE_DIR] [SEED...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seeds=("$@")
[ ${#seeds[@]} -eq 0 ] && seeds=(1 2)

here=$(cd "$(dirname "$0")/.." && pwd)
server=$build/zandrel-server
writer=$build/zandrel-write-corpus
for program in "$server" "$writer"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is missing (build it in $build)" >&2
    exit 2
  fi
done

corpus=${TMPDIR:-/tmp}/zandrel-fuzz-corpus
package=${TMPDIR:-/tmp}/zandrel-fuzz-package
rm -rf "$corpus" "$package"
"$writer" "$corpus" || exit 2
"$writer" --big-package "$package" || exit 2

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
run() {  # name folder seed
  local name=$1 folder=$2 seed=$3
  local log=$logs/$name-$seed.err
  local args=(check "$folder" --fuzz-edits "$edits" --seed "$seed")
  [ -n "$save" ] && args+=(--fuzz-save "$save")
  local start end code
  start=$(date +%s.%N)
  "$server" "${args[@]}" >"$logs/$name-$seed.out" 2>"$log"
  code=$?
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$seed" -v c="$code" -v a="$start" -v b="$end" \
    'BEGIN { printf "%s seed %s: exit %d, wall %.1f s\n", n, s, c, b - a }'
  grep -E '^(zandrel check: fuzz seed|fuzz: step|fuzz: reproducer|fuzz: cannot)' "$log" | sed 's/^/  /'
  if [ "$code" -ne 0 ]; then
    failed=1
    tail -n 5 "$log" | sed 's/^/  | /'
    if [ -s "$logs/$name-$seed.out" ]; then
      cp "$logs/$name-$seed.out" "${TMPDIR:-/tmp}/zandrel-fuzz-$name-$seed.report"
      echo "  report: ${TMPDIR:-/tmp}/zandrel-fuzz-$name-$seed.report"
    fi
  fi
}

for seed in "${seeds[@]}"; do
  run fifo "$here/examples/fifo" "$seed"
  run corpus "$corpus" "$seed"
  run package "$package" "$seed"
done
exit $failed
