#!/usr/bin/env bash
# Times generating the formal bid of a large bid with tbm-cli (digests and signatures of every
# file, the inner package under its password, the outer layer, the check of the written file)
# against the same work done by standard tools on the same files in the same run:
#   md5sum of every file + zip -P of the inner members + zip -0 -P of the outer members
# (the outer layer holds an encrypted package, so it is stored, under the archive password, as
# the program writes it). Both start from files just written and synced, so both find them in
# the page cache. Prints each part, the ratio (goal: at most 0.5) of the command's whole time,
# which also opens the .tbz, and of the generation alone as the program's log times it, and
# the program's peak memory (goal: at most 64 MB).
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
# The command opens the .tbz first (the tools below start from unpacked files); the log tells
# how long the generation itself took.
gen_only=$(iconv -f GBK -t UTF-8 "$data/app/tbm.AppLOG" | grep '生成正式投标书' | grep -o '用时 [0-9.]* 秒' |
  tail -n 1 | cut -d' ' -f2)

work="$data/work"
mkdir -p "$work"
unzip -qq -P "$password" "$tbz" -d "$work"
unzip -Z1 "$tbz" > "$data/members.txt"
sync
elapsed() { echo "$(date +%s.%N) - $1" | bc -l; }
start=$(date +%s.%N)
(cd "$work" && xargs -d '\n' md5sum < "$data/members.txt" > /dev/null)
md5_s=$(elapsed "$start")
start=$(date +%s.%N)
(cd "$work" && zip -qq -P 0123456789ABCDEF0123456789ABCDEF "$data/inner.zip" -@ < "$data/members.txt")
inner_s=$(elapsed "$start")
start=$(date +%s.%N)
cp "$work/config.xml" "$data/"
(cd "$data" && zip -qq -0 -P "$password" outer.zip inner.zip config.xml)
outer_s=$(elapsed "$start")
tools_s=$(echo "$md5_s + $inner_s + $outer_s" | bc -l)

printf 'tools: md5sum %.2f s + zip -P %.2f s + zip -0 -P %.2f s = %.2f s\n' "$md5_s" "$inner_s" "$outer_s" "$tools_s"
printf 'generate: tbm-cli %6.2f s   tools %6.2f s   ratio %s   peak %d MB\n' \
  "$gen_s" "$tools_s" "$(echo "scale=2; $gen_s / $tools_s" | bc -l)" $((gen_kb / 1024))
printf '  of which generating (from the log, without opening the .tbz) %6.2f s   ratio %s\n' \
  "$gen_only" "$(echo "scale=2; $gen_only / $tools_s" | bc -l)"
grep -c '^\[通过\]' "$data/out.txt" | xargs echo "checks passed:"
echo "formal bid: $(du -m "$formal" | cut -f1) MB"
uptime
rm -rf "$data"
