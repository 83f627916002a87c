#!/usr/bin/env bash
# Runs one Windows program under Wine for the tests.
# - One Wine prefix per build folder (VESK_WINEPREFIX, else ./wineprefix under the current
#   folder, which is the build folder when CTest runs us), made once under a lock.
# - Wine's background services outlive the program and keep inherited pipes open, so the
#   program's output goes through files and the run has a hard time limit.
# Environment: VESK_WINE_TIMEOUT (seconds, default 300).
set -u

export WINEPREFIX="${VESK_WINEPREFIX:-$PWD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

wine_bin=wine
[ -x /usr/lib/wine/wine64 ] && wine_bin=/usr/lib/wine/wine64

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine_bin" wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
) 9>"$WINEPREFIX.lock"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A test program that dies of a stack overflow under Wine can end with exit code 0. GoogleTest
# creates this file at its start and removes it only when it ends normally.
export TEST_PREMATURE_EXIT_FILE="Z:${scratch//\//\\}\\premature-exit"
timeout -k 5 "${VESK_WINE_TIMEOUT:-300}" "$wine_bin" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
status=$?
cat "$scratch/out"
cat "$scratch/err" >&2
if [ -e "$scratch/premature-exit" ]; then
  echo "wine-run.sh: the test program ended before it finished (exit code $status)" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit $status
