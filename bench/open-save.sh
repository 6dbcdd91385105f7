#!/usr/bin/env bash
# Times opening and saving a 1 GB bid with tbm-cli against Info-ZIP's unzip and zip on the
# same files, in one run, and prints the ratios (at most 1.0 is the goal) and the program's
# peak memory (goal: under 100 MB).
#   bench/open-save.sh [SIZE_MB]      (default 1024; data in build/bench-data)
source "$(dirname "$0")/common.sh"
echo "bid: $(du -m "$bid" | cut -f1) MB, $(unzip -Z1 "$bid" | wc -l) files"

sync

read -r open_s open_kb < <(measure $cli tree "$bid")
rm -rf "$data/app/temp"/*
read -r unzip_s _ < <(measure unzip -qq -o -P "$password" "$bid" -d "$data/unzipped")
sync

read -r both_s save_kb < <(measure $cli save "$bid" -o "$data/saved.tbt")
rm -rf "$data/app/temp"/*
save_s=$(echo "$both_s - $open_s" | bc -l)
(cd "$data/unzipped" && unzip -Z1 "$bid" > "$data/list.txt" &&
  read -r zip_s _ < <(measure zip -qq -P "$password" "$data/info-zip.zip" -@ < "$data/list.txt") && echo "$zip_s" > "$data/zip_s")
zip_s=$(cat "$data/zip_s")

ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf 'open:  tbm-cli %6.2f s   unzip -P %6.2f s   ratio %s   peak %d MB\n' "$open_s" "$unzip_s" "$(ratio "$open_s" "$unzip_s")" $((open_kb / 1024))
printf 'save:  tbm-cli %6.2f s   zip -P   %6.2f s   ratio %s   peak %d MB\n' "$save_s" "$zip_s" "$(ratio "$save_s" "$zip_s")" $((save_kb / 1024))
rm -rf "$data"
