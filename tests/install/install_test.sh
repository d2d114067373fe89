#!/usr/bin/env bash
# The install as a user gets it: `cmake --install` of BUILD into a scratch
# DESTDIR with the /usr prefix, its file list, the desktop entry and metadata
# validated, no path of the build tree in the installed programs, the
# installed `lumenhold` started headless from there (address line, a command
# answered, the page served, the menu entry it registers the same as the
# installed one), its options (--help, -h, --version, an unknown one) and the
# manual page saying the same options and variables, the update button of a
# package install (the package manager stood in for) saving the download
# page's .deb with a build that cannot install signed updates, then the .deb
# built by CPack from the same build and listed (never installed).
#   install_test.sh BUILD [--no-deb]
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
with_deb=1
[[ "${2:-}" == --no-deb ]] && with_deb=0

root=$(mktemp -d)
pid=""
page_pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n "$page_pid" ]]; then kill "$page_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

dest="$root/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip >"$root/install.log" ||
  { cat "$root/install.log"; fail "cmake --install"; }

# The file list, exactly.
expected="usr/bin/lumenhold
usr/bin/lumenhold-window
usr/share/applications/lumenhold.desktop
usr/share/doc/lumenhold/changelog.gz
usr/share/doc/lumenhold/copyright"
for size in 128 16 24 256 32 48 64; do
  expected+=$'\n'"usr/share/icons/hicolor/${size}x${size}/apps/lumenhold.png"
done
expected+=$'\n'"usr/share/man/man1/lumenhold-window.1.gz
usr/share/man/man1/lumenhold.1.gz
usr/share/metainfo/com.lumenhold.desktop.metainfo.xml"
if [[ -d "$source_dir/packaging/claude-desktop-zh-simple" ]]; then
  expected+=$'\n'$(cd "$source_dir/packaging" && find claude-desktop-zh-simple -type f | sed 's|^|usr/share/lumenhold/|')
fi
actual=$(cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ "$actual" == "$(LC_ALL=C sort <<<"$expected")" ]] ||
  fail "installed files differ:"$'\n'"$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual"))"
for p in lumenhold lumenhold-window; do
  [[ -x "$dest/usr/bin/$p" ]] || fail "$p is not executable"
  ! grep -qF "$source_dir" "$dest/usr/bin/$p" || fail "$p holds a path of the build tree"
done
entry="$dest/usr/share/applications/lumenhold.desktop"
grep -qx "Exec=/usr/bin/lumenhold %u" "$entry" || fail "the entry does not start /usr/bin/lumenhold: $(grep Exec "$entry")"
grep -qx "TryExec=/usr/bin/lumenhold" "$entry" || fail "the entry's TryExec: $(grep TryExec "$entry")"
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$dest/usr/share/metainfo/com.lumenhold.desktop.metainfo.xml" >"$root/appstream.log" ||
  { cat "$root/appstream.log"; fail "appstreamcli validate"; }
for size in 16 256; do
  head -c 24 "$dest/usr/share/icons/hicolor/${size}x${size}/apps/lumenhold.png" | od -An -tx1 | tr -d ' \n' |
    grep -q "^89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size")" ||
    fail "the ${size}x${size} icon is not a PNG of that size"
done
echo "installed: $(wc -l <<<"$actual") files"

# The installed program, headless, in a private HOME.
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS LUMENHOLD_RESOURCE_DIR
unset LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY
export LUMENHOLD_SERVE=127.0.0.1:0

