# Shared by the benchmarks: builds what is missing, makes a fresh data folder with a large
# bid of SIZE_MB megabytes in it, and offers `measure`.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
scripts/install-deps
scripts/build >/dev/null
password=7a0d4c19e8b2f605a9d3c17e40b8f26d
data=$(pwd)/build/bench-data
rm -rf "$data"
mkdir -p "$data"
cli="build/bin/tbm-cli --app-dir $data/app"
bid="$data/big(投标).tbt"
echo "building a ${size} MB bid ..."
build/bin/tbm-bench-make-bid "$bid" "$size" >/dev/null

# Elapsed seconds and peak resident memory (KB) of a command; its output goes to out.txt.
measure() {
  /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >"$data/out.txt" 2>"$data/stderr.txt" || {
    cat "$data/out.txt" "$data/stderr.txt" >&2
    exit 1
  }
  cat "$data/time.txt"
}
