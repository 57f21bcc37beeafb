#!/usr/bin/env bash
# Runs the cross-built Windows host under Wine and checks what the test
# engine wrote: window placement at two DPIs, hidden until the first frame,
# the view covering the client area, the DPI change, font reloading, focus on
# activation, plug-in order, the arguments, and the exit codes when the
# window, the engine or its view cannot be made.
set -uo pipefail
build=$1

export WINEPREFIX=$(mktemp -d) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
xvfb_pid=
trap 'wineserver -k >/dev/null 2>&1; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$WINEPREFIX" "$work"' EXIT

# A display of its own, large enough for the window at 144 DPI (Wine keeps
# windows within the screen), so the checks do not depend on the caller's.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAILED: Xvfb gave no display"; exit 1; }
  export DISPLAY=":$(tr -d '\n' < "$work/display")"
fi
[ -n "${DISPLAY:-}" ] || { echo "needs Xvfb or an X display"; exit 1; }
cp "$build"/*.exe "$build"/*.dll "$work"/
cd "$work"
timeout 300 wineboot -i >/dev/null 2>&1

failed=0
expect() {  # expect LOG PATTERN DESCRIPTION
  if tr -d '\r' < "$1" | grep -qxE "$2"; then echo "ok: $3"; else echo "FAILED: $3"; echo "--- $1:"; cat "$1"; failed=1; fi
}
order() {  # the six registrations, in order
  tr -d '\r' < "$1" | grep '^registrar ' | cut -d' ' -f2 | paste -sd' '
}

echo "== host unit checks"
timeout 120 wine host_unit_tests.exe || failed=1

run() {  # run LOG ENV... -- ARGS...
  local log=$1; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  : > "$log"
  env KV_TEST_LOG="$(winepath -w "$log" 2>/dev/null)" "${envs[@]}" timeout 120 wine korvelan.exe "$@"
}

echo "== a session at 96 DPI"
run "$work/s96.log" KV_TEST_DPI=96 -- alpha "" "Jos$(printf '\xc3\xa9')"
code=$?
[ $code -eq 0 ] && echo "ok: exit code 0 when the window closes" || { echo "FAILED: exit code $code"; failed=1; }
log=$work/s96.log
expect "$log" 'window 10 10 1280 720' "opens at (10, 10) with 1280 x 720"
expect "$log" 'frame visible 0' "hidden until the first frame"
expect "$log" 'after_frame visible 1' "shown after the first frame"
expect "$log" 'child_covers_client 1' "the view covers the client area after a resize"
expect "$log" 'after_dpi_change 100 120 1000 700' "WM_DPICHANGED applies the suggested rectangle"
expect "$log" 'controller_destroyed' "closing destroys the view and the engine"
# The line after the font change is the engine's reload.
if tr -d '\r' < "$log" | grep -A1 -x 'font_change_sent' | tail -n1 | grep -qx 'reload_fonts'; then
  echo "ok: WM_FONTCHANGE reloads the system fonts"
else
  echo "FAILED: WM_FONTCHANGE reloads the system fonts"; cat "$log"; failed=1
fi
expect "$log" 'focus_cleared 1' "the view's focus can be taken away"
expect "$log" 'focus_after_activate 1' "WM_ACTIVATE gives the view the keyboard focus"
expect "$log" 'engine_create arguments 3' "three arguments after the program name"
expect "$log" 'argument 0 616c706861' "a plain argument"
expect "$log" 'argument 1 -' "an empty argument stays an empty text"
expect "$log" 'argument 2 4a6f73c3a9' "a non-ASCII argument arrives as UTF-8"
got=$(order "$log")
want="KorvelanFileDialogs KorvelanCloudCore KorvelanSecureStorage KorvelanLocation KorvelanLocalAuth KorvelanUrlOpener"
[ "$got" = "$want" ] && echo "ok: plug-ins registered in order" || { echo "FAILED: plug-in order: $got"; failed=1; }
expect "$log" 'plugin FileDialogs' "the file dialogs plug-in registered itself"
expect "$log" 'plugin UrlOpener' "the URL opener plug-in registered itself"

echo "== a session at 144 DPI"
run "$work/s144.log" KV_TEST_DPI=144 --
expect "$work/s144.log" 'window 15 15 1920 1080' "opens at (15, 15) with 1920 x 1080"

# A run in which something cannot be made ends with 1, its window never shown.
for failure in ENGINE VIEW; do
  echo "== no ${failure,,}"
  what="without its ${failure,,}"
  log=$work/fail_${failure,,}.log
  run "$log" KV_TEST_FAIL_$failure=1 --
  code=$?
  [ $code -eq 1 ] && echo "ok: exit code 1 $what" || { echo "FAILED: exit code $code $what"; failed=1; }
  expect "$log" 'destroyed_with_visible_windows 0' "never shown $what"
done

echo "== no window"
log=$work/fail_window.log
run "$log" KV_TEST_FAIL_WINDOW=1 --
code=$?
[ $code -eq 1 ] && echo "ok: exit code 1 without a window" || { echo "FAILED: exit code $code without a window"; failed=1; }
expect "$log" 'window_refused' "the window's creation was refused"
if grep -q '^engine_create' "$log"; then echo "FAILED: an engine without a window"; failed=1; else echo "ok: no engine without a window"; fi

exit $failed
