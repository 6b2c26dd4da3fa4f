#!/bin/sh
# run-under-wine.sh WINE64 PREFIX PROGRAM [ARGUMENTS...]
# Runs a Windows test program with wine64 in the Wine prefix PREFIX, which is
# created on first use (under a lock: ctest starts tests in parallel). Wine's
# own messages stay quiet, and it does not offer to install Mono or Gecko.
set -eu
wine=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.pex-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '
    [ -f "$2/.pex-ready" ] && exit 0
    "$1" wineboot --init >/dev/null 2>&1
    "$(dirname "$1")/wineserver64" -w
    touch "$2/.pex-ready"' sh "$wine" "$prefix"
fi
exec "$wine" "$@"
