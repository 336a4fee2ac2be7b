#!/usr/bin/env bash
# Makes the Debian package from a build and checks it with lintian; then, in a
# throwaway layer over this machine's /usr, /etc and /var, installs it with
# apt-get as a user would, checks what was installed (desktop entry, AppStream
# metadata, manual pages), starts the installed updater from its desktop entry
# under a private Xvfb, removes the package and checks that nothing of it is
# left.
#
#   tests/install/check-package.sh [BUILD_DIR]     (default: build)
#
# The layer is a mount namespace of the check's own, with each of the three
# folders overlaid on a tmpfs: apt-get and dpkg change only the layer, which
# ends with the check. So the check neither depends on nor changes what the
# machine has installed; the package itself, installed by hand, is removed
# inside the layer first and stays installed outside it.
#
# The layer needs root (as another user the check uses sudo) and a kernel that
# grants a mount namespace and overlay mounts; where it cannot be made, the
# check says SKIPPED and why.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
self="$here/$(basename "${BASH_SOURCE[0]}")"
package=orvik-updater
# The folders apt-get and dpkg write to, and each maintainer script they run.
layered=(/usr /etc /var)

say() { printf '%s\n' "check-package: $*"; }
fail() {
    printf '%s\n' "check-package: FAIL: $*" >&2
    exit 1
}
# The layer cannot be made here: says why and ends with status 77.
cannot_layer() {
    say "SKIPPED: $*"
    exit 77
}

apt_get() {
    env DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@"
}

# ---------------------------------------------------------------------------
# The layer

