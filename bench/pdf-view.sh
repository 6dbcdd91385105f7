#!/usr/bin/env bash
# Scrolls the PDF view through a 500-page scanned PDF (about 150 MB), at fit width and at
# 400 %, a screen at a time, each screen drawn before the next; prints the time and the peak
# resident memory of the program. Goal: peak under 200 MB.
#   bench/pdf-view.sh [PAGES]      (default 500; data in build/bench-pdf-view)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-500}
scripts/install-deps
scripts/build >/dev/null
data=$(pwd)/build/bench-pdf-view
rm -rf "$data"
mkdir -p "$data"
build/bin/tbm-bench-make-pdf "$data/scan.pdf" "$pages"
echo "input: $pages pages, $(du -m "$data/scan.pdf" | cut -f1) MB"
QT_QPA_PLATFORM=offscreen build/bin/tbm-bench-pdf-view "$data/scan.pdf" | tee "$data/out.txt"
peak=$(sed -n 's/^peak resident memory: \([0-9]*\) MB$/\1/p' "$data/out.txt")
rm -rf "$data"
if [ "$peak" -ge 200 ]; then
  echo "peak memory ${peak} MB is over the goal of 200 MB" >&2
  exit 1
fi
