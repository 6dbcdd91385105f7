#!/usr/bin/env bash
# A save killed with kill -9 at random points leaves the previous bid byte for byte or the new
# one complete, and after the next successful save nothing else lies in the bid's folder.
#   save-killed.sh TBM-CLI MAKE-BID WORK-FOLDER [SIZE_MB] [ROUNDS]
# Half of the rounds are killed at a random moment of the whole command (opening included),
# the other half at a random moment after the archive has begun to be written.
set -euo pipefail
cli=$1
make_bid=$2
work=$3
size=${4:-300}
rounds=${5:-10}
password=7a0d4c19e8b2f605a9d3c17e40b8f26d

rm -rf "$work"
bids="$work/bids"
mkdir -p "$bids"
bid="$bids/大标(投标).tbt"
previous="$work/previous.tbt"
save=("$cli" --app-dir "$work/app" save "$bid")

fail() {
  echo "FAILED: $*" >&2
  ls -la "$bids" >&2
  exit 1
}

# Seconds as a decimal, and a random fraction of them.
now() { date +%s.%N; }
random_part() { echo "scale=3; $1 * $RANDOM / 32767" | bc -l; }

# The process has a new file open in the bid's folder (unnamed, shown as "#<inode>", or
# hidden): the archive is being written.
writing() { ls -l "/proc/$1/fd" 2>/dev/null | grep -qF -e "$bids/#" -e "$bids/."; }

# Everything in the folder besides the bid is a hidden partial file of it.
only_partials_beside() {
  local name
  while IFS= read -r name; do
    [ "$name" = "$(basename "$bid")" ] && continue
    case "$name" in
      ".$(basename "$bid").tbm-partial-"*) ;;
      *) fail "unexpected file beside the bid: $name" ;;
    esac
  done < <(ls -A "$bids")
}

echo "making a ${size} MB bid ..."
"$make_bid" "$bid" "$size" >/dev/null

start=$(now)
"${save[@]}" >/dev/null 2>&1 &
pid=$!
until writing "$pid" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
began=$(now)
wait "$pid" || fail "the first save failed"
whole=$(echo "$(now) - $start" | bc -l)
packing=$(echo "$(now) - $began" | bc -l)
printf 'one save: %.1f s, of which writing the archive %.1f s\n' "$whole" "$packing"

old=0 new=0
for round in $(seq 1 "$rounds"); do
  cp "$bid" "$previous"
  "${save[@]}" >/dev/null 2>&1 &
  pid=$!
  if [ $((round % 2)) -eq 1 ]; then
    delay=$(random_part "$whole")
  else
    until writing "$pid" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
    delay=$(random_part "$packing")
  fi
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  [ -f "$bid" ] || fail "round $round: the bid is gone"
  if cmp -s "$bid" "$previous"; then
    old=$((old + 1))
    outcome="previous bid intact"
  else
    unzip -tqq -P "$password" "$bid" >/dev/null 2>&1 || fail "round $round: the bid is neither the old one nor complete"
    new=$((new + 1))
    outcome="new bid complete"
  fi
  only_partials_beside
  printf 'round %2d: killed after %.2f s: %s\n' "$round" "$delay" "$outcome"
done

"${save[@]}" >/dev/null 2>&1 || fail "the save after the kills failed"
unzip -tqq -P "$password" "$bid" >/dev/null 2>&1 || fail "the last save is not complete"
left=$(ls -A "$bids")
[ "$left" = "$(basename "$bid")" ] || fail "files beside the bid after the next save: $left"
echo "killed $rounds saves: previous bid intact $old times, new bid complete $new times; nothing else left beside it"
rm -rf "$work"