# Every mount point under the folders in `layered`, parents before children,
# one a line, with mountinfo's octal escapes undone.
mounts_under_layered() {
    local dir point
    while read -r point; do
        point="$(printf '%b' "$point")"
        for dir in "${layered[@]}"; do
            [[ $point == "$dir"/* ]] && printf '%s\n' "$point"
        done
    done < <(awk '{print $5}' /proc/self/mountinfo) | sort -u
}

# Overlays `dir` with a writable layer on the tmpfs `scratch`, whose folder
# `name` keeps the layer's upper and work folders. Returns mount's status.
overlay() {
    local dir="$1" scratch="$2" name="$3"
    mkdir -p "$scratch/$name/upper" "$scratch/$name/work"
    mount -t overlay "orvik-layer" \
        -o "lowerdir=$dir,upperdir=$scratch/$name/upper,workdir=$scratch/$name/work" "$dir"
}

# Lays the layer over `layered` on the tmpfs mounted at `scratch`. A mount
# below one of them (a container's /etc/resolv.conf, a /var/lib of its own)
# would be hidden by the overlay, and written through if it were only put
# back: each one is set aside first, then overlaid in turn where it is a
# folder, or put back read-only where it is a file or cannot be overlaid.
# Ends the script with status 77 where the kernel refuses the overlays.
make_layer() {
    local scratch="$1" dir point i=0
    local -a below=()
    mkdir -p "$scratch/aside"
    while IFS= read -r point; do
        below+=("$point")
        if [ -d "$point" ]; then mkdir "$scratch/aside/$i"; else : >"$scratch/aside/$i"; fi
        mount --bind "$point" "$scratch/aside/$i" 2>"$scratch/mount.err" ||
            cannot_layer "$point cannot be set aside for the layer ($(cat "$scratch/mount.err"))"
        i=$((i + 1))
    done < <(mounts_under_layered)
    for dir in "${layered[@]}"; do
        overlay "$dir" "$scratch" "layer${dir//\//-}" 2>"$scratch/mount.err" ||
            cannot_layer "the kernel refuses an overlay mount on $dir ($(cat "$scratch/mount.err"))"
    done
    for i in "${!below[@]}"; do
        point="${below[$i]}"
        mount --bind "$scratch/aside/$i" "$point"
        if [ -d "$point" ] && overlay "$point" "$scratch" "below-$i" 2>/dev/null; then
            continue
        fi
        mount -o remount,bind,ro "$point"
    done
}

# The package's status in dpkg's database, its version and, where it is
# installed, its program's checksum; "absent" where dpkg does not know it.
package_state() {
    local state
    state="$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$package" 2>/dev/null)" || state=absent
    [ ! -e /usr/bin/orvik-updater ] || state+=" $(sha256sum /usr/bin/orvik-updater | cut -d' ' -f1)"
    printf '%s\n' "$state"
}

# The checks that install and remove the package; run as root in a mount
# namespace of their own, where the layer is made first. The logs go to file
# descriptors 3 (apt-get) and 4 (the installed program), opened on the real
# files before the layer could hide them.
in_layer() {
    local build="$1" deb="$2" scratch="$3" dir files contents entries app_id metainfo page rendered name
    local window window_rc path proc program status
    local -a left
    exec 3>>"$build/apt.log" 4>"$build/installed-program.log"
    for dir in "${layered[@]}"; do
        [[ $scratch/ != "$dir"/* ]] || cannot_layer "the layer's scratch folder $scratch is under $dir"
    done
    mount -t tmpfs -o mode=0700 orvik-layer "$scratch" 2>/dev/null ||
        cannot_layer "a tmpfs cannot be mounted for the layer here"
    make_layer "$scratch"
    # Whatever the programs of the check write for their user stays in the layer.
    mkdir -p "$scratch/home" "$scratch/tmp"
    export HOME="$scratch/home" TMPDIR="$scratch/tmp"
    unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
    # Services of any package installed here are not started on the machine.
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    say "in a throwaway layer over ${layered[*]}"

    status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
        say "$package is on this machine ($status): removed inside the layer first"
        apt_get purge "$package" >&3 2>&1 || fail "apt-get purge $package (the one installed before) failed"
    fi

    contents="$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}')"
    files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')"

    apt_get install "$deb" >&3 2>&1 || fail "apt-get install $deb failed (its output: $build/apt.log)"
    dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" || fail "$package is not installed"
    say "installed with apt-get"

    entries=($(grep '^/usr/share/applications/.*\.desktop$' <<<"$files"))
    [ ${#entries[@]} -eq 1 ] || fail "expected one desktop entry in the package"
    app_id="$(basename "${entries[0]}" .desktop)"
    metainfo="/usr/share/metainfo/$app_id.metainfo.xml"
    desktop-file-validate "${entries[0]}" || fail "desktop-file-validate ${entries[0]}"
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net $metainfo"
    say "desktop entry and metadata valid"

    # Every type the entry claims is installed, and in the system's database
    # once dpkg's trigger has run update-mime-database.
    for type in $(sed -n 's/^MimeType=//p' "${entries[0]}" | tr ';' ' '); do
        grep -qs "<mime-type type=\"$type\"" /usr/share/mime/packages/*.xml ||
            fail "${entries[0]} claims $type, which no installed MIME package defines"
        if [ -f /usr/share/mime/types ]; then
            grep -qx "$type" /usr/share/mime/types || fail "$type is not in /usr/share/mime/types"
        fi
    done
    say "the desktop entry's file types are installed"

    for page in $(grep '^/usr/share/man/' <<<"$files"); do
        [ -f "$page" ] || fail "$page was not installed (a path-exclude in /etc/dpkg/dpkg.cfg.d?)"
        rendered="$(MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.err")" ||
            fail "man -l $page failed: $(cat "$scratch/man.err")"
        [ ! -s "$scratch/man.err" ] || fail "man -l $page warns: $(cat "$scratch/man.err")"
        name="$(basename "$page" .1.gz)"
        grep -q "^NAME" <<<"$rendered" && grep -q "^ *$name - " <<<"$rendered" ||
            fail "man -l $page does not show the NAME section of $name"
        say "man -l $page: $(wc -l <<<"$rendered") lines"
    done

    # The program is a JACK client: it may run only where no JACK server of
    # this machine can be reached, and where none can be made (77), it does
    # not run.
    window="checked"
    window_rc=0
    "$root/tests/private-shm.sh" --private-lock "$root/tests/with-xvfb.sh" \
        "$here/check-window.sh" "$app_id" /usr/bin/orvik-updater /dev/fd/4 || window_rc=$?
    if [ "$window_rc" -eq 77 ]; then
        window="SKIPPED (no private /dev/shm here)"
        say "window check SKIPPED: tests/private-shm.sh cannot make a private /dev/shm on this machine"
    elif [ "$window_rc" -ne 0 ]; then
        fail "the installed program, started from its desktop entry (its output: $build/installed-program.log)"
    fi

    # No process may still run the installed program; the layer's file is told
    # from one the machine has itself by device and inode.
    program="$(stat -L -c '%d:%i' /usr/bin/orvik-updater)"
    for proc in /proc/[0-9]*; do
        if [ "$(stat -L -c '%d:%i' "$proc/exe" 2>/dev/null)" = "$program" ]; then
            fail "process ${proc#/proc/} still runs the installed /usr/bin/orvik-updater"
        fi
    done

    apt_get purge "$package" >&3 2>&1 || fail "apt-get purge $package failed (its output: $build/apt.log)"
    if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv "not-installed"; then
        fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"
    fi
    left=()
    for path in $files $(grep '/doc/'"$package"'/\?$' <<<"$contents" | sed 's:/$::'); do
        [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
    done
    [ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
    say "removed; none of its files is left; window $window"
}

if [ "${1:-}" = --in-layer ]; then
    in_layer "$2" "$3" "$4"
    exit 0
fi

# ---------------------------------------------------------------------------
# The package

build="$(cd "${1:-$root/build}" && pwd)"

# Each tool with the Debian package that has it (scripts/install-deps.sh test).
declare -A tools=([lintian]=lintian [desktop-file-validate]=desktop-file-utils
                  [appstreamcli]=appstream [gtk-launch]=libgtk-3-bin [xprop]=x11-utils
                  [xdotool]=xdotool [Xvfb]=xvfb [man]=man-db [file]=file [dpkg-shlibdeps]=dpkg-dev
                  [xmllint]=libxml2-utils [update-mime-database]=shared-mime-info)
for tool in "${!tools[@]}"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian package ${tools[$tool]})"
done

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

files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')"
binaries="$(grep '^/usr/bin/' <<<"$files")"
[ -n "$binaries" ] || fail "the package has no program"
expected=(/usr/bin/orvik-updater /usr/share/man/man1/orvik-updater.1.gz
          /usr/bin/orvik-flash /usr/share/man/man1/orvik-flash.1.gz
          /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz)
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

# The file type: well-formed, and read by shared-mime-info's own tool into a
# scratch database without a complaint, where every type the desktop entry
# claims must then be known, and the container's glob must match either case
# (a glob marked :cs in globs2 would not).
mimes=($(grep '^/usr/share/mime/packages/.*\.xml$' <<<"$files"))
[ ${#mimes[@]} -eq 1 ] || fail "expected one shared-mime-info package in the package"
xmllint --noout "$unpacked${mimes[0]}" || fail "xmllint ${mimes[0]}"
# Its folder is the data folder searched, or the tool says it is not.
mimedb="$unpacked/mime-check/mime"
mkdir -p "$mimedb/packages"
cp "$unpacked${mimes[0]}" "$mimedb/packages/"
XDG_DATA_DIRS="$unpacked/mime-check" update-mime-database "$mimedb" >"$mimedb/update.log" 2>&1 ||
    fail "update-mime-database: $(cat "$mimedb/update.log")"
[ ! -s "$mimedb/update.log" ] || fail "update-mime-database complains: $(cat "$mimedb/update.log")"
grep -qx '[0-9]*:application/x-orvik-firmware:\*\.ofw' "$mimedb/globs2" ||
    fail "the MIME database has no case-insensitive *.ofw glob for application/x-orvik-firmware"
entry="$(grep '^/usr/share/applications/.*\.desktop$' <<<"$files" | head -n 1)"
claimed="$(sed -n 's/^MimeType=//p' "$unpacked$entry" | tr ';' ' ')"
[ -n "$claimed" ] || fail "$entry claims no MimeType"
for type in $claimed; do
    grep -qx "$type" "$mimedb/types" || fail "$entry claims $type, which the package does not define"
done
grep -q '^Exec=.* %[fFuU]' "$unpacked$entry" || fail "$entry claims file types but passes no file (%f)"
say "MIME package valid; the desktop entry's types: $claimed"

# ---------------------------------------------------------------------------
# Installing, checking and removing, in the layer

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
        sudo=(sudo)
    else
        say "SKIPPED: installing into a throwaway layer needs root (overlay mounts over" \
            "${layered[*]} in a mount namespace of its own, apt-get writing there as root)," \
            "and sudo cannot be used here; a user namespace would grant the mounts but not" \
            "the writing, since the system's files belong to a user it does not map"
        exit 0
    fi
fi
if ! "${sudo[@]}" unshare --mount --propagation private -- true 2>/dev/null; then
    say "SKIPPED: a mount namespace for the throwaway layer is refused here" \
        "(unshare --mount needs CAP_SYS_ADMIN, which this container or its policy withholds)"
    exit 0
fi

state_before="$(package_state)"
scratch="$(mktemp -d -p /tmp orvik-layer.XXXXXX)"
trap 'rm -rf "$unpacked"; rmdir "$scratch" 2>/dev/null || true' EXIT
: >"$build/apt.log"
: >"$build/installed-program.log"
layer_rc=0
"${sudo[@]}" unshare --mount --propagation private -- "$self" --in-layer "$build" "$deb" "$scratch" ||
    layer_rc=$?
# The layer ended with its namespace; what it installed must not show here.
state_after="$(package_state)"
[ "$state_after" = "$state_before" ] ||
    fail "$package on this machine changed during the check: before \"$state_before\", after \"$state_after\""
case "$layer_rc" in
    0) ;;
    77) exit 0 ;;
    *) exit "$layer_rc" ;;
esac
