#!/usr/bin/env bash
# Times sealing a 200-page scanned PDF (about 60 MB) with tbm-cli: one seal on a page, and a
# seal across the right edge of every page, on the classic file and on the same file with
# object streams. Goal: under 2 s plus the signing time, which is printed beside (openssl
# signing the same bytes with the same software key).
#   bench/seal.sh [PAGES]      (default 200; data in build/bench-seal)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-200}
scripts/install-deps
scripts/build >/dev/null
data=$(pwd)/build/bench-seal
rm -rf "$data"
mkdir -p "$data"
cli="build/bin/tbm-cli --app-dir $data/app"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$data/key.pem" -out "$data/cert.pem" -days 30 \
  -subj "/C=CN/O=示范建设工程有限公司/CN=示范建设工程有限公司" -utf8 2>/dev/null
build/bin/tbm-bench-make-pdf "$data/scan.pdf" "$pages"
qpdf --object-streams=generate "$data/scan.pdf" "$data/scan-os.pdf"
echo "input: $pages pages, $(du -m "$data/scan.pdf" | cut -f1) MB"

# Elapsed seconds and peak resident memory (KB) of a command.
measure() {
  /usr/bin/time -f "%e %M" -o "$data/time.txt" "$@" >/dev/null 2>"$data/stderr.txt" || {
    cat "$data/stderr.txt" >&2
    exit 1
  }
  cat "$data/time.txt"
}

sync
read -r sign_s _ < <(measure openssl cms -sign -binary -md sha256 -in "$data/scan.pdf" -signer "$data/cert.pem" \
  -inkey "$data/key.pem" -outform DER -out "$data/alone.der")
printf 'signing alone (openssl cms, SHA-256 over the file): %5.2f s\n' "$sign_s"
for input in scan scan-os; do
  read -r one_s one_kb < <(measure $cli pdf seal "$data/$input.pdf" --page 100 --at 105,148 -o "$data/$input-one.pdf" \
    --key "$data/key.pem" --cert "$data/cert.pem")
  read -r across_s across_kb < <(measure $cli pdf seal "$data/$input-one.pdf" --across --at 0,148 -o "$data/$input-two.pdf" \
    --key "$data/key.pem" --cert "$data/cert.pem")
  printf '%-8s one seal %5.2f s (%d MB peak)   across %d pages %5.2f s (%d MB peak)\n' "$input" "$one_s" \
    $((one_kb / 1024)) "$pages" "$across_s" $((across_kb / 1024))
  pdfsig "$data/$input-two.pdf" 2>/dev/null | grep -c "Signature is Valid." | xargs echo "  valid signatures:"
done
rm -rf "$data"
