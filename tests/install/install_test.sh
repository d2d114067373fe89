#!/usr/bin/env bash
# The install as a user gets it: `cmake --install` of BUILD into a scratch
# DESTDIR with the /usr prefix, its file list, the desktop entry and metadata
# validated, no path of the build tree in the installed programs, the
# installed `lumenhold` started headless from there (address line, a command
# answered, the page served, the menu entry it registers the same as the
# installed one), its options (--help, -h, --version, an unknown one) and the
# manual page saying the same options and variables, the update button of a
# package install (the package manager stood in for) refusing a download
# that is no package of the program, then the .deb built by CPack from the
# same build, listed, and installed with dpkg into a root of its own: run
# from there, its update button saves the download page's newer package
# (the same programs, saying a newer version) and keeps it said across a
# restart; installed with dpkg, the old program asks for the restart, and
# the new one, restarted into, removes the saved package.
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
  if [[ -n "${restarted_pid:-}" ]] && kill -0 "$restarted_pid" 2>/dev/null; then kill -KILL "$restarted_pid" 2>/dev/null || true; fi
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

# A download page listing a newer package (23 bytes that are none, for now),
# and a package manager that owns the installed programs while
# "$root/owned" exists.
version=$(sed -n 's/^project(lumenhold VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
newer_version=$(sed 's/[0-9]/9/g' <<<"$version")
[[ "$newer_version" != "$version" ]] || fail "no newer version of the same length than $version"
arch=$(dpkg --print-architecture)
newer="lumenhold_${newer_version}_${arch}.deb"
mkdir -p "$root/page" "$root/fake-bin"
printf '<a href="%s">%s</a>\n' "$newer" "$newer" >"$root/page/index.html"
printf 'this is not a package\n\n' >"$root/page/$newer"
cat >"$root/fake-bin/dpkg-query" <<FAKE
#!/bin/sh
[ -e "$root/owned" ] && [ "\$1 \$2" = "--listfiles lumenhold" ] || exit 1
echo "$dest/usr/bin/lumenhold"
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
# Starts PROGRAM headless with the package manager of FAKE_BIN, its output
# in OUT: pid, origin and token.
start_served() {
  PATH="$2:$PATH" "$1" >"$3" 2>"$3.err" &
  pid=$!
  url=""
  for _ in $(seq 1 300); do
    url=$(grep -o 'Lumenhold UI: http://127\.0\.0\.1:[0-9]*/#token=[^ ]*' "$3" | head -n 1 | cut -d' ' -f3) || true
    [[ -n "$url" ]] && break
    kill -0 "$pid" 2>/dev/null || { cat "$3.err"; fail "the installed program exited"; }
    sleep 0.05
  done
  [[ -n "$url" ]] || { tail -n 20 "$3.err"; fail "no address line"; }
  origin=${url%%/#token=*}
  token=${url#*#token=}
}
stop_served() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [[ "$rc" -eq 0 ]] || fail "SIGTERM exit code $rc"
}
start_served "$dest/usr/bin/lumenhold" "$root/fake-bin" "$root/out"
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
# the newer package, but only one of this program at that version.
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"hasUpdate":true' <<<"$check" && grep -q '"installMode":"page"' <<<"$check" &&
  grep -q '"canAutoUpdate":false' <<<"$check" || fail "the check of a plain install: $check"
refused=$(invoke install_app_update) || fail "install_app_update did not answer"
grep -q '"ok":false.*没有内置发布签名公钥' <<<"$refused" || fail "a plain install without the key: $refused"
touch "$root/owned"
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"installMode":"package"' <<<"$check" && grep -q '"canAutoUpdate":true' <<<"$check" ||
  fail "the check of a package install: $check"
refused=$(invoke install_app_update) || fail "install_app_update did not answer"
grep -qF '"ok":false,"error":"下载的文件不是 Lumenhold 的 Debian 安装包（不是 ar 归档）"' <<<"$refused" ||
  fail "a download of 23 bytes that are no package: $refused"
[[ ! -e "$XDG_CONFIG_HOME/com.lumenhold.desktop/updates/$newer" ]] || fail "the refused download was kept"
state=$(invoke get_saved_update) || fail "get_saved_update did not answer"
grep -q '"state":"none"' <<<"$state" || fail "a refused download is said to be saved: $state"
echo "package update: a file of 23 bytes refused"

stop_served
echo "headless start from the install: ok"

# The options, answered before anything starts, and the manual page saying the same.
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

# The package as a user has it: installed by dpkg into a root of its own
# ($sys, its own database), run from there, updated from the download page.
sys="$root/sys"
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$root/sys-bin"
: >"$sys/var/lib/dpkg/status"
dpkg_in_sys() {
  dpkg --root="$sys" --force-depends --force-not-root "$@" >>"$root/dpkg.log" 2>&1 ||
    { cat "$root/dpkg.log"; fail "dpkg $*"; }
}
dpkg_in_sys -i "$deb"
# That root's package manager, as the program asks it.
cat >"$root/sys-bin/dpkg-query" <<FAKE
#!/bin/sh
# Its lists name the files as they lie under that root.
if [ "\$1" = --listfiles ]; then
  /usr/bin/dpkg-query --root="$sys" "\$@" | sed "s|^/|$sys/|"
  exit
fi
exec /usr/bin/dpkg-query --root="$sys" "\$@"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$root/sys-bin/xdg-open"
chmod +x "$root/sys-bin/dpkg-query" "$root/sys-bin/xdg-open"

# The newer package: the same programs saying the newer version (their
# version text replaced by one of the same length), the control file too.
tree="$root/newer-tree"
dpkg-deb -R "$deb" "$tree"
for p in lumenhold lumenhold-window; do
  perl -0777 -pi -e "s/\\x00\\Q$version\\E\\x00/\\x00$newer_version\\x00/g" "$tree/usr/bin/$p"
done
[[ "$("$tree/usr/bin/lumenhold" --version)" == "lumenhold $newer_version" ]] ||
  fail "the newer program says: $("$tree/usr/bin/lumenhold" --version)"
sed -i "s/^Version: .*/Version: $newer_version/" "$tree/DEBIAN/control"
(cd "$tree" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb -Zgzip --root-owner-group -b "$tree" "$root/page/$newer" >/dev/null
rm -rf "$tree"

export HOME="$root/home-sys"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export LUMENHOLD_SERVE_TOKEN=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$HOME"
data="$XDG_CONFIG_HOME/com.lumenhold.desktop"
saved_path="$data/updates/$newer"
start_served "$sys/usr/bin/lumenhold" "$root/sys-bin" "$root/sys-out"
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"hasUpdate":true' <<<"$check" && grep -q '"installMode":"package"' <<<"$check" ||
  fail "the check of the installed package: $check"
saved=$(invoke install_app_update) || fail "install_app_update did not answer"
grep -q '"ok":true' <<<"$saved" && grep -qF "\"filePath\":\"$saved_path\"" <<<"$saved" &&
  grep -qF "\"fileName\":\"$newer\"" <<<"$saved" || fail "the update of the installed package: $saved"
cmp -s "$saved_path" "$root/page/$newer" || fail "the saved package is not the page's"
[[ ! -x "$saved_path" ]] || fail "the saved package is executable"
# Kept in the program: the same after a restart.
want_saved="{\"state\":\"saved\",\"latestVersion\":\"v$newer_version\",\"fileName\":\"$newer\",\"filePath\":\"$saved_path\",\"installCommand\":\"sudo apt install $saved_path\"}"
for run in first restarted; do
  state=$(invoke get_saved_update) || fail "get_saved_update did not answer"
  [[ "$state" == "{\"ok\":true,\"result\":$want_saved}" ]] || fail "the saved update ($run run): $state"
  [[ "$run" == first ]] && { stop_served; start_served "$sys/usr/bin/lumenhold" "$root/sys-bin" "$root/sys-out"; }
done
echo "package update: $newer saved and said, also after a restart"

# Installed as the page says (dpkg stands in for apt) while the old version runs.
dpkg_in_sys -i "$saved_path"
state=$(invoke get_saved_update) || fail "get_saved_update did not answer"
grep -q "\"state\":\"installed\",\"latestVersion\":\"v$newer_version\"" <<<"$state" ||
  fail "the old program after the install: $state"
check=$(invoke check_app_update) || fail "check_app_update did not answer"
grep -q '"installMode":"package"' <<<"$check" || fail "the old program after the install lost its mode: $check"
echo "package update: installed, the old program asks for a restart"

# The restart starts the new version on the same address, which removes the package.
old_pid=$pid
answer=$(invoke restart_for_update) || fail "restart_for_update did not answer"
grep -q '"ok":true' <<<"$answer" || fail "restart_for_update: $answer"
rc=0
wait "$old_pid" || rc=$?
pid=""
[[ "$rc" -eq 0 ]] || fail "the old program's exit code at the restart: $rc"
for _ in $(seq 1 400); do
  restarted_pid=$(tr -dc '0-9' <"$data/lumenhold.lock" 2>/dev/null || true)
  if [[ -n "$restarted_pid" && "$restarted_pid" != "$old_pid" && ! -e "$saved_path" ]] &&
    check=$(invoke check_app_update 2>/dev/null); then
    break
  fi
  sleep 0.05
done
grep -qF "\"currentVersion\":\"$newer_version\"" <<<"$check" && grep -q '"hasUpdate":false' <<<"$check" ||
  fail "the restarted program: $check"
[[ ! -e "$saved_path" ]] || fail "the saved package stays once the new version runs"
state=$(invoke get_saved_update) || fail "get_saved_update did not answer"
grep -q '"state":"none"' <<<"$state" || fail "the new version still says: $state"
kill -TERM "$restarted_pid"
for _ in $(seq 1 200); do kill -0 "$restarted_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$restarted_pid" 2>/dev/null || fail "the restarted program did not end on SIGTERM"
restarted_pid=""
echo "package update: restarted into $newer_version, the saved package removed"
