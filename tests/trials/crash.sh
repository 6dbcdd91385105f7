#!/usr/bin/env bash
# Crash trials: one operation of tbm-cli on a large bid, killed with kill -9 at random points,
# round after round. After every kill
#   - the operation's target is byte for byte what it was before, or the new file is complete
#     (unzip -t, or the formal bid's own check) and opens;
#   - the files the operation reads are unchanged;
#   - the bids' folder holds nothing but the bids and hidden partial files of them;
# and after the next start of the program (a command that opens the new file, or one that
# only starts) the program's temp folder is empty and no partial file is left.
#
#   crash.sh OPERATION TBM-CLI MAKE-BID MAKE-PDF WORK-FOLDER [SIZE_MB ROUNDS]
#   OPERATION: save | save-as | add | convert | generate | seal
#   the environment's TBM_TRIALS_SIZE_MB and TBM_TRIALS_ROUNDS override SIZE_MB (the bid's
#   size, default 40) and ROUNDS (kills of the operation, default 10)
#
# Half of the rounds are killed at a random moment of the whole command (opening included),
# the other half at a random moment after the target has begun to be written.
set -euo pipefail
operation=$1
cli_program=$2
make_bid=$3
make_pdf=$4
work=$5
size=${TBM_TRIALS_SIZE_MB:-${6:-40}}
rounds=${TBM_TRIALS_ROUNDS:-${7:-10}}
password=7a0d4c19e8b2f605a9d3c17e40b8f26d
pin=123456

rm -rf "$work"
app="$work/app"
data="$app/UserData"
kept="$work/kept"
mkdir -p "$data" "$kept"
cli=("$cli_program" --app-dir "$app")
printf '%s\n' "$pin" >"$work/pin.txt"
with_pin=(--pin-file "$work/pin.txt")
bid="$data/大标(投标).tbt"
sealable="$data/大标(投标签章).tbz"

fail() {
  echo "FAILED ($operation): $*" >&2
  ls -la "$data" "$app/temp" >&2 || true
  exit 1
}

now() { date +%s.%N; }
random_part() { echo "scale=3; $1 * $RANDOM / 32767" | bc -l; }

# The process has a new file open in the target's folder (unnamed, shown as "#<inode>", or
# hidden): the target is being written.
writing() { ls -l "/proc/$1/fd" 2>/dev/null | grep -qF -e "$data/#" -e "$data/."; }

is_partial() { case "$1" in .*.tbm-partial-*) return 0 ;; *) return 1 ;; esac; }

# A bid that a converted bid and a formal bid can be made from: bid information confirmed and
# a real PDF among the technical files, for sealing.
prepare_convertible() {
  "$make_pdf" "$work/封面.pdf" 2 >/dev/null
  "${cli[@]}" add "$bid" TBS/JSBBF/JSBWJ "$work/封面.pdf" >/dev/null 2>&1 || fail "adding the PDF to seal failed"
  "${cli[@]}" bidinfo "$bid" --set TBDWMC=示范公司 --set XMJL=张工 --set XMJLZSBH=浙1330000 --set TBBJ=65123456.78 \
    --set AQWMSGF=1000000 --set GQ=540 --set KGRQ=2027-03-01 --set ZLMB=合格 >/dev/null 2>&1 ||
    fail "confirming the bid information failed"
}

make_sealable() {
  prepare_convertible
  "${cli[@]}" convert "$bid" -o "$sealable" >/dev/null 2>&1 || fail "converting the bid failed"
}

# The node path of the PDF added by prepare_convertible: the last file of the technical part.
sealed_node() {
  "${cli[@]}" tree "$sealable" 2>/dev/null | awk -F'\t' '$2 ~ /^TBS\/JSBBF\/JSBWJ\// { node = $2 } END { print node }'
}

echo "making a ${size} MB bid ..."
"$make_bid" "$bid" "$size" >/dev/null
sources=()
also_target=
case "$operation" in
  save)
    target=$bid
    run=(save "$bid")
    ;;
  save-as)
    target="$data/大标副本(投标).tbt"
    sources=("$bid")
    run=(save "$bid" -o "$target")
    ;;
  add)
    target=$bid
    head -c $((2 << 20)) /dev/urandom >"$work/added.pdf"
    sources=("$work/added.pdf")
    run=(add "$bid" TBS/JSBBF/JSBWJ "$work/added.pdf")
    ;;
  convert)
    prepare_convertible
    target=$sealable
    # Conversion saves the bid first (its confirmed bid information): the bid is a target too.
    also_target=$bid
    run=(convert "$bid" -o "$target")
    ;;
  generate)
    "${cli[@]}" token init-demo >/dev/null 2>&1 || fail "making the demo token failed"
    make_sealable
    target="$data/大标(正式投标书).tbs"
    sources=("$sealable")
    run=(generate "$sealable" -o "$target" --overwrite "${with_pin[@]}")
    ;;
  seal)
    "${cli[@]}" token init-demo >/dev/null 2>&1 || fail "making the demo token failed"
    make_sealable
    target=$sealable
    node=$(sealed_node)
    [ -n "$node" ] || fail "the PDF to seal is not in the converted bid"
    run=(pdf seal "$sealable" "$node" --page 1 --at 100,100 "${with_pin[@]}")
    ;;
  *)
    echo "unknown operation: $operation" >&2
    exit 2
    ;;
