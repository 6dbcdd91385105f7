#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what an installed copy needs: the
# files, the folders the installed tbm-cli uses, the desktop entry and MIME package (checked
# by the desktop's own tools where they are installed), and the bash completion.
# Usage: install-test.sh BUILD-DIR SCRATCH-DIR GUI(1|0)
set -uo pipefail
build=$(realpath "$1")
scratch=$(realpath -m "$2")
gui=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }

# --- the files -------------------------------------------------------------------------------
expected=(
  bin/tbm-cli
  share/man/man1/tbm-cli.1.gz
  share/bash-completion/completions/tbm-cli
  share/tbm/templates/BsPack_all.xml share/tbm/templates/sgtbs.xml
  share/tbm/schemas/XSD_ZJ.xsd share/tbm/schemas/XSD_HZ.xsd
  share/tbm/skins/SKN_OliveGreen.qss
)
[ "$gui" = 1 ] && expected+=(bin/tbm share/applications/tbm.desktop share/mime/packages/tbm.xml share/man/man1/tbm.1.gz)
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for program in tbm tbm-cli; do
  [ -f "$prefix/bin/$program" ] && { [ -x "$prefix/bin/$program" ] || fail "$program is not executable"; }
done
for page in "$prefix"/share/man/man1/*.1.gz; do
  [ -f "$page" ] || continue
  gzip -t "$page" || fail "$page is not gzip-compressed"
  zcat "$page" | head -n 1 | grep -q '^\.TH .*@' && fail "$page: version not filled in"
  zcat "$page" | grep -q '^\.SH NAME' || fail "$page is not a man page"
  if command -v man >/dev/null; then
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  fi
done

# --- the installed tbm-cli keeps its files in the user's folders ------------------------------
home=$scratch/home
mkdir -p "$home/Documents"
cli() { env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 "$prefix/bin/tbm-cli" "$@"; }
before=$(find "$prefix" | sort)
cli sample-tender "$scratch/T.zbs" >/dev/null || fail "installed tbm-cli sample-tender"
bid=$(cli new "$scratch/T.zbs" 2>"$scratch/new.err") || fail "installed tbm-cli new: $(cat "$scratch/new.err")"
case "$bid" in
  "$home/Documents/投标文件/"*.tbt) [ -f "$bid" ] || fail "no bid at $bid" ;;
  *) fail "the new bid went to '$bid', not to Documents/投标文件" ;;
esac
[ -f "$home/.local/share/tbm/tbm.ini" ] || fail "settings not in ~/.local/share/tbm"
[ -f "$home/.local/share/tbm/tbm.AppLOG" ] || fail "log not in ~/.local/share/tbm"
[ -d "$home/.cache/tbm/temp" ] || fail "working folders not in ~/.cache/tbm/temp"
[ "$(find "$prefix" | sort)" = "$before" ] || fail "the installed tbm-cli wrote below its prefix"

if [ "$gui" = 1 ]; then
  desktop=$prefix/share/applications/tbm.desktop
  mime=$prefix/share/mime/packages/tbm.xml

  # --- desktop entry ---------------------------------------------------------------------------
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
  else
    skip "desktop-file-validate is missing (Debian package desktop-file-utils; scripts/install-deps installs it)"
  fi
  grep -q '^Exec=tbm %f$' "$desktop" || fail "Exec is not 'tbm %f'"
  for type in tender bid sealing formal; do
    grep -q "^MimeType=.*application/x-tbm-$type;" "$desktop" || fail "MimeType lacks application/x-tbm-$type"
    grep -q "type=\"application/x-tbm-$type\"" "$mime" || fail "tbm.xml lacks application/x-tbm-$type"
  done

  # --- MIME package ----------------------------------------------------------------------------
  if command -v xmllint >/dev/null; then
    xmllint --noout "$mime" || fail "xmllint: tbm.xml is not well-formed"
    # shared-mime-info's own DTD is the internal subset of the database it ships.
    system=/usr/share/mime/packages/freedesktop.org.xml
    if [ -f "$system" ]; then
      sed -n '/^<!DOCTYPE mime-info \[/,/^\]>/p' "$system" | sed '1d;$d' >"$scratch/shared-mime-info.dtd"
      xmllint --noout --dtdvalid "$scratch/shared-mime-info.dtd" "$mime" || fail "tbm.xml is not valid to shared-mime-info's DTD"
    else
      skip "DTD check: $system is missing (shared-mime-info)"
    fi
  else
    skip "xmllint is missing (libxml2-utils)"
  fi

  if command -v update-mime-database >/dev/null; then
    mkdir -p "$scratch/data/mime/packages"
    cp "$mime" "$scratch/data/mime/packages/"
    [ -f /usr/share/mime/packages/freedesktop.org.xml ] && cp /usr/share/mime/packages/freedesktop.org.xml "$scratch/data/mime/packages/"
    out=$(XDG_DATA_DIRS="$scratch/data" update-mime-database "$scratch/data/mime" 2>&1) && [ -z "$out" ] || fail "update-mime-database: $out"
    for glob in 60:application/x-tbm-tender:*.zbs 60:application/x-tbm-tender:*.zgy 60:application/x-tbm-bid:*.tbt \
                50:application/x-tbm-sealing:*.tbz 60:application/x-tbm-formal:*.tbs 60:application/x-tbm-formal:*.zgs \
                60:application/x-tbm-formal:*.tbswjm; do
      grep -qxF "$glob" "$scratch/data/mime/globs2" || fail "globs2 lacks $glob"
    done
    # What a file manager makes of the names, by GLib's rules: the bid types by their names, and
    # *.tbz, which bzip2 tarballs share, by the content.
    if command -v gio >/dev/null; then
      samples=$scratch/samples
      mkdir -p "$samples"
      cp "$scratch/T.zbs" "$samples/a.zbs"
      cp "$bid" "$samples/b.TBT"
      cp "$bid" "$samples/c.tbz"
      cp "$bid" "$samples/d.tbswjm"
      tar -cjf "$samples/e.tbz" -C "$scratch" T.zbs
      while read -r name type; do
        got=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/data" \
              gio info -a standard::content-type "$samples/$name" | sed -n 's/^ *standard::content-type: //p')
        [ "$got" = "$type" ] || fail "$name is detected as '$got', not $type"
      done <<TYPES
a.zbs application/x-tbm-tender
b.TBT application/x-tbm-bid
c.tbz application/x-tbm-sealing
d.tbswjm application/x-tbm-formal
e.tbz application/x-bzip-compressed-tar
TYPES
    else
      skip "detection by name and content: gio is missing (libglib2.0-bin)"
    fi
  else
    skip "update-mime-database is missing (shared-mime-info)"
  fi

  if command -v update-desktop-database >/dev/null; then
    mkdir -p "$scratch/data/applications"
    cp "$desktop" "$scratch/data/applications/"
    update-desktop-database "$scratch/data/applications" || fail "update-desktop-database"
    for type in tender bid sealing formal; do
      grep -qx "application/x-tbm-$type=tbm.desktop;" "$scratch/data/applications/mimeinfo.cache" ||
        fail "mimeinfo.cache does not give application/x-tbm-$type to tbm.desktop"
    done
    if command -v xdg-mime >/dev/null; then
      got=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/data" \
            xdg-mime query default application/x-tbm-bid)
      [ "$got" = tbm.desktop ] || fail "xdg-mime query default application/x-tbm-bid gives '$got'"
    else
      skip "xdg-mime is missing (xdg-utils)"
    fi
  else
    skip "update-desktop-database is missing (desktop-file-utils)"
  fi
fi

# --- bash completion -------------------------------------------------------------------------
completion=$prefix/share/bash-completion/completions/tbm-cli
files=$scratch/complete
mkdir -p "$files/sub"
touch "$files/t.zbs" "$files/b.tbt" "$files/s.tbz" "$files/f.tbs" "$files/doc.pdf" "$files/key.pem"
# Prints what completing the last word of the line offers, sorted, one a line.
complete_line() {
  (cd "$files" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _tbm_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@")
}
check_completion() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@" | paste -sd' ')
  [ "$got" = "$want" ] || fail "completing '$*': '$got', not '$want'"
}
check_completion "generate" tbm-cli gen
check_completion "b.tbt f.tbs s.tbz sub" tbm-cli tree ""
check_completion "sub t.zbs" tbm-cli --app-dir /tmp new ""
check_completion "s.tbz sub" tbm-cli generate ""
check_completion "--overwrite" tbm-cli generate s.tbz --ov
check_completion "info init-demo" tbm-cli token i
check_completion "key.pem sub" tbm-cli pdf seal doc.pdf --key ""
check_completion "b.tbt doc.pdf s.tbz sub" tbm-cli pdf seal ""
check_completion "" tbm-cli rename b.tbt ""

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed copy checked"
