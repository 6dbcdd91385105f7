#!/usr/bin/env bash
# The include graph of the program's sources has no circle (a header and its source count as
# one unit), and the ZIP library is included from everywhere else only through its public
# headers core/zip/Archive.h, core/zip/Catalogue.h and core/zip/ArchiveStream.h; the library's
# own white-box tests
# (tests/core/zip) may reach further.
#   include-graph.sh REPOSITORY
set -uo pipefail
cd "$1" || exit 2
status=0

# "#include "x/y.h"" lines of a file, as the included path.
includes() { sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$1"; }

edges=$(
  cd src && find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort | while IFS= read -r file; do
    unit=${file%.*}
    includes "$file" | while IFS= read -r included; do
      [ "${included%.*}" != "$unit" ] && echo "$unit ${included%.*}"
    done
  done
)
if ! loops=$(tsort <<<"$edges" 2>&1 >/dev/null); then
  echo "circles in the include graph of src (each list is one circle):" >&2
  echo "$loops" >&2
  status=1
fi

outside=$(
  find src tests bench -name '*.cpp' -o -name '*.h' | grep -v -e '^src/core/zip/' -e '^tests/core/zip/' | sort |
    while IFS= read -r file; do
      includes "$file" | grep '^core/zip/' | grep -vx -e 'core/zip/Archive.h' -e 'core/zip/Catalogue.h' -e 'core/zip/ArchiveStream.h' |
        sed "s#^#$file: #"
    done
)
if [ -n "$outside" ]; then
  echo "internal headers of src/core/zip included from outside:" >&2
  echo "$outside" >&2
  status=1
fi

[ $status -eq 0 ] && echo "no circle in the include graph; src/core/zip is used through its public headers"
exit $status
