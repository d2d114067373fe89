#!/usr/bin/env bash
# build/lumenhold beside an XEmbed tray (trayer: no indicator host, so the
# fallback icon) under Xvfb, on a private session bus whose keyring never
# answers (as one showing its prompt): the first click on the icon once it
# is drawn opens the menu, left and then right, also while the keyring keeps
# the master key waiting, and a Claude Code profile taken from the menu is
# switched to (~/.claude/settings.json gets its address, the menu marks it).
#   window_tray_test.sh PROGRAM SILENT_KEYRING
set -u
program=$1
keyring=$2

. "$(dirname "$0")/common.sh"
skip_without window_tray xvfb-run xdotool xwininfo xprop trayer dbus-daemon

root=$(mktemp -d)
cleanup() {
  for name in first tray keyring bus; do
    if [ -s "$root/$name.pid" ]; then kill -KILL "$(cat "$root/$name.pid")" 2>/dev/null; fi
  done
  rm -rf "$root"
}
trap cleanup EXIT

private_home "$root"
data="$XDG_CONFIG_HOME/com.lumenhold.desktop"
mkdir -p "$data"
# Two Claude Code profiles, the first in use.
cat >"$data/profiles.json" <<'JSON'
{"profiles": [
  {"id": "c1", "name": "First relay", "apiKey": "sk-tray-first-000000", "baseUrl": "http://127.0.0.1:9/first",
   "modelId": "m-first", "isActive": true, "createdAt": "1767225600000"},
  {"id": "c2", "name": "Second relay", "apiKey": "sk-tray-second-00000", "baseUrl": "http://127.0.0.1:9/second",
   "modelId": "m-second", "isActive": false, "createdAt": "1767225600000"}
]}
JSON
# A session bus that starts no service (the desktop's keyring, accessibility,
# dconf): only the silent keyring answers for the keyring's name.
cat >"$root/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$root/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
export PROGRAM="$program" KEYRING="$keyring" ROOT="$root"

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u
  . "$WINDOW_COMMON"
  log="$XDG_CONFIG_HOME/com.lumenhold.desktop/logs/lumenhold.log"
  menu_file="$ROOT/probe/tray-menu.txt"
  fail() {
    echo "FAIL: $*"
    tail -n 30 "$ROOT/first.out" 2>/dev/null
    [ -e "$menu_file" ] && { echo "tray menu:"; cat "$menu_file"; }
    exit 1
  }

  dbus-daemon --config-file="$ROOT/bus.conf" --nofork --nopidfile --print-address=1 \
    >"$ROOT/bus.address" 2>"$ROOT/bus.err" &
  echo "$!" >"$ROOT/bus.pid"
  wait_for 30 test -s "$ROOT/bus.address" || fail "no session bus: $(cat "$ROOT/bus.err")"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$ROOT/bus.address")
  "$KEYRING" >"$ROOT/keyring.out" 2>&1 &
  echo "$!" >"$ROOT/keyring.pid"
  wait_for 30 grep -qx ready "$ROOT/keyring.out" || fail "the silent keyring did not start: $(cat "$ROOT/keyring.out")"

  trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 >"$ROOT/tray.out" 2>&1 &
  echo "$!" >"$ROOT/tray.pid"
  panel() { xdotool search --onlyvisible --classname "^panel\$" 2>/dev/null | head -n 1; }
  tray_up() { [ -n "$(panel)" ]; }
  wait_for 30 tray_up || fail "trayer did not start: $(cat "$ROOT/tray.out")"

  "$PROGRAM" >"$ROOT/first.out" 2>&1 &
  first=$!
  echo "$first" >"$ROOT/first.pid"

  # The icon is drawn once the tray has embedded it, shown, at its size.
  icon=
  icon_drawn() {
    local id
    id=$(xwininfo -tree -id "$(panel)" 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"Lumenhold\": .*/\1/p" | head -n 1)
    [ -n "$id" ] || return 1
    xwininfo -id "$id" | grep -q "Map State: IsViewable" || return 1
    [ "$(xwininfo -id "$id" | sed -n "s/ *Width: *//p")" -gt 1 ] || return 1
    icon=$id
  }
  wait_for 90 icon_drawn || fail "the tray did not show the icon"
  click_icon() {
    local x y w h
    x=$(xwininfo -id "$icon" | sed -n "s/ *Absolute upper-left X: *//p")
    y=$(xwininfo -id "$icon" | sed -n "s/ *Absolute upper-left Y: *//p")
    w=$(xwininfo -id "$icon" | sed -n "s/ *Width: *//p")
    h=$(xwininfo -id "$icon" | sed -n "s/ *Height: *//p")
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "$1"
  }
  # The program'"'"'s popup menus on the screen (the menu, an open submenu).
  menus() {
    local n=0 id
    for id in $(xdotool search --onlyvisible --classname "^lumenhold-window\$" 2>/dev/null); do
      xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && n=$((n + 1))
    done
    echo "$n"
  }
  menu_open() { [ "$(menus)" -ge 1 ]; }
  submenu_open() { [ "$(menus)" -ge 2 ]; }
  menu_closed() { [ "$(menus)" -eq 0 ]; }

  # The first click, then a right click: each opens the menu by itself.
  for button in 1 3; do
    click_icon "$button"
    wait_for 60 menu_open || fail "click $button on the icon opened no menu"
    xdotool key Escape
    wait_for 30 menu_closed || fail "Escape did not close the menu"
  done
  # The keyring was still silent: the vault had not given up on it yet.
  keyring_waiting=yes
  grep -q "系统凭据库尚未响应" "$log" 2>/dev/null && keyring_waiting=no
  echo "tray: the first left and right clicks opened the menu (keyring still waited on: $keyring_waiting)"

  # The stores read (once the keyring wait is over), the menu lists the profiles.
  listed() { grep -qxF "  [ ] Second relay" "$menu_file" 2>/dev/null; }
  wait_for 90 listed || fail "the tray menu did not list the profiles"
  [ "$(head -n 3 "$menu_file")" = "$(printf "Claude · First relay\n  [x] First relay\n  [ ] Second relay")" ] ||
    fail "the menu does not begin with Claude Code'"'"'s profiles"

  # Claude Code'"'"'s submenu (the first item), its second profile.
  click_icon 1
  wait_for 60 menu_open || fail "the menu did not open for the switch"
  # Away from the menu, so no item is under the pointer.
  xdotool mousemove 0 0
  xdotool key Down Right
  wait_for 30 submenu_open || fail "Claude Code'"'"'s submenu did not open"
  xdotool key Down Return
  switched() { grep -qF "[tray] 已通过托盘切换 claude 配置 c2" "$log"; }
  wait_for 60 switched || fail "no switch from the tray: $(grep -F "[tray]" "$log")"
  settings="$HOME/.claude/settings.json"
  grep -qF "http://127.0.0.1:9/second" "$settings" 2>/dev/null ||
    fail "the switch did not write the address into $settings: $(cat "$settings" 2>/dev/null)"
  marked() { grep -qxF "  [x] Second relay" "$menu_file"; }
  wait_for 30 marked || fail "the menu does not mark the profile switched to"
  wait_for 30 menu_closed || fail "the menu stayed open after the switch"
  echo "tray: switched Claude Code to Second relay from the menu"

  sigterm_ends "$first" || fail "SIGTERM exit code $?"
  exit 0
'
rc=$?
if [ "$rc" -eq 0 ]; then echo "window tray: 1 passed, 0 failed"; fi
exit "$rc"