# A download page listing a newer package, and a package manager that owns
# the installed programs while "$root/owned" exists.
arch=$(dpkg --print-architecture)
newer="lumenhold_9.9.9_${arch}.deb"
mkdir -p "$root/page" "$root/fake-bin"
printf '<a href="%s">%s</a>\n' "$newer" "$newer" >"$root/page/index.html"
head -c 300000 /dev/urandom >"$root/page/$newer"
cat >"$root/fake-bin/dpkg-query" <<FAKE
#!/bin/sh
[ -e "$root/owned" ] && [ "\$1" = --search ] && [ "\$2" = "$dest/usr/bin/lumenhold" ] || exit 1
echo "lumenhold: \$2"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$root/fake-bin/xdg-open"
chmod +x "$root/fake-bin/dpkg-query" "$root/fake-bin/xdg-open"
python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.serve_forever()' "$root/page" "$root/page-port" >/dev/null 2>&1 &
page_pid=$!
for _ in $(seq 1 100); do [[ -s "$root/page-port" ]] && break; sleep 0.05; done
[[ -s "$root/page-port" ]] || fail "the download page did not start"
export LUMENHOLD_DOWNLOAD_PAGE_URL="http://127.0.0.1:$(cat "$root/page-port")"
export LUMENHOLD_UPDATE_FEED_URL=http://127.0.0.1:9/latest.json
PATH="$root/fake-bin:$PATH" "$dest/usr/bin/lumenhold" >"$root/out" 2>"$root/err" &
pid=$!
url=""
for _ in $(seq 1 300); do
  url=$(grep -o 'Lumenhold UI: http://127\.0\.0\.1:[0-9]*/#token=[^ ]*' "$root/out" | head -n 1 | cut -d' ' -f3) || true
  [[ -n "$url" ]] && break
  kill -0 "$pid" 2>/dev/null || { cat "$root/err"; fail "the installed program exited"; }
  sleep 0.05
