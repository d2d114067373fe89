#!/usr/bin/env bash
# build/lumenhold in a window under Xvfb with a window manager (openbox), in a
# private HOME: the window, decorations included, lies inside the work area
# the window manager gives (the whole screen, then a screen with panels'
# margins that leave less room than the window asks for) and is centred
# there; the start prints no GTK critical, also beside a system tray that
# embeds the tray icon (trayer: no indicator host, so AppIndicator's
# fallback icon).
#   window_fit_test.sh PROGRAM
set -u
program=$1

. "$(dirname "$0")/common.sh"
skip_without window_fit xvfb-run openbox trayer xdotool xprop xwininfo

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export PROGRAM="$program" ROOT="$root"

# One start on a 1600x1000 screen whose window manager keeps the margins
# TOP and BOTTOM (pixels) free, with a system tray along the top with TRAY=1.
one_case() {
  local name=$1 top=$2 bottom=$3 tray=${4:-0}
  local dir="$root/$name"
  private_home "$dir"
  cat >"$dir/rc.xml" <<RC
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>$top</top><bottom>$bottom</bottom><left>0</left><right>0</right></margins>
</openbox_config>
RC
  DIR="$dir" TRAY="$tray" xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    set -u
    . "$WINDOW_COMMON"
    openbox --config-file "$DIR/rc.xml" >"$DIR/wm.out" 2>&1 &
    wm=$!
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    wait_for 30 wm_ready || { echo "FAIL: openbox did not start"; exit 1; }
    tray=
    if [ "$TRAY" = 1 ]; then
      trayer --edge top --align right --widthtype request --height 24 >"$DIR/tray.out" 2>&1 &
      tray=$!
      tray_ready() { xdotool search --classname "^trayer\$" >/dev/null 2>&1; }
      wait_for 30 tray_ready || { echo "FAIL: trayer did not start"; exit 1; }
    fi
    "$PROGRAM" >"$DIR/out" 2>&1 &
    first=$!
    fail() { echo "FAIL: $*"; tail -n 20 "$DIR/out"; kill -KILL "$first" "$wm" 2>/dev/null; exit 1; }
    wait_for 120 test -e "$DIR/probe/done" || fail "the page did not finish loading"

    # The work area, then the window by its frame: its client geometry and
    # the frame extents the window manager puts on it.
    read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed "s/.*= //; s/,//g" | cut -d" " -f1-4)
    wid=$(xdotool search --onlyvisible --name "^Lumenhold\$" | head -n 1)
    [ -n "$wid" ] || fail "no window named Lumenhold"
    frame() {
      local l r t b x y w h
      read -r l r t b < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed "s/.*= //; s/,//g")
      x=$(xwininfo -id "$wid" | sed -n "s/ *Absolute upper-left X: *//p")
      y=$(xwininfo -id "$wid" | sed -n "s/ *Absolute upper-left Y: *//p")
      w=$(xwininfo -id "$wid" | sed -n "s/ *Width: *//p")
      h=$(xwininfo -id "$wid" | sed -n "s/ *Height: *//p")
      echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
    }
    # Inside the work area less 16 pixels, centred (a pixel of rounding).
    fits() {
      read -r fx fy fw fh < <(frame)
      [ "$fw" -le $((aw - 16)) ] && [ "$fh" -le $((ah - 16)) ] &&
        [ "$fx" -ge "$ax" ] && [ "$fy" -ge "$ay" ] &&
        [ $((fx + fw)) -le $((ax + aw)) ] && [ $((fy + fh)) -le $((ay + ah)) ] &&
        [ $(( (fx - ax) - (ax + aw - fx - fw) )) -le 1 ] && [ $(( (ax + aw - fx - fw) - (fx - ax) )) -le 1 ] &&
        [ $(( (fy - ay) - (ay + ah - fy - fh) )) -le 1 ] && [ $(( (ay + ah - fy - fh) - (fy - ay) )) -le 1 ]
    }
    wait_for 30 fits || fail "the window ($(frame)) does not fit the work area $ax $ay $aw $ah"
    echo "work area $ax $ay $aw $ah: window frame $(frame)"
    ! grep -q "CRITICAL" "$DIR/out" || fail "GTK criticals at start: $(grep CRITICAL "$DIR/out")"
    kill -TERM "$first"
    wait "$first"
    rc=$?
    kill "$wm" $tray 2>/dev/null
    [ "$rc" -eq 0 ] || fail "SIGTERM exit code $rc"
  ' || return 1
}

one_case whole-screen 0 0 || exit 1
one_case panels 48 40 || exit 1
one_case tray 0 0 1 || exit 1
echo "window fit: 3 passed, 0 failed"
