#!/usr/bin/env bash
# Times generating the formal bid of a 1 GB bid with tbm-cli against md5sum of all its files
# plus Info-ZIP's zip -P of the inner members plus zip of the outer members, in one run, and
# prints the ratio (goal: at most 1.0) and the program's peak memory (goal: under 100 MB).
#   bench/generate.sh [SIZE_MB]      (default 1024; data in build/bench-data)
source "$(dirname "$0")/common.sh"
$cli bidinfo "$bid" --set TBDWMC=示范公司 --set XMJL=张工 --set XMJLZSBH=浙1330000 --set TBBJ=65123456.78 \
  --set AQWMSGF=1000000 --set GQ=540 --set KGRQ=2027-03-01 --set ZLMB=合格 >/dev/null 2>&1
tbz=$($cli convert "$bid" 2>/dev/null | tail -n 1)
$cli token init-demo >/dev/null
echo "bid: $(du -m "$tbz" | cut -f1) MB"

sync
read -r gen_s gen_kb < <(measure $cli generate "$tbz" --pin-file <(echo 123456))
formal=$(tail -n 1 "$data/out.txt")

# The same work with standard tools: digests of every file, the inner package with a
# password, the outer package.
work="$data/work"
mkdir -p "$work"
unzip -qq -P "$password" "$tbz" -d "$work"
unzip -Z1 "$tbz" > "$data/members.txt"
sync
start=$(date +%s.%N)
(cd "$work" && xargs -d '\n' md5sum < "$data/members.txt" > /dev/null)
(cd "$work" && zip -qq -P 0123456789ABCDEF0123456789ABCDEF "$data/inner.zip" -@ < "$data/members.txt")
cp "$work/config.xml" "$data/"
(cd "$data" && zip -qq -P "$password" outer.zip inner.zip config.xml)
tools_s=$(echo "$(date +%s.%N) - $start" | bc -l)

printf 'generate: tbm-cli %6.2f s   md5sum+zip -P+zip %6.2f s   ratio %s   peak %d MB\n' \
  "$gen_s" "$tools_s" "$(echo "scale=2; $gen_s / $tools_s" | bc -l)" $((gen_kb / 1024))
grep -c '^\[通过\]' "$data/out.txt" | xargs echo "checks passed:"
echo "formal bid: $(du -m "$formal" | cut -f1) MB"
rm -rf "$data"
