#!/usr/bin/env bash
# Times opening and saving a 1 GB bid with tbm-cli against Info-ZIP's unzip and zip on the
# same files, in one run, and prints the ratios (at most 1.0 is the goal) and the program's
# peak memory (goal: under 100 MB). Then the saves that copy the entries of untouched files:
# after changing nothing, and after adding one 1 MB file (goal: at most 0.1 of zip -P).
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

# Saving in place with nothing changed, and adding a file (which saves): each run opens the
# bid first, so the time of opening is taken off.
read -r same_all same_kb < <(measure $cli save "$bid")
rm -rf "$data/app/temp"/*
head -c 1048576 /dev/urandom > "$data/added.pdf"
read -r add_all add_kb < <(measure $cli add "$bid" TBS/JSBBF/JSBWJ "$data/added.pdf")
rm -rf "$data/app/temp"/*
same_s=$(echo "$same_all - $open_s" | bc -l)
add_s=$(echo "$add_all - $open_s" | bc -l)

ratio() { echo "scale=3; $1 / $2" | bc -l; }
printf 'open:  tbm-cli %6.2f s   unzip -P %6.2f s   ratio %s   peak %d MB\n' "$open_s" "$unzip_s" "$(ratio "$open_s" "$unzip_s")" $((open_kb / 1024))
printf 'save:  tbm-cli %6.2f s   zip -P   %6.2f s   ratio %s   peak %d MB\n' "$save_s" "$zip_s" "$(ratio "$save_s" "$zip_s")" $((save_kb / 1024))
printf 'save, nothing changed:  tbm-cli %6.2f s   zip -P %6.2f s   ratio %s   peak %d MB\n' "$same_s" "$zip_s" "$(ratio "$same_s" "$zip_s")" $((same_kb / 1024))
printf 'save, one 1 MB added:   tbm-cli %6.2f s   zip -P %6.2f s   ratio %s   peak %d MB\n' "$add_s" "$zip_s" "$(ratio "$add_s" "$zip_s")" $((add_kb / 1024))
rm -rf "$data"