esac
# The files the bids' folder holds when no operation runs.
expected=$( (ls -A "$data" && basename "$target") | sort -u)

# Whether the target is complete: every member's check sum, and for a formal bid the checks
# the tendering platform makes. Opening it is a start of the program as well.
complete() {
  case "$target" in
    *.tbs) "${cli[@]}" verify "$target" "${with_pin[@]}" >/dev/null 2>&1 ;;
    *) unzip -tqq -P "$password" "$target" >/dev/null 2>&1 && "${cli[@]}" tree "$target" >/dev/null 2>&1 ;;
  esac
}

# Everything in the bids' folder is an expected file or a hidden partial file.
only_partials_beside() {
  local name
  while IFS= read -r name; do
    grep -qxF -- "$name" <<<"$expected" && continue
    is_partial "$name" || fail "$1: unexpected file beside the bids: $name"
  done < <(ls -A "$data")
}

partials() {
  local name count=0
  while IFS= read -r name; do is_partial "$name" && count=$((count + 1)); done < <(ls -A "$data")
  echo "$count"
}

# Partial files the next start may leave: only one created the moment before the kill, before
# its writer could lock it, and still empty.
unlocked_empty_partials() {
  local name count=0
  while IFS= read -r name; do
    is_partial "$name" || continue
    [ -s "$data/$name" ] && fail "$1: partial file $name left after the next start"
    count=$((count + 1))
  done < <(ls -A "$data")
  echo "$count"
}

keep() { cp "$1" "$kept/$(basename "$1")"; }
unchanged() { cmp -s "$1" "$kept/$(basename "$1")"; }

start=$(now)
"${cli[@]}" "${run[@]}" >/dev/null 2>"$work/stderr.txt" &
pid=$!
until writing "$pid" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
began=$(now)
wait "$pid" || fail "the first $operation failed: $(cat "$work/stderr.txt")"
whole=$(echo "$(now) - $start" | bc -l)
writing_part=$(echo "$(now) - $began" | bc -l)
printf '%s of a %s MB bid: %.1f s, of which writing the target %.1f s\n' "$operation" "$size" "$whole" "$writing_part"
keep "$target"
[ -z "$also_target" ] || keep "$also_target"
for source in "${sources[@]}"; do keep "$source"; done

old=0 new=0 folders=0 cleaned=0 empty_left=0
started=$(now)
for round in $(seq 1 "$rounds"); do
  "${cli[@]}" "${run[@]}" >/dev/null 2>&1 &
  pid=$!
  if [ $((round % 2)) -eq 1 ]; then
    delay=$(random_part "$whole")
  else
    until writing "$pid" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
    delay=$(random_part "$writing_part")
  fi
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  for source in "${sources[@]}"; do unchanged "$source" || fail "round $round: $(basename "$source") was changed"; done
  [ -f "$target" ] || fail "round $round: the target is gone"
  if [ -n "$also_target" ] && ! unchanged "$also_target"; then
    unzip -tqq -P "$password" "$also_target" >/dev/null 2>&1 || fail "round $round: $(basename "$also_target") is neither as before nor complete"
    keep "$also_target"
  fi
  only_partials_beside "round $round"
  [ -n "$(ls -A "$app/temp")" ] && folders=$((folders + 1))
  left=$(partials)
  if unchanged "$target"; then
    old=$((old + 1))
    outcome="previous file intact"
    # Only a start: it has no file to open.
    "${cli[@]}" tree "$work/no-such-bid.tbt" >/dev/null 2>&1 || true
  else
    complete || fail "round $round: the target is neither the previous file nor complete"
    new=$((new + 1))
    outcome="new file complete"
    keep "$target"
  fi
  [ -z "$(ls -A "$app/temp")" ] || fail "round $round: the next start left $(ls -A "$app/temp") in temp"
  remaining=$(unlocked_empty_partials "round $round")
  empty_left=$((empty_left + remaining))
  cleaned=$((cleaned + left - remaining))
  printf 'round %2d: killed after %5.2f s: %s\n' "$round" "$delay" "$outcome"
done
elapsed=$(echo "$(now) - $started" | bc -l)

"${cli[@]}" "${run[@]}" >/dev/null 2>"$work/stderr.txt" || fail "the $operation after the kills failed: $(cat "$work/stderr.txt")"
complete || fail "the last $operation did not write a complete file"
[ -z "$(ls -A "$app/temp")" ] || fail "temp is not empty after the last $operation"
[ "$(ls -A "$data" | sort)" = "$expected" ] || fail "files beside the bids after the last $operation: $(ls -A "$data")"
printf 'TRIALS %s: %d kills in %.0f s: previous file intact %d, new file complete %d;' "$operation" "$rounds" \
  "$elapsed" "$old" "$new"
printf ' abandoned working folders removed by the next start %d, partial files removed %d, empty unlocked partials left %d\n' \
  "$folders" "$cleaned" "$empty_left"
rm -rf "$work"
