#!/usr/bin/env bash
# build/lumenhold in a window under Xvfb, with a private HOME: the page loads,
# a placeholder in the settings' language (Chinese) covers the view until the
# page has drawn, one command goes through the web view's bridge, the window
# is pictured, the link of the first launch reaches the page once it listens,
# a second launch hands its lumenhold:// link to the first and exits 0, and
# SIGTERM ends the first with 0.
#   window_program_test.sh PROGRAM [PICTURE_COPY]
set -u
program=$1
picture_copy=${2:-}

. "$(dirname "$0")/common.sh"
skip_without window_program xvfb-run

root=$(mktemp -d)
first=""
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT

private_home "$root"
export PROGRAM="$program" ROOT="$root"

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u
  . "$WINDOW_COMMON"
  log="$XDG_CONFIG_HOME/com.lumenhold.desktop/logs/lumenhold.log"
  # A first launch with a link: it waits for the page to listen for it.
  startlink="lumenhold://v1/import?resource=provider&app=claude&name=S&endpoint=https://s.example&apiKey=sk-start-key&model=m&homepage=https://s.example&enabled=true"
  "$PROGRAM" "$startlink" >"$ROOT/first.out" 2>&1 &
  first=$!
  echo "$first" >"$ROOT/first.pid"
  fail() { echo "FAIL: $*"; tail -n 30 "$ROOT/first.out"; kill -KILL "$first" 2>/dev/null; exit 1; }

  wait_for 90 test -e "$ROOT/probe/done" || fail "the page did not finish loading"
  [ "$(cat "$ROOT/probe/splash.txt")" = "$(printf "Lumenhold\n正在加载…")" ] ||
    fail "the placeholder said: $(cat "$ROOT/probe/splash.txt" 2>/dev/null)"
  wait_for 30 test -e "$ROOT/probe/splash-removed" || fail "the placeholder stayed over the drawn page"
  [ -s "$ROOT/probe/invoke.json" ] || fail "no command answer: $(cat "$ROOT/probe/invoke-error.txt" 2>/dev/null)"
  grep -q "\"configDir\"" "$ROOT/probe/invoke.json" || fail "unexpected answer: $(cat "$ROOT/probe/invoke.json")"
  head -c 8 "$ROOT/probe/window.png" | od -An -tx1 | grep -q "89 50 4e 47" || fail "no picture of the window"
  # The mark the page sets once its sidebar and start page are on screen.
  grep -q "\"name\":\"content-drawn\"" "$ROOT/probe/content-drawn" ||
    fail "no content mark: $(head -c 300 "$ROOT/probe/content-drawn" "$ROOT/probe/content-error.txt" 2>/dev/null)"
  echo "bridge answer: $(head -c 200 "$ROOT/probe/invoke.json")"
  started="[deep-link] 解析成功：lumenhold://v1/import（kind=profile，app=claude）"
  wait_for 20 grep -qF "$started" "$log" || fail "the start-up link did not reach the page"
  [ "$(grep -cF "$started" "$log")" -eq 1 ] || fail "the start-up link went out more than once"

  link="lumenhold://v1/import?resource=provider&app=codex&name=W&endpoint=https://a.example&apiKey=sk-window-key&model=m&homepage=https://h.example&enabled=true"
  "$PROGRAM" "$link" >"$ROOT/second.out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "second launch exited $rc: $(cat "$ROOT/second.out")"
  wait_for 20 grep -qF "[deep-link] 解析成功：lumenhold://v1/import（kind=profile，app=codex）" "$log" || fail "the first instance did not get the link"
  ! grep -q "sk-window-key\|sk-start-key" "$log" || fail "the key of a link reached the log"
  grep -q "检测到重复启动，聚焦已有窗口" "$log" || fail "no hand-over line"

  sigterm_ends "$first" || fail "SIGTERM exit code $?"
  exit 0
'
rc=$?
if [ -n "$picture_copy" ] && [ -e "$root/probe/window.png" ]; then cp "$root/probe/window.png" "$picture_copy"; fi
if [ "$rc" -eq 0 ]; then echo "window program: 1 passed, 0 failed"; fi
exit "$rc"
