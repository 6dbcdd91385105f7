#!/usr/bin/env bash
# The include graph of the program's sources has no circle (a header and its source count as
# one unit), and the ZIP library is included from everywhere else only through its public
# headers core/zip/Archive.h, core/zip/Catalogue.h and core/zip/ArchiveStream.h; the library's
# own white-box tests (tests/core/zip) may reach further.
#   include-graph.sh REPOSITORY
set -uo pipefail
cd "$1" || exit 2
status=0

# "FILE INCLUDED" for every "#include "x/y.h"" line of the files named on standard input: one
# awk for all of them (a process per file made this test take a minute on a busy machine).
includes_of() {
  xargs awk 'match($0, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"/) {
    line = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", line); sub(/"$/, "", line)
    print FILENAME, line
  }'
}

edges=$(
  cd src && find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort | includes_of |
    awk '{ unit = $1; sub(/\.[^.\/]*$/, "", unit); included = $2; sub(/\.[^.\/]*$/, "", included)
           if (included != unit) print unit, included }'
)
if ! loops=$(tsort <<<"$edges" 2>&1 >/dev/null); then
  echo "circles in the include graph of src (each list is one circle):" >&2
  echo "$loops" >&2
  status=1
fi

outside=$(
  find src tests bench -name '*.cpp' -o -name '*.h' | grep -v -e '^src/core/zip/' -e '^tests/core/zip/' | sort |
    includes_of | awk '$2 ~ /^core\/zip\// && $2 != "core/zip/Archive.h" && $2 != "core/zip/Catalogue.h" &&
                   $2 != "core/zip/ArchiveStream.h" {
      print $1 ": " $2 }'
)
if [ -n "$outside" ]; then
  echo "internal headers of src/core/zip included from outside:" >&2
  echo "$outside" >&2
  status=1
fi

[ $status -eq 0 ] && echo "no circle in the include graph; src/core/zip is used through its public headers"
exit $status
