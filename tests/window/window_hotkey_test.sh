#!/usr/bin/env bash
# build/lumenhold in a window under Xvfb with the global hotkey Ctrl+Shift+K
# and the English page: the placeholder says "Loading…" until the page has
# drawn, and every press of the hotkey (sent by xdotool, whose key releases
# come with the modifiers already up) toggles the window, not only the first.
# With a window manager named (openbox), the window runs under it, framed
# and reparented as on every desktop.
#   window_hotkey_test.sh PROGRAM [openbox]
set -u
program=$1
wm=${2:-}

. "$(dirname "$0")/common.sh"
if [ -n "$wm" ]; then
  skip_without window_hotkey xvfb-run xdotool "$wm" xprop
else
  skip_without window_hotkey xvfb-run xdotool
fi

root=$(mktemp -d)
cleanup() {
  if [ -s "$root/first.pid" ]; then kill -KILL "$(cat "$root/first.pid")" 2>/dev/null; fi
  if [ -s "$root/wm.pid" ]; then kill -KILL "$(cat "$root/wm.pid")" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT

private_home "$root"
mkdir -p "$XDG_CONFIG_HOME/com.lumenhold.desktop"
printf '{"language":"en","globalShortcut":"Ctrl+Shift+K"}\n' \
  >"$XDG_CONFIG_HOME/com.lumenhold.desktop/settings.json"
export PROGRAM="$program" ROOT="$root" WM="$wm"

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u
  . "$WINDOW_COMMON"
  log="$XDG_CONFIG_HOME/com.lumenhold.desktop/logs/lumenhold.log"
  if [ -n "$WM" ]; then
    "$WM" >"$ROOT/wm.out" 2>&1 &
    echo "$!" >"$ROOT/wm.pid"
    # The manager has taken over once it names its check window on the root.
    wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    wait_for 30 wm_up || { echo "FAIL: $WM did not start"; cat "$ROOT/wm.out"; exit 1; }
  fi
  "$PROGRAM" >"$ROOT/first.out" 2>&1 &
  first=$!
  echo "$first" >"$ROOT/first.pid"
  fail() { echo "FAIL: $*"; tail -n 30 "$ROOT/first.out"; kill -KILL "$first" 2>/dev/null; exit 1; }

  wait_for 60 test -s "$ROOT/probe/splash.txt" || fail "no placeholder"
  [ "$(cat "$ROOT/probe/splash.txt")" = "$(printf "Lumenhold\nLoading…")" ] ||
    fail "the placeholder says: $(cat "$ROOT/probe/splash.txt")"
  wait_for 90 test -e "$ROOT/probe/done" || fail "the page did not finish loading"
  wait_for 30 test -e "$ROOT/probe/splash-removed" || fail "the placeholder stayed over the drawn page"
  wait_for 10 grep -qF "[hotkey] 已注册全局快捷键: Ctrl+Shift+K" "$log" || fail "the hotkey was not registered"

  # The window of the page is the one shown: the tray keeps an unmapped one of
  # the same name.
  window=$(xdotool search --onlyvisible --name "^Lumenhold\$" | head -n 1)
  [ -n "$window" ] || fail "the window is not shown at start"
  shown() { xdotool search --onlyvisible --name "^Lumenhold\$" | grep -qx "$window"; }
  hidden() { ! shown; }
  focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
  press() { xdotool key --clearmodifiers ctrl+shift+k; }

  # A press on a window without the focus brings it forward; on the focused
  # one (GTK may count the pointer over it as the focus) it hides it.
  hidden_or_focused() { hidden || focused; }
  press
  presses=1
  wait_for 10 hidden_or_focused || fail "the first press did nothing"
  if shown; then
    press
    presses=2
    wait_for 10 hidden || fail "the second press did not hide the focused window"
  fi
  for round in 1 2; do
    press
    wait_for 10 shown || fail "press $((presses + 1)) did not show the window again"
    wait_for 10 focused || fail "the window came back without the focus"
    press
    wait_for 10 hidden || fail "press $((presses + 2)) did not hide it"
    presses=$((presses + 2))
  done
  echo "hotkey: each of $presses presses toggled the window${WM:+ under $WM}"

  sigterm_ends "$first" || fail "SIGTERM exit code $?"
  exit 0
'
rc=$?
if [ "$rc" -eq 0 ]; then echo "window hotkey: 1 passed, 0 failed"; fi
exit "$rc"
