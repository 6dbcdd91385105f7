#!/usr/bin/env bash
# Times opening a large bid with tbm-cli until its tree shows (the other members are left to
# the background extraction) and until every member is extracted and checked, against
# Info-ZIP's unzip -P of the same bid, in one run; prints the ratios (goal for the tree:
# at most 0.05) and the program's peak memory.
#   bench/open-lazy.sh [SIZE_MB]      (default 1024; data in build/bench-data)
source "$(dirname "$0")/common.sh"
echo "bid: $(du -m "$bid" | cut -f1) MB, $(unzip -Z1 "$bid" | wc -l) files"
sync

read -r unzip_s unzip_kb < <(measure unzip -qq -o -P "$password" "$bid" -d "$data/unzipped")
rm -rf "$data/unzipped"
sync
read -r tree_s tree_kb < <(measure $cli tree "$bid")
leftover=$(find "$data/app/temp" -mindepth 1 -maxdepth 1 | wc -l)
read -r all_s all_kb < <(measure $cli tree --check "$bid")

ratio() { echo "scale=3; $1 / $2" | bc -l; }
printf 'unzip -P            %6.2f s   peak %d MB\n' "$unzip_s" $((unzip_kb / 1024))
printf 'until the tree      %6.2f s   ratio %s   peak %d MB\n' "$tree_s" "$(ratio "$tree_s" "$unzip_s")" $((tree_kb / 1024))
printf 'until every file    %6.2f s   ratio %s   peak %d MB\n' "$all_s" "$(ratio "$all_s" "$unzip_s")" $((all_kb / 1024))
echo "working folders left in temp after the tree command: $leftover"
rm -rf "$data"
