#!/usr/bin/env bash
# scripts/check-layers over a small tree of its own: the tree as it should be passes, and each
# include planted in it below, one at a time, fails the check with the file, the line and the
# rule it breaks; the right-way includes pass.
# Usage: check_layers.sh CHECK_LAYERS
set -uo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# One file per layer, each with the includes its layer may write.
tree=$tmp/tree
make_tree() {
  rm -rf "$tree"
  mkdir -p "$tree"/{abi,engine,schedule,resources,plugin/winsys,plugins/lens,host/kestil/{common,pictures,plugins,clips,cli},adapters/frei0r,tests/support}
  printf '#include <cstdint>\n#include "abi/records.h"\n' >"$tree/abi/hostinfo.h"
  printf '#pragma once\n' >"$tree/abi/records.h"
  printf '#include "engine/frameview.h"\n' >"$tree/engine/effects.h"
  printf '#pragma once\n' >"$tree/engine/frameview.h"
  printf '#include "engine/effects.h"\n#include "schedule/pool.h"\n' >"$tree/schedule/fastpath.cpp"
  printf '#pragma once\n' >"$tree/schedule/pool.h"
  printf '#include "resources/resformat.h"\n#include "abi/records.h"\n' >"$tree/resources/resformat.cpp"
  printf '#pragma once\n' >"$tree/resources/resformat.h"
  printf '#include "windows.h"\n#include "engine/effects.h"\n#include "resources/resformat.h"\n' >"$tree/plugin/dialog.cpp"
  printf '#include "windows.h"\n' >"$tree/plugin/winsys/commctrl.h"
  printf '#pragma once\n' >"$tree/plugin/winsys/windows.h"
  printf '#include "plugin/dialog.h"\n#include "commctrl.h"\n' >"$tree/plugins/lens/lens.cpp"
  printf '#pragma once\n' >"$tree/plugin/dialog.h"
  printf '#include "schedule/pool.h"\n#include "plugin/dialog.h"\n#include "host/kestil/clips/clip.h"\n' >"$tree/host/kestil/cli/main.cpp"
  printf '#include "schedule/pool.h"\n#include "host/kestil/clips/clip.h"\n' >"$tree/adapters/frei0r/filter.cpp"
  printf '#include "host/kestil/plugins/plugin.h"\n#include "host/kestil/common/echo.h"\n' >"$tree/host/kestil/clips/clip.h"
  printf '#include "host/kestil/pictures/picture.h"\n' >"$tree/host/kestil/plugins/plugin.h"
  printf '#include "host/kestil/common/echo.h"\n#include "engine/frameview.h"\n' >"$tree/host/kestil/pictures/picture.h"
  printf '#pragma once\n' >"$tree/host/kestil/common/echo.h"
  printf '#include "host/kestil/clips/clip.h"\n#include "adapters/frei0r/filter.h"\n' >"$tree/tests/support/frame.h"
}

make_tree
out=$("$check" "$tree" 2>&1) || fail "the tree as it should be fails the check: $out"

# file, planted include, what the message must say ("" where the include is allowed)
cases=(
  "engine/effects.h|schedule/pool.h|engine/ may include only from engine/"
  "engine/lens.cpp|abi/records.h|engine/ may include only from engine/"
  "engine/lens.cpp|tests/support/frame.h|engine/ may include only from engine/"
  "schedule/fastpath.cpp|plugin/dialog.h|schedule/ may include only from schedule/, engine/"
  "schedule/fastpath.cpp|host/kestil/clips/clip.h|schedule/ may include only from schedule/, engine/"
  "abi/hostinfo.h|engine/frameview.h|abi/ may include only from abi/"
  "plugin/dialog.cpp|host/kestil/clips/clip.h|plugin/ never includes from host/, adapters/"
  "plugin/winsys/commctrl.h|adapters/frei0r/filter.h|plugin/ never includes from host/, adapters/"
  "plugins/lens/lens.cpp|host/kestil/clips/clip.h|plugins/ never includes from host/, adapters/"
  "resources/resformat.cpp|adapters/frei0r/filter.h|resources/ never includes from host/, adapters/"
  "host/kestil/cli/main.cpp|frameview.h|a bare include"
  "tests/support/frame.h|effects.h|a bare include"
  "plugin/dialog.cpp|winsys/windows.h|\"winsys/\" is no folder of the tree"
  "plugins/lens/lens.cpp|schedule/pool.h|"
  "host/kestil/cli/main.cpp|adapters/frei0r/filter.h|"
  "tests/support/frame.h|windows.h|"
  "host/kestil/common/echo.h|host/kestil/pictures/picture.h|host/kestil/common/ never includes from host/kestil/pictures/, host/kestil/plugins/, host/kestil/clips/, host/kestil/cli/"
  "host/kestil/pictures/picture.h|host/kestil/plugins/plugin.h|host/kestil/pictures/ never includes from host/kestil/plugins/, host/kestil/clips/, host/kestil/cli/"
  "host/kestil/plugins/plugin.h|host/kestil/clips/clip.h|host/kestil/plugins/ never includes from host/kestil/clips/, host/kestil/cli/"
  "host/kestil/clips/clip.h|host/kestil/cli/commands.h|host/kestil/clips/ never includes from host/kestil/cli/"
  "plugins/lens/lens.cpp|host/kestil/plugins/plugin.h|plugins/ never includes from host/, adapters/"
  "host/kestil/clips/clip.h|host/kestil/pictures/picture.h|"
  "host/kestil/plugins/plugin.h|host/kestil/clipsfree/frame.h|"
  "host/kestil/cli/main.cpp|host/kestil/common/echo.h|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expect <<<"$c"
  make_tree
  mkdir -p "$(dirname "$tree/$file")"
  printf '// planted\n#include "%s"\n' "$include" >>"$tree/$file"
  line=$(grep -n '^#include "'"$include"'"$' "$tree/$file" | tail -1 | cut -d: -f1)
  out=$("$check" "$tree" 2>&1)
  status=$?
  if [ -z "$expect" ]; then
    [ $status -eq 0 ] || fail "$file including \"$include\" is refused: $out"
  elif [ $status -ne 1 ]; then
    fail "$file including \"$include\" passes (exit $status): $out"
  elif ! grep -qF "$file:$line: #include \"$include\": $expect" <<<"$out"; then
    fail "$file including \"$include\" is refused, but not as \"$file:$line: ... $expect\": $out"
  elif [ "$(grep -c ': #include ' <<<"$out")" -ne 1 ]; then
    fail "$file including \"$include\": more than the planted include is reported: $out"
  fi
done

# Nothing to check is an error, not a pass.
mkdir -p "$tmp/empty/docs"
"$check" "$tmp/empty" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a tree without sources passes the check"
[ $failed -eq 0 ] && echo "${#cases[@]} planted includes judged as they should be"
exit $failed
