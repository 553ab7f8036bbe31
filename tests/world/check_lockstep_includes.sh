#!/usr/bin/env bash
# Every source of the world, the units and the map actions includes lockstep.h as its last
# include, so that no wall clock or foreign generator reaches the lock step.
set -euo pipefail
top="$1"
status=0
for source in "$top"/src/world/*.cpp "$top"/src/units/*.cpp "$top"/src/mapactions/*.cpp; do
  [ -e "$source" ] || continue
  last="$(grep -E '^[[:space:]]*#[[:space:]]*include' "$source" | tail -n 1 | tr -d '[:space:]')"
  if [ "$last" != '#include"lockstep.h"' ]; then
    echo "${source#$top/}: the last include must be \"lockstep.h\" (found: ${last:-none})"
    status=1
  fi
done
exit $status
