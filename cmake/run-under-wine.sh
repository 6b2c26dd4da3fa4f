#!/bin/sh
# run-under-wine.sh WINE64 PREFIX PROGRAM [ARGUMENTS...]
# Runs a Windows test program with wine64 in the Wine prefix PREFIX, which is
# created on first use (under a lock: ctest starts tests in parallel). Wine's
# own messages stay quiet, and it does not offer to install Mono or Gecko.
# HOME is a folder beside the prefix: Wine links the user's shell folders
# (Documents among them) into HOME, and the tests make folders in Documents,
# which must stay inside the build tree.
set -eu
wine=$1
prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="$prefix.home"
if [ ! -f "$prefix/.pex-ready" ]; then
  mkdir -p "$HOME"
  flock "$prefix.lock" sh -c '
    [ -f "$2/.pex-ready" ] && exit 0
    "$1" wineboot --init >/dev/null 2>&1
    "$(dirname "$1")/wineserver64" -w
    touch "$2/.pex-ready"' sh "$wine" "$prefix"
fi
exec "$wine" "$@"
