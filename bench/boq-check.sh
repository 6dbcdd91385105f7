#!/usr/bin/env bash
# Times the schema check of a large Zhejiang bill of quantities (tbm-cli boq check) against
# xmllint --noout --schema on the same file, in one run, and prints the ratio (goal: at most
# 1.2) and the program's peak memory (goal: under 64 MB).
#   bench/boq-check.sh [SIZE_MB]      (default 50; data in build/bench-boq)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-50}
scripts/install-deps
scripts/build >/dev/null
data=$(pwd)/build/bench-boq
rm -rf "$data"
mkdir -p "$data"
bill="$data/big.xml"
build/bin/tbm-bench-make-bill "$bill" "$size" >/dev/null
echo "bill: $(du -m "$bill" | cut -f1) MB"
schema=resources/schemas/XSD_ZJ.xsd

# Elapsed seconds and peak resident memory (KB) of a command.
measure() {
  /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >"$data/out.txt" 2>"$data/stderr.txt" || {
    cat "$data/out.txt" "$data/stderr.txt" >&2
    exit 1
  }
  cat "$data/time.txt"
}

cat "$bill" >/dev/null  # both read it from the page cache
# Best of three runs each, alternating, so a busy moment of the machine does not decide.
best_tbm=999999 best_lint=999999 peak=0
for _ in 1 2 3; do
  read -r s kb < <(measure build/bin/tbm-cli --app-dir "$data/app" boq check "$bill")
  grep -q "XSD校验	通过" "$data/out.txt" || { cat "$data/out.txt"; exit 1; }
  best_tbm=$(echo "if ($s < $best_tbm) $s else $best_tbm" | bc -l)
  [ "$kb" -gt "$peak" ] && peak=$kb
  read -r s _ < <(measure xmllint --noout --schema "$schema" "$bill")
  best_lint=$(echo "if ($s < $best_lint) $s else $best_lint" | bc -l)
done
printf 'schema check: tbm-cli %6.2f s   xmllint --schema %6.2f s   ratio %s   peak %d MB\n' \
  "$best_tbm" "$best_lint" "$(echo "scale=2; $best_tbm / $best_lint" | bc -l)" $((peak / 1024))
rm -rf "$data"
