#!/usr/bin/env bash
# A large bid opened by tbm-cli: the tree command does not wait for the background
# extraction and leaves no working folder; a command killed with kill -9 while the workers
# extract leaves its folder behind, which the next start removes, and the bid then opens
# and reads whole.
#   lazy-open-kill.sh TBM-CLI MAKE-BID WORK-FOLDER [SIZE_MB]
set -euo pipefail
cli_program=$1
make_bid=$2
work=$3
size=${4:-64}
password=7a0d4c19e8b2f605a9d3c17e40b8f26d

rm -rf "$work"
app="$work/app"
mkdir -p "$app/UserData"
cli=("$cli_program" --app-dir "$app")
bid="$app/UserData/大标(投标).tbt"
"$make_bid" "$bid" "$size" >/dev/null
before=$(md5sum <"$bid")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
temp_is_empty() { [ -z "$(ls -A "$app/temp" 2>/dev/null)" ]; }

"${cli[@]}" tree "$bid" >"$work/tree.txt" || fail "tree failed"
grep -q "XMXX" "$work/tree.txt" || fail "tree printed no project"
temp_is_empty || fail "tree left a working folder: $(ls "$app/temp")"

# Killed while the workers extract (the first members are in the working folder; a member
# being written has no name yet, so its partial file cannot be seen).
killed=""
for attempt in 1 2 3 4 5; do
  "${cli[@]}" tree --check "$bid" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 1000); do
    if find "$app/temp" -type f 2>/dev/null | grep -q .; then
      kill -9 "$pid" 2>/dev/null && killed=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  wait "$pid" 2>/dev/null || true
  [ -n "$killed" ] && break
done
[ -n "$killed" ] || fail "the extraction ended before it could be killed"
abandoned=$(ls "$app/temp")
[ -n "$abandoned" ] || fail "the killed command left no folder to clean up"

"${cli[@]}" tree --check "$bid" >"$work/tree-again.txt" || fail "the bid does not open after the kill"
cmp -s "$work/tree.txt" "$work/tree-again.txt" || fail "the tree differs after the kill"
temp_is_empty || fail "the abandoned folder $abandoned was not removed: $(ls "$app/temp")"
[ "$(md5sum <"$bid")" = "$before" ] || fail "the bid changed"
unzip -tqq -P "$password" "$bid" >/dev/null || fail "the bid no longer tests whole"
rm -rf "$work"
echo "lazy open: tree without waiting, kill -9 during extraction and reopen: ok"
