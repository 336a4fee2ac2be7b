#!/usr/bin/env bash
# Runs a command inside a small qemu guest that has a real ALSA sequencer:
# this machine's kernel may have no sound support, a stock Debian kernel with
# the sequencer's modules does.
#
#   tests/alsa/guest.sh [--share DIR] CMD [ARG...]
#
# The guest sees this machine's own root file system, shared read-only over
# 9p under an overlay in RAM, so it runs the very programs and libraries just
# built, in the same folder; DIR (default a fresh temporary folder) is shared
# writable at the same path, for what the command leaves behind. In the guest
# the sequencer, its "Midi Through" port (snd-seq-dummy) and virmidi ports
# (snd-virmidi, /dev/snd/midiC0D*) are there before the command starts.
#
# Exit status: the command's; 77 (skipped) with the reason on stderr when qemu
# or a kernel with the sequencer's modules cannot be had; 124 when the guest
# did not end within ORVIK_GUEST_TIMEOUT seconds (default 900).
#
# Environment: ORVIK_GUEST_KERNEL (a kernel release under /lib/modules),
# ORVIK_GUEST_ACCEL (kvm or tcg; default kvm, falling back to tcg when a guest
# does not come up under it within ORVIK_GUEST_KVM_DEADLINE s, default 8),
# ORVIK_GUEST_CPUS (default 2), ORVIK_GUEST_MEMORY (MiB, default 2048). The
# command gets PATH, LANG and every ORVIK_* and GTEST_* variable of the caller.
set -euo pipefail

skip() {
    echo "guest.sh: skipped: $*" >&2
    exit 77
}

share=""
if [ "${1:-}" = "--share" ]; then
    share="$(cd "$2" && pwd)"
    shift 2