done
[[ -n "$url" ]] || { tail -n 20 "$root/err"; fail "no address line"; }
origin=${url%%/#token=*}
token=${url#*#token=}
page=$(curl -sf "$origin/") || fail "the page is not served"
grep -q "<html" <<<"$page" || fail "the page is not HTML"
invoke() {
  curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data '{}' "$origin/api/invoke/$1"
}
answer=$(invoke get_app_paths) || fail "get_app_paths did not answer"
grep -q '"configDir"' <<<"$answer" || fail "unexpected get_app_paths answer: $answer"
! grep -qF "$build" <<<"$answer" || fail "get_app_paths names the build tree: $answer"
echo "get_app_paths: ${answer:0:160}"

# The entry the installed program registers is the installed menu entry.
user_entry="$XDG_DATA_HOME/applications/lumenhold.desktop"
for _ in $(seq 1 100); do [[ -s "$user_entry" ]] && break; sleep 0.05; done
grep -qx "Exec=\"$dest/usr/bin/lumenhold\" %u" "$user_entry" ||
  fail "the registered entry does not start the installed program: $(grep Exec "$user_entry")"
grep -qx "TryExec=$dest/usr/bin/lumenhold" "$user_entry" || fail "the registered entry's TryExec"
desktop-file-validate "$user_entry" || fail "desktop-file-validate of the registered entry"
diff <(grep -v '^\(Try\)\?Exec=' "$entry") <(grep -v '^\(Try\)\?Exec=' "$user_entry") >/dev/null ||
  fail "the registered entry differs from the installed one:"$'\n'"$(diff "$entry" "$user_entry")"

# The update button. A plain install of this build (the development key) can
# only point to the download page; installed by the package manager it saves
# the newer package and says where.
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"hasUpdate":true' <<<"$check" && grep -q '"installMode":"page"' <<<"$check" &&
  grep -q '"canAutoUpdate":false' <<<"$check" || fail "the check of a plain install: $check"
refused=$(invoke install_app_update) || fail "install_app_update did not answer"
grep -q '"ok":false.*没有内置发布签名公钥' <<<"$refused" || fail "a plain install without the key: $refused"
touch "$root/owned"
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"installMode":"package"' <<<"$check" && grep -q '"canAutoUpdate":true' <<<"$check" ||
  fail "the check of a package install: $check"
saved=$(invoke install_app_update) || fail "install_app_update did not answer"
saved_path="$XDG_CONFIG_HOME/com.lumenhold.desktop/updates/$newer"
grep -q '"ok":true' <<<"$saved" && grep -qF "\"filePath\":\"$saved_path\"" <<<"$saved" &&
  grep -qF "\"fileName\":\"$newer\"" <<<"$saved" || fail "the update of a package install: $saved"
cmp -s "$saved_path" "$root/page/$newer" || fail "the saved package is not the page's"
[[ ! -x "$saved_path" ]] || fail "the saved package is executable"
echo "package update: $newer saved"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[[ "$rc" -eq 0 ]] || fail "SIGTERM exit code $rc"
echo "headless start from the install: ok"

# The options, answered before anything starts, and the manual page saying the same.
version=$(sed -n 's/^project(lumenhold VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for option in --help -h; do
  "$dest/usr/bin/lumenhold" "$option" >"$root/usage" 2>"$root/usage.err" || fail "$option exited $?"
  grep -q "^Usage: lumenhold" "$root/usage" || fail "$option printed: $(head -n 3 "$root/usage")"
  [[ ! -s "$root/usage.err" ]] || fail "$option wrote to standard error: $(cat "$root/usage.err")"
done
[[ "$("$dest/usr/bin/lumenhold" --version)" == "lumenhold $version" ]] ||
  fail "--version: $("$dest/usr/bin/lumenhold" --version)"
rc=0
"$dest/usr/bin/lumenhold" --no-such-option >"$root/bad.out" 2>"$root/bad.err" || rc=$?
[[ "$rc" -eq 2 && ! -s "$root/bad.out" ]] || fail "an unknown option: exit $rc, $(cat "$root/bad.out")"
grep -q "^lumenhold: unknown option --no-such-option" "$root/bad.err" && grep -q "^Usage: lumenhold" "$root/bad.err" ||
  fail "an unknown option's text: $(head -n 3 "$root/bad.err")"
# The variables each names: the all-capital words of its environment part.
names() { tr -d '$' | grep -oE '[A-Za-z0-9_<>]+' | grep -E '^[A-Z][A-Z0-9_]{3,}$' | LC_ALL=C sort -u; }
MANWIDTH=1000 man -l "$dest/usr/share/man/man1/lumenhold.1.gz" 2>"$root/man.err" >"$root/man.txt" ||
  { cat "$root/man.err"; fail "man lumenhold"; }
[[ ! -s "$root/man.err" ]] || fail "the manual page has faults: $(cat "$root/man.err")"
for option in --help -h --version; do
  grep -q -- "$option" "$root/man.txt" || fail "the manual page does not name $option"
done
usage_names=$(sed -n '/^Environment:/,/^$/p' "$root/usage" | sed 1d | names)
man_names=$(sed -n '/^ENVIRONMENT/,/^EXIT STATUS/p' "$root/man.txt" | sed '1d;$d' | names)
[[ -n "$usage_names" && "$usage_names" == "$man_names" ]] ||
  fail "--help and the manual page name other variables:"$'\n'"$(diff <(echo "$usage_names") <(echo "$man_names"))"
echo "options and manual page: $(wc -l <<<"$usage_names") variables"

[[ "$with_deb" == 1 ]] || exit 0
# The package, from the same build (stripped by CPack), listed, not installed.
(cd "$build" && cpack -G DEB -B "$root/package" >"$root/cpack.log" 2>&1) || { cat "$root/cpack.log"; fail "cpack"; }
deb=$(ls "$root"/package/lumenhold_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort >"$root/deb-files"
diff <(echo "$actual") "$root/deb-files" || fail "the package holds other files than the install"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "xdg-utils" <<<"$depends" || fail "Depends lacks xdg-utils: $depends"
grep -q "libwebkit2gtk-4.1-0" <<<"$depends" || fail "Depends lacks the web view's library: $depends"
grep -q "libsecret-1-0" <<<"$depends" ||
  fail "Depends lacks libsecret-1-0, which the program opens at run time: $depends"
# Replies coded gzip or deflate, and br, are decoded.
grep -q "zlib1g" <<<"$depends" || fail "Depends lacks zlib1g: $depends"
grep -q "libbrotli1" <<<"$depends" || fail "Depends lacks libbrotli1: $depends"
! grep -q "libcurl" <<<"$depends" || fail "Depends names libcurl, which the program no longer uses: $depends"
[[ "$(dpkg-deb -f "$deb" Recommends)" == "nodejs, npm, fonts-wqy-zenhei | fonts-noto-cjk, fonts-noto-color-emoji" ]] ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package version is not the project's"
echo "package: $(basename "$deb"), $(wc -l <"$root/deb-files") files"
if command -v lintian >/dev/null; then
  # Info tags (hardening of the test build, a library's spelling) are listed, not failed on.
  lintian --display-info --fail-on error,warning "$deb" >"$root/lintian.log" 2>&1 ||
    { grep -v "^running with root" "$root/lintian.log"; fail "lintian found errors or warnings"; }
  grep -v "^running with root" "$root/lintian.log" || true
  echo "lintian: no errors or warnings"
fi
