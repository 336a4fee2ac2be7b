#!/usr/bin/env bash
# Makes the Debian package from a build, checks it with lintian, installs it
# with apt-get as a user would, checks what was installed (desktop entry,
# AppStream metadata, manual pages), starts the installed updater from its
# desktop entry under a private Xvfb, then removes the package and checks that
# nothing of it is left.
#
#   tests/install/check-package.sh [BUILD_DIR]     (default: build)
#
# Installing needs root: as another user it uses sudo, and without sudo it
# says so and skips. A package that was installed before the check is not
# touched: the check refuses to run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
package=orvik-updater

say() { printf '%s\n' "check-package: $*"; }
fail() {
    printf '%s\n' "check-package: FAIL: $*" >&2
    exit 1
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        sudo=(sudo)
    else
        say "SKIPPED: installing a package needs root, and sudo cannot be used here"
        exit 0
    fi
fi

# Each tool with the Debian package that has it (scripts/install-deps.sh test).
declare -A tools=([lintian]=lintian [desktop-file-validate]=desktop-file-utils
                  [appstreamcli]=appstream [gtk-launch]=libgtk-3-bin [xprop]=x11-utils
                  [xdotool]=xdotool [Xvfb]=xvfb [man]=man-db [file]=file [dpkg-shlibdeps]=dpkg-dev)
for tool in "${!tools[@]}"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian package ${tools[$tool]})"
done

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is installed already; this check installs and removes it, so remove it first (apt-get purge $package)"
fi

# ---------------------------------------------------------------------------
# The package

rm -f "$build"/package/*.deb "$build"/package/*.ddeb
cmake --build "$build" --target package >"$build/package.log" 2>&1 \
    || { cat "$build/package.log" >&2; fail "making the package failed"; }
arch="$(dpkg --print-architecture)"
debs=("$build"/package/"$package"_*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ${package}_VERSION_$arch.deb in $build/package"
deb="${debs[0]}"
say "made $(basename "$deb")"

# Errors and warnings fail the check; informational tags are shown only.
lintian_rc=0
lintian --fail-on error,warning --display-info "$deb" >"$build/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$build/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors or warnings on $(basename "$deb") (status $lintian_rc)"
say "lintian: no error, no warning"

contents="$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}')"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')"
binaries="$(grep '^/usr/bin/' <<<"$files")"
[ -n "$binaries" ] || fail "the package has no program"
expected=(/usr/bin/orvik-updater /usr/share/man/man1/orvik-updater.1.gz
          /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz)
grep -qx /usr/bin/orvik-flash <<<"$binaries" && expected+=(/usr/share/man/man1/orvik-flash.1.gz)
for path in "${expected[@]}"; do
    grep -qx "$path" <<<"$files" || fail "the package lacks $path"
done
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for bin in $binaries; do
    file -b "$unpacked$bin" | grep -q ', stripped' || fail "$bin is not stripped"
done
say "programs in the package, stripped: $(tr '\n' ' ' <<<"$binaries")"

# ---------------------------------------------------------------------------
# Installing, as a user would; from here on the package is removed whatever
# happens.

installed_packages() {
    dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" {print $2}' | sort
}
installed_before="$(installed_packages)"
remove_package() {
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null 2>&1 || true
}
trap 'remove_package; rm -rf "$unpacked"' EXIT
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$build/apt.log" 2>&1 \
    || { cat "$build/apt.log" >&2; fail "apt-get install $deb failed"; }
dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" || fail "$package is not installed"
say "installed with apt-get"

entries=($(grep '^/usr/share/applications/.*\.desktop$' <<<"$files"))
[ ${#entries[@]} -eq 1 ] || fail "expected one desktop entry in the package"
app_id="$(basename "${entries[0]}" .desktop)"
metainfo="/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "${entries[0]}" || fail "desktop-file-validate ${entries[0]}"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net $metainfo"
say "desktop entry and metadata valid"

for page in $(grep '^/usr/share/man/' <<<"$files"); do
    [ -f "$page" ] || fail "$page was not installed (a path-exclude in /etc/dpkg/dpkg.cfg.d?)"
    rendered="$(MANWIDTH=80 man --warnings -l "$page" 2>"$unpacked/man.err")" \
        || fail "man -l $page failed: $(cat "$unpacked/man.err")"
    [ ! -s "$unpacked/man.err" ] || fail "man -l $page warns: $(cat "$unpacked/man.err")"
    name="$(basename "$page" .1.gz)"
    grep -q "^NAME" <<<"$rendered" && grep -q "^ *$name - " <<<"$rendered" \
        || fail "man -l $page does not show the NAME section of $name"
    say "man -l $page: $(wc -l <<<"$rendered") lines"
done

# The program is a JACK client: it may run only where no JACK server of this
# machine can be reached, and where none can be made (77), it does not run.
window="checked"
window_rc=0
"$root/tests/private-shm.sh" "$root/tests/with-xvfb.sh" \
    "$here/check-window.sh" "$app_id" /usr/bin/orvik-updater "$build/installed-program.log" \
    || window_rc=$?
if [ "$window_rc" -eq 77 ]; then
    window="SKIPPED (no private /dev/shm here)"
    say "window check SKIPPED: tests/private-shm.sh cannot make a private /dev/shm on this machine"
elif [ "$window_rc" -ne 0 ]; then
    fail "the installed program, started from its desktop entry (its output: $build/installed-program.log)"
fi

# No process may still run the installed program.
for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = /usr/bin/orvik-updater ]; then
        fail "process ${proc#/proc/} still runs /usr/bin/orvik-updater"
    fi
done

# ---------------------------------------------------------------------------
# Removing

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >>"$build/apt.log" 2>&1 \
    || { cat "$build/apt.log" >&2; fail "apt-get purge $package failed"; }
trap 'rm -rf "$unpacked"' EXIT
if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv "not-installed"; then
    fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"
fi
left=()
for path in $files $(grep '/doc/'"$package"'/\?$' <<<"$contents" | sed 's:/$::'); do
    [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "left on the machine after removal: ${left[*]}"
# What apt-get brought in for the package goes with it.
added="$(comm -13 <(echo "$installed_before") <(installed_packages))"
if [ -n "$added" ]; then
    say "removing what came with $package: $(tr '\n' ' ' <<<"$added")"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >>"$build/apt.log" 2>&1 \
        || { cat "$build/apt.log" >&2; fail "apt-get purge $added failed"; }
    added="$(comm -13 <(echo "$installed_before") <(installed_packages))"
    [ -z "$added" ] || fail "still installed: $added"
fi
say "removed; none of its files is left; window $window"