fi
[ $# -gt 0 ] || { echo "Usage: $0 [--share DIR] CMD [ARG...]" >&2; exit 2; }

qemu="$(command -v qemu-system-x86_64 || true)"
[ -n "$qemu" ] || skip "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
[ "$(uname -m)" = x86_64 ] || skip "the guest is an x86-64 one, this machine is $(uname -m)"
busybox=/bin/busybox
if ! "$busybox" --list 2>/dev/null | grep -qx switch_root || ldd "$busybox" >/dev/null 2>&1; then
    skip "no static busybox with switch_root (Debian package busybox-static)"
fi

# A kernel whose modules include the sequencer, virmidi and what the guest
# needs to reach its root: the given one, else the newest such.
kernel_ok() {
    local k="$1" m
    [ -r "/boot/vmlinuz-$k" ] || return 1
    for m in snd-seq snd-seq-dummy snd-virmidi 9pnet_virtio 9p overlay virtio_pci; do
        modprobe -S "$k" --show-depends "$m" >/dev/null 2>&1 || return 1
    done
}
kernel="${ORVIK_GUEST_KERNEL:-}"
if [ -z "$kernel" ]; then
    for dir in $(ls -1d /lib/modules/*/ 2>/dev/null | sort -rV); do
        k="$(basename "$dir")"
        if kernel_ok "$k"; then kernel="$k"; break; fi
    done
fi
[ -n "$kernel" ] && kernel_ok "$kernel" ||
    skip "no kernel in /boot with the ALSA sequencer's, virtio's, 9p's and overlay's modules (Debian package linux-image-amd64)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvik-guest.XXXXXX")"
qemu_pid=""
cleanup() {
    [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
if [ -z "$share" ]; then
    share="$work/share"
    mkdir "$share"
fi
# What the guest tells back, in a folder of its own inside the share.
back="$share/.guest"
rm -rf "$back"
mkdir -p "$back"

# ---------------------------------------------------------------------------
# The initramfs: busybox, the modules that reach the root, and an init that
# mounts it and switches to it.
initrd="$work/initrd"
mkdir -p "$initrd"/{bin,dev,proc,sys,lower,ovl,newroot,modules}
cp "$busybox" "$initrd/bin/busybox"
for m in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe -S "$kernel" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' > "$work/modules.list"
: > "$initrd/modules/order"
while read -r ko; do
    cp "$ko" "$initrd/modules/"
    basename "$ko" >> "$initrd/modules/order"
done < "$work/modules.list"

cat > "$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
fail() { echo "guest init: $*"; echo o > /proc/sysrq-trigger; sleep 10; }
while read -r m; do insmod "/modules/$m" || fail "cannot load $m"; done < /modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /lower ||
    fail "cannot mount the host's root"
mount -t tmpfs -o size=75% ovl /ovl
mkdir -p /ovl/upper /ovl/work
mount -t overlay -o lowerdir=/lower,upperdir=/ovl/upper,workdir=/ovl/work root /newroot ||
    fail "cannot mount the overlay"
share="$(tr ' ' '\n' < /proc/cmdline | sed -n 's/^orvik.share=//p')"
cp /stage2 /newroot/orvik-guest-stage2
umount /proc /sys /dev
exec switch_root /newroot /bin/bash /orvik-guest-stage2 "$share"
EOF
chmod +x "$initrd/init"

# Stage two, in the machine's own root: the sequencer, then the command.
cat > "$initrd/stage2" <<'EOF'
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
share="$1"
back="$share/.guest"
off() { sync; echo o > /proc/sysrq-trigger; sleep 30; }
trap off EXIT
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
# /tmp stays the machine's, seen through the overlay and written in RAM:
# the build, and the folder a test runs in, may lie there.
mount -t tmpfs tmpfs /run
mkdir -p /run/user/0 && chmod 700 /run/user/0
# The share last: it may lie under one of the folders just mounted afresh.
mkdir -p "$share"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share "$share" || exit
echo booted > "$back/booted"
if ! modprobe -a snd-seq snd-seq-dummy snd-virmidi 2> "$back/modprobe.err" ||
    [ ! -e /dev/snd/seq ]; then
    echo "the sequencer's modules did not load: $(cat "$back/modprobe.err")" > "$back/output"
    echo 77 > "$back/status"
    exit
fi
# The command's output goes to the share as it comes; its status last.
bash "$back/command" > "$back/output" 2>&1 < /dev/null
echo $? > "$back/status"
EOF

# The command, its folder and its environment, quoted for the guest's bash.
{
    echo "export HOME=/root TMPDIR=/tmp XDG_RUNTIME_DIR=/run/user/0"
    for name in PATH LANG $(compgen -e | grep -E '^(ORVIK|GTEST)_' || true); do
        [ -n "${!name+x}" ] && printf 'export %s=%q\n' "$name" "${!name}"
    done
    printf 'export ORVIK_GUEST_SHARE=%q\n' "$share"
    printf 'cd %q || exit 2\n' "$PWD"
    printf 'exec timeout -k 10 %q' "$(( ${ORVIK_GUEST_TIMEOUT:-900} - 30 ))"
    printf ' %q' "$@"
    echo
} > "$back/command"

(cd "$initrd" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) > "$work/initrd.img"

# ---------------------------------------------------------------------------
# The guest: KVM if it comes up under it soon, else TCG.
boot() { # accel deadline -> qemu's status, or 124 when it did not boot
    # within deadline s or did not end within $total s of the start
    local accel="$1" deadline="$2" cpu
    [ "$accel" = kvm ] && cpu=host || cpu=max
    [ "$accel" = tcg ] && accel="tcg,thread=multi"
    rm -f "$back/booted" "$back/status" "$back/output"
    "$qemu" -accel "$accel" -cpu "$cpu" -smp "${ORVIK_GUEST_CPUS:-2}" \
        -m "${ORVIK_GUEST_MEMORY:-2048}" -nodefaults -no-reboot -display none \
        -serial "file:$work/console.log" \
        -kernel "/boot/vmlinuz-$kernel" -initrd "$work/initrd.img" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3 orvik.share=$share" \
        -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap" \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev "local,id=share,path=$share,security_model=none,multidevs=remap" \
        -device virtio-9p-pci,fsdev=share,mount_tag=share \
        > "$work/qemu.log" 2>&1 &
    qemu_pid=$!
    local start=$SECONDS
    booted_after=""
    while kill -0 "$qemu_pid" 2>/dev/null; do
        [ -n "$booted_after" ] || [ ! -e "$back/booted" ] || booted_after=$((SECONDS - start))
        if { [ ! -e "$back/booted" ] && [ $((SECONDS - start)) -ge "$deadline" ]; } ||
            [ $((SECONDS - started)) -ge "$total" ]; then
            kill "$qemu_pid" 2>/dev/null || true
            wait "$qemu_pid" 2>/dev/null || true
            qemu_pid=""
            return 124
        fi
        sleep 0.2
    done
    local status=0
    wait "$qemu_pid" || status=$?
    qemu_pid=""
    return "$status"
}

total="${ORVIK_GUEST_TIMEOUT:-900}"
started=$SECONDS
accel="${ORVIK_GUEST_ACCEL:-kvm}"
qemu_status=0
if [ "$accel" = kvm ] && [ -w /dev/kvm ]; then
    boot kvm "${ORVIK_GUEST_KVM_DEADLINE:-8}" || qemu_status=$?
    [ -e "$back/booted" ] || accel=tcg
else
    accel=tcg
fi
if [ "$accel" = tcg ]; then
    boot tcg "$total" || qemu_status=$?
fi

if [ -e "$back/booted" ]; then
    echo "guest.sh: kernel $kernel under ${accel}, booted in ${booted_after:-?} s," \
        "$((SECONDS - started)) s in all" >&2
fi
[ ! -e "$back/output" ] || cat "$back/output"
if [ ! -e "$back/status" ]; then
    echo "guest.sh: the guest ended without the command's status (qemu's: $qemu_status)" >&2
    tail -n 30 "$work/console.log" "$work/qemu.log" >&2 || true
    [ "$qemu_status" -eq 124 ] && exit 124
    exit 1
fi
status="$(cat "$back/status")"
[ "$status" -ne 77 ] || skip "$(cat "$back/output")"
exit "$status"
