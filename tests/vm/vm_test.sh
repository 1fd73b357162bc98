#!/bin/bash
# vorlane-cli on real kernel serial drivers: a virtual machine (QEMU, pure emulation) whose
# USB FTDI adapter and 16550 UART are wired to two simulators on this machine. The guest
# (tests/vm/guest.sh) runs the commands and reports on its console; this side pulls and
# replugs the adapter through the QEMU monitor when the guest asks, then checks the guest's
# report and every frame each simulator saw, with the line speed the guest's driver set.
#
# Usage: vm_test.sh VORLANE_CLI VORLANE_SIM CACHE_DIR
# CACHE_DIR keeps the kernel (Debian's package, downloaded and unpacked there, never
# installed) from run to run.
set -u
CLI=$1 SIM=$2 CACHE=$3
HERE=$(cd "$(dirname "$0")" && pwd)
KERNEL_MODULES=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
RUN=$(mktemp -d /tmp/vorlane-vm.XXXXXX)
PIDS=()
VM_PID=

cleanup() {
    [ -z "$VM_PID" ] || kill "$VM_PID" 2>/dev/null
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    if [ "${KEEP:-0}" = 1 ]; then echo "kept $RUN"; else rm -rf "$RUN"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # the clean-up also when ctest's time limit ends the run
die() {
    echo "FAILED: $*"
    exit 1
}
since() { echo $(($(date +%s%N) / 1000000 - $1)); }  # milliseconds since $1
START_MS=$(($(date +%s%N) / 1000000))

for tool in qemu-system-x86_64 socat apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup-deps.sh installs it)"
done
[ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1 ||
    die "a static /bin/busybox is needed (busybox-static; scripts/setup-deps.sh installs it)"

# The kernel: the version Debian's linux-image-amd64 names, or any one unpacked before.
kernel_dir() {
    local dir
    dir=$(ls -d "$CACHE"/kernel/*/ 2>/dev/null | tail -n 1)
    if [ -z "$dir" ]; then
        local pkg
        pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
        [ -n "$pkg" ] || die "apt-cache does not know linux-image-amd64 (apt-get update?)"
        echo "fetching $pkg into $CACHE/kernel (once)" >&2
        local tmp="$CACHE/kernel/.fetch"
        rm -rf "$tmp" && mkdir -p "$tmp" || die "cannot make $tmp"
        (cd "$tmp" && apt-get download -q "$pkg" >download.log 2>&1) ||
            die "apt-get download $pkg failed: $(tail -n 3 "$tmp/download.log")"
        local patterns=('./boot/vmlinuz-*')
        for m in "${KERNEL_MODULES[@]}"; do patterns+=("*/$m.ko"); done
        mkdir -p "$tmp/root"
        dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -x -C "$tmp/root" --wildcards "${patterns[@]}" ||
            die "cannot unpack $pkg"
        dir="$CACHE/kernel/${pkg#linux-image-}/"
        mkdir -p "$dir/modules"
        mv "$tmp"/root/boot/vmlinuz-* "$dir/vmlinuz"
        find "$tmp/root" -name '*.ko' -exec mv {} "$dir/modules/" \;
        rm -rf "$tmp"
    fi
    echo "${dir%/}"
}
KERNEL=$(kernel_dir) || exit 1
for m in "${KERNEL_MODULES[@]}"; do
    [ -f "$KERNEL/modules/$m.ko" ] || die "$KERNEL/modules/$m.ko is missing (remove $KERNEL to fetch again)"
done

# The initramfs: busybox, the guest's script as /init, the modules, and vorlane-cli with
# the shared libraries it loads, at the paths the loader looks for them.
ROOT=$RUN/root
mkdir -p "$ROOT"/{bin,lib/modules,opt/vorlane} || die "cannot make $ROOT"
cp /bin/busybox "$ROOT/bin/busybox"
cp "$HERE/guest.sh" "$ROOT/init"
cp "$KERNEL"/modules/*.ko "$ROOT/lib/modules/"
cp "$CLI" "$ROOT/opt/vorlane/vorlane-cli"
for lib in $(ldd "$CLI" | sed -n 's/^.*=> \(\/[^ ]*\) .*$/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*$/\1/p'); do
    mkdir -p "$ROOT$(dirname "$lib")"
    cp -L "$lib" "$ROOT$lib"
done
chmod +x "$ROOT/init" "$ROOT/opt/vorlane/vorlane-cli"
(cd "$ROOT" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) >"$RUN/initramfs.cpio" ||
    die "cannot pack the initramfs"

# The two devices. The adapter's simulator does not answer the first frame, so that the
# guest's first command is still waiting for its reply when the adapter is pulled.
start_sim() {  # NAME OPTIONS...
    local name=$1
    shift
    "$SIM" --link "$RUN/$name.port" --show-speed "$@" >/dev/null 2>"$RUN/$name.sim" &
    PIDS+=($!)
    for _ in $(seq 1 100); do [ -e "$RUN/$name.port" ] && return 0; sleep 0.05; done
    die "the $name simulator did not start: $(cat "$RUN/$name.sim")"
}
start_sim usb --silent --count 1
start_sim uart

monitor() {  # a command to the QEMU monitor; fails on an error it answers
    local answer
    answer=$(printf '%s\n' "$1" | socat -t 1 - "UNIX-CONNECT:$RUN/monitor.sock" 2>&1 | tr -d '\r')
    ! grep -qiE 'error|not found|failed' <<<"$answer" || die "monitor: $1: $answer"
}

# The console is ttyS0 (the first -serial), so the UART wired to a simulator is ttyS1.
coproc QEMU { exec qemu-system-x86_64 -machine pc -m 512 -smp 1 -nodefaults -display none -no-reboot \
    -kernel "$KERNEL/vmlinuz" -initrd "$RUN/initramfs.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1" \
    -serial mon:stdio \
    -monitor "unix:$RUN/monitor.sock,server=on,wait=off" \
    -device qemu-xhci,id=xhci \
    -chardev "serial,id=usbline,path=$RUN/usb.port" -device usb-serial,chardev=usbline,id=adapter \
    -chardev "serial,id=uartline,path=$RUN/uart.port" -device isa-serial,chardev=uartline 2>&1; }
VM_PID=$QEMU_PID
exec {CONSOLE}<&"${QEMU[0]}"

# The guest's report, read as it comes, within a limit for the whole run.
LIMIT_S=${VORLANE_VM_LIMIT_S:-240}
DEADLINE=$(($(date +%s) + LIMIT_S))
done_line=""
fails=0
while :; do
    left=$((DEADLINE - $(date +%s)))
    [ "$left" -gt 0 ] || { echo "FAILED: no end of the guest's report within $LIMIT_S s"; fails=1; break; }
    IFS= read -r -t "$left" -u "$CONSOLE" line || {
        [ -n "$done_line" ] || { echo "FAILED: the virtual machine ended without its report"; fails=1; }
        break
    }
    line=${line%$'\r'}
    echo "$line" >>"$RUN/console.log"
    case $line in
    "VM ok "* | "VM note "* | "    | "*) echo "$line" ;;
    "VM FAIL "*) echo "$line"; fails=1 ;;
    "VM PULL command")
        # Pulled as soon as the frame of the command is in, while it waits for its reply.
        for _ in $(seq 1 200); do grep -q '^frame 1:' "$RUN/usb.sim" && break; sleep 0.05; done
        grep -q '^frame 1:' "$RUN/usb.sim" || { echo "FAILED: the adapter's simulator saw no frame in 10 s"; fails=1; }
        monitor "device_del adapter"
        echo "-- adapter pulled during a command" ;;
    "VM PULL watch" | "VM PULL quick")
        monitor "device_del adapter"
        echo "-- adapter pulled during a watch"
        # Out for a few seconds, so that several readings miss (watch), or for less than
        # the interval between two readings (quick): the length of the pull.
        if [ "$line" = "VM PULL watch" ]; then sleep 4; else sleep 2; fi
        monitor "device_add usb-serial,chardev=usbline,id=adapter"
        echo "-- adapter plugged in again" ;;
    "VM REPLUG")
        monitor "device_add usb-serial,chardev=usbline,id=adapter"
        echo "-- adapter plugged in again" ;;
    "VM READINGS "*) READINGS=${line#VM READINGS } ;;
    "VM DONE "*) done_line=$line; echo "$line" ;;
    esac
done
wait "$VM_PID" 2>/dev/null
VM_PID=""
if [ "$fails" -ne 0 ] || [ -z "$done_line" ]; then
    echo "--- console:"
    cat "$RUN/console.log"
fi
read -r _ _ passed failed <<<"$done_line"
[ "${failed:-1}" = 0 ] || fails=1

# Every frame each simulator saw, in order, each 10 bytes at the speed the guest set.
frames() {  # the simulator's frames as "HEX... @SPEED"
    sed -n 's/^frame [0-9]*: \(.*\) (\([0-9]*\) baud)$/\1 @\2/p' "$RUN/$1.sim"
}
expected_frames() {  # the frames of guest.sh's commands(), at 19200 but the one at 57600
    cat <<'EOF'
01 00 00 00 00 00 00 00 00 00 @19200
19 00 00 00 00 00 00 00 00 00 @19200
0B 00 00 00 00 00 00 00 00 00 @19200
0C 08 00 00 00 00 00 00 00 00 @19200
07 00 00 00 00 00 00 00 00 00 @19200
07 08 00 00 00 00 00 00 00 00 @19200
07 00 00 00 00 00 00 00 00 00 @19200
07 08 00 00 00 00 00 00 00 00 @19200
06 00 01 2D 1E 02 58 01 90 0A @19200
06 08 14 01 64 6E 78 82 8C 47 @19200
07 00 00 00 00 00 00 00 00 00 @19200
07 08 00 00 00 00 00 00 00 00 @19200
07 00 00 00 00 00 00 00 00 00 @19200
07 08 00 00 00 00 00 00 00 00 @19200
02 00 00 00 00 00 00 00 00 00 @19200
19 00 00 00 00 00 00 00 00 00 @57600
19 00 00 00 00 00 00 00 00 00 @19200
19 00 00 00 00 00 00 00 00 00 @19200
19 00 00 00 00 00 00 00 00 00 @19200
EOF
}
compare_frames() {  # NAME WANTED_FILE
    frames "$1" >"$RUN/$1.got"
    if [ "$(grep -vc '^frame\|^vorlane-sim' "$RUN/$1.sim")" -ne 0 ] || ! diff -u "$2" "$RUN/$1.got" >"$RUN/$1.diff"; then
        echo "FAILED: the $1 simulator's frames differ from the commands' (wanted, got):"
        cat "$RUN/$1.diff"
        cat "$RUN/$1.sim"
        fails=1
    else
        echo "frames ok: $1, $(wc -l <"$RUN/$1.got") of 10 bytes, each at the speed set"
    fi
}
GETVALUES='19 00 00 00 00 00 00 00 00 00 @19200'
# The adapter: the command it was pulled during, the commands, the readings of the watch it
# was pulled during (none while it was away), the command after the replug, and the two
# readings around the quick replug.
{
    echo "$GETVALUES"
    expected_frames
    for _ in $(seq 1 "${READINGS:-0}"); do echo "$GETVALUES"; done
    echo "$GETVALUES"
    echo "$GETVALUES"  # the quick replug's two readings
    echo "$GETVALUES"
} >"$RUN/usb.want"
compare_frames usb "$RUN/usb.want"
expected_frames >"$RUN/uart.want"
compare_frames uart "$RUN/uart.want"

echo "virtual machine check: ${passed:-0} passed, ${failed:-?} failed, $(since "$START_MS") ms in all"
exit "$fails"
