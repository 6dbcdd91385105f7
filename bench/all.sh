#!/usr/bin/env bash
# Every operation on a large bid side by side, in one run on one bid, each as a ratio to the
# standard tools doing the same work on the same files, with the program's peak memory:
#   open until the tree shows, and until every file is extracted    / unzip -P
#   save after changing nothing, save after adding one 1 MB file     / zip -P of the bid's files
#   conversion to the bid ready for sealing                          / zip -P of the bid's files
#   generation of the formal bid                 / md5sum + zip -P + zip -0 (and zip -0 -P)
# Each tbm-cli command opens the bid first; for the saves and the conversion the time of
# opening (until the tree shows) is taken off. The goals are in the last column.
#   bench/all.sh [SIZE_MB]      (default 1024; data in build/bench-data)
source "$(dirname "$0")/common.sh"
echo "bid: $(du -m "$bid" | cut -f1) MB, $(unzip -Z1 "$bid" | wc -l) files"
seconds_since() { echo "$(date +%s.%N) - $1" | bc -l; }
clean_temp() { rm -rf "$data/app/temp"/*; }

# The standard tools.
sync
read -r unzip_s _ < <(measure unzip -qq -o -P "$password" "$bid" -d "$data/unzipped")
unzip -Z1 "$bid" >"$data/list.txt"
sync
read -r zip_s _ < <(cd "$data/unzipped" && measure zip -qq -P "$password" "$data/info-zip.zip" -@ <"$data/list.txt")
rm -rf "$data/unzipped" "$data/info-zip.zip"

# Opening.
sync
read -r tree_s tree_kb < <(measure $cli tree "$bid")
clean_temp
read -r every_s every_kb < <(measure $cli tree --check "$bid")
clean_temp

# Saving.
read -r same_all same_kb < <(measure $cli save "$bid")
clean_temp
head -c 1048576 /dev/urandom >"$data/added.pdf"
read -r add_all add_kb < <(measure $cli add "$bid" TBS/JSBBF/JSBWJ "$data/added.pdf")
clean_temp

# Conversion, after the bid information it needs is confirmed.
$cli bidinfo "$bid" --set TBDWMC=示范公司 --set XMJL=张工 --set XMJLZSBH=浙1330000 --set TBBJ=65123456.78 \
  --set AQWMSGF=1000000 --set GQ=540 --set KGRQ=2027-03-01 --set ZLMB=合格 >/dev/null 2>&1
clean_temp
tbz="$data/big(投标签章).tbz"
read -r convert_all convert_kb < <(measure $cli convert "$bid" -o "$tbz")
clean_temp

# Generation, and the same work by the tools on the files of the bid ready for sealing. The
# command opens the bid and needs every file of it: the time to extract them all (as
# `tree --check` does) is shown taken off as well, since the tools start from extracted files.
$cli token init-demo >/dev/null
sync
read -r tbz_every_s _ < <(measure $cli tree --check "$tbz")
clean_temp
sync
read -r generate_s generate_kb < <(measure $cli generate "$tbz" --pin-file <(echo 123456))
clean_temp
mkdir -p "$data/work"
unzip -qq -P "$password" "$tbz" -d "$data/work"
unzip -Z1 "$tbz" >"$data/members.txt"
sync
start=$(date +%s.%N)
(cd "$data/work" && xargs -d '\n' md5sum <"$data/members.txt" >/dev/null)
(cd "$data/work" && zip -qq -P 0123456789ABCDEF0123456789ABCDEF "$data/inner.zip" -@ <"$data/members.txt")
cp "$data/work/config.xml" "$data/"
(cd "$data" && zip -qq -0 -P "$password" outer.zip inner.zip config.xml)
tools_s=$(seconds_since "$start")
# The outer layer once more without a password, for the baseline as `zip -0` alone.
sync
start=$(date +%s.%N)
(cd "$data" && zip -qq -0 outer-plain.zip inner.zip config.xml)
plain_outer_s=$(seconds_since "$start")
start=$(date +%s.%N)
(cd "$data" && rm -f outer.zip && zip -qq -0 -P "$password" outer.zip inner.zip config.xml)
encrypted_outer_s=$(seconds_since "$start")
tools_plain_s=$(echo "$tools_s - $encrypted_outer_s + $plain_outer_s" | bc -l)

less_open() { echo "$1 - $tree_s" | bc -l; }
row() {  # what, seconds, baseline name, baseline seconds, peak KB, goal
  printf '%-28s %8.2f s   %-22s %8.2f s   ratio %6.3f   peak %4d MB   goal %s\n' "$1" "$2" "$3" "$4" \
    "$(echo "scale=4; $2 / $4" | bc -l)" $(($5 / 1024)) "$6"
}
echo
row "open until the tree" "$tree_s" "unzip -P" "$unzip_s" "$tree_kb" "0.05"
row "open until every file" "$every_s" "unzip -P" "$unzip_s" "$every_kb" "-"
row "save, nothing changed" "$(less_open "$same_all")" "zip -P" "$zip_s" "$same_kb" "-"
row "save, one 1 MB file added" "$(less_open "$add_all")" "zip -P" "$zip_s" "$add_kb" "0.1"
row "conversion" "$(less_open "$convert_all")" "zip -P" "$zip_s" "$convert_kb" "0.1"
row "generation" "$generate_s" "md5sum+zip -P+zip -0 -P" "$tools_s" "$generate_kb" "0.5"
row "generation" "$generate_s" "md5sum+zip -P+zip -0" "$tools_plain_s" "$generate_kb" "0.5"
row "generation, files extracted" "$(echo "$generate_s - $tbz_every_s" | bc -l)" "md5sum+zip -P+zip -0" \
  "$tools_plain_s" "$generate_kb" "0.5"
echo "peak memory goal: 64 MB;  load: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$data"
