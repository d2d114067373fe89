# shellcheck shell=bash
# What the window tests share: the skip for a missing tool, a private HOME,
# the environment WebKit needs in a container under Xvfb, and the wait for an
# event. Sourced by each test, and again inside its `xvfb-run bash -c` (for
# wait_for) through WINDOW_COMMON, which sourcing it sets.

WINDOW_COMMON="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/common.sh"
export WINDOW_COMMON

# skip_without TEST TOOL...: exits 77 (ctest's skip) at the first tool not
# installed.
skip_without() {
  local test=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is not installed: skipped"
      # scripts/test lists the skips in its summary.
      [[ -n "${LH_TEST_NOTES:-}" ]] && echo "skipped $test: $tool is not installed" >>"$LH_TEST_NOTES"
      exit 77
    fi
  done
}

# private_home DIR: HOME, the XDG folders, the runtime folder, TMPDIR and the
# window's check hook (LUMENHOLD_WINDOW_PROBE=DIR/probe) under DIR; no serve
# host, no Wayland, no session bus.
private_home() {
  local dir=$1
  export HOME="$dir/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$dir/probe"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset LUMENHOLD_SERVE WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export LUMENHOLD_WINDOW_PROBE="$dir/probe"
}

# Root in a container has no user namespaces for WebKit's sandbox, and Xvfb
# has no GPU.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1

# wait_for SECONDS COMMAND...: until the command succeeds; fails after
# SECONDS.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then return 1; fi
    sleep 0.05
  done
}

# sigterm_ends PID: SIGTERM to the program started from this shell; its exit
# code (0 for an orderly end).
sigterm_ends() {
  kill -TERM "$1"
  wait "$1"
}
