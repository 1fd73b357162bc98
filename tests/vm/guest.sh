#!/bin/busybox sh
# The virtual machine's /init: vorlane-cli against the two simulated devices over real kernel
# drivers, a USB FTDI adapter (ftdi_sio, /dev/ttyUSB0) and a 16550 UART (8250, /dev/ttyS1).
# Reports on the console (ttyS0), one line per check, which the host reads:
#   VM ok NAME                a check passed
#   VM FAIL NAME: WHY         a check failed (its output follows, indented)
#   VM PULL command           the host is to pull the USB adapter once the command's frame is in
#   VM REPLUG                 the host is to put it back
#   VM PULL watch             the host is to pull it now and put it back 4 s later
#   VM PULL quick             the same, put back 2 s later
#   VM READINGS N             the readings the watch across the pull took
#   VM note TEXT              for the record (a message the user would see)
#   VM DONE PASSED FAILED     the end; the machine powers off
# Runs under busybox sh; the host waits on these lines, so every wait here has a bound.
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root LC_ALL=C.UTF-8
mkdir -p /proc /sys /dev /tmp /root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo 3 >/proc/sys/kernel/printk  # kernel notes stay off the console the host reads

CLI=/opt/vorlane/vorlane-cli
BAUD=19200
passed=0
failed=0

ok() {
    echo "VM ok $1"
    passed=$((passed + 1))
}
fail() {  # fail NAME WHY [FILE...]: the files' contents follow, indented
    name=$1 why=$2
    shift 2
    echo "VM FAIL $name: $why"
    for f in "$@"; do sed 's/^/    | /' "$f"; done
    failed=$((failed + 1))
}
finish() {
    echo "VM DONE $passed $failed"
    sync
    poweroff -f
}

# Centiseconds since boot.
now_cs() {
    read -r up _ </proc/uptime
    echo "${up%%.*}${up#*.}" | sed 's/^0*//;s/^$/0/'
}
# Processor time (user and system, clock ticks of 10 ms) a process has used so far.
cpu_ticks() {
    set -- $(sed 's/^.*) //' "/proc/$1/stat")
    echo $(($12 + $13))
}
# wait_for exists|gone PATH SECONDS: polls, the guest has nothing to wait on for device nodes.
wait_for() {
    end=$(($(now_cs) + $3 * 100))
    while [ "$(now_cs)" -lt "$end" ]; do
        if [ "$1" = exists ] && [ -e "$2" ]; then return 0; fi
        if [ "$1" = gone ] && [ ! -e "$2" ]; then return 0; fi
        sleep 0.05
    done
    return 1
}

# check NAME STATUS STDOUT STDERR -- ARGS...: vorlane-cli ARGS ends with STATUS, prints
# exactly STDOUT, and its standard error holds STDERR (a fixed text; empty: nothing at all).
check() {
    name=$1 want=$2 wantOut=$3 wantErr=$4
    shift 5
    "$CLI" "$@" >/tmp/out 2>/tmp/err
    got=$?
    printf '%s' "$wantOut" >/tmp/want
    [ -z "$wantOut" ] || echo >>/tmp/want
    if [ "$got" -ne "$want" ]; then
        fail "$name" "exit status $got, wanted $want" /tmp/out /tmp/err
    elif ! cmp -s /tmp/out /tmp/want; then
        fail "$name" "output differs (wanted, then got)" /tmp/want /tmp/out
    elif [ -z "$wantErr" ] && [ -s /tmp/err ]; then
        fail "$name" "unexpected standard error" /tmp/err
    elif [ -n "$wantErr" ] && ! grep -qF -- "$wantErr" /tmp/err; then
        fail "$name" "standard error lacks: $wantErr" /tmp/err
    else
        ok "$name"
    fi
}

VALUES='gas: 1.25% CH4
temperature: -17.5°C
battery: 3.71V'
ADC='Batt: 0x012C-300
Gas : 0x0FA0-4000 Zero offset 0x0010-16
Temp: 0x0258-600'
config() {  # the block's lines as config get prints them, with zgo and crc given
    printf 'zgo=%s\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\ncrc=%s' "$1" "$2"
}

# Every command on one port, at the configured speed. The host compares the frames its
# simulator saw with the ones these send, in this order.
commands() {  # commands TAG PORT
    tag=$1 p="--port $2 --baud $BAUD"
    check "$tag info" 0 "HELLO-DEVICE-1" "" -- $p info
    check "$tag values" 0 "$VALUES" "" -- $p values
    check "$tag adc" 0 "$ADC" "" -- $p adc
    check "$tag show" 0 "" "" -- $p show ch4
    check "$tag config get" 0 "$(config 300 107)" "" -- $p config get
    check "$tag config set" 0 "$(config 301 71)" "" -- $p config set zgo=301
    check "$tag config read back" 0 "$(config 301 71)" "" -- $p config get
    check "$tag restart unconfirmed" 2 "" "restart changes the device: confirm it with --yes" -- $p restart
    check "$tag restart" 0 "" "" -- $p restart --yes
    check "$tag values at 57600" 0 "$VALUES" "" -- --port "$2" --baud 57600 values
    # A few seconds of readings: the header and three rows.
    "$CLI" $p watch --interval 1 --count 3 >/tmp/out 2>/tmp/err
    got=$?
    rows=$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8},1\.25,CH4,-17\.5,3\.71$' /tmp/out)
    if [ "$got" -ne 0 ] || [ "$(head -n 1 /tmp/out)" != "time,gas_percent,gas_kind,temperature_c,battery_v" ] ||
        [ "$rows" -ne 3 ] || [ "$(wc -l </tmp/out)" -ne 4 ] || [ -s /tmp/err ]; then
        fail "$tag watch" "exit status $got, $rows good rows" /tmp/out /tmp/err
    else
        ok "$tag watch"
    fi
}

for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod "/lib/modules/$m.ko" || fail "module $m" "insmod failed"
done
wait_for exists /dev/ttyUSB0 30 && ok "adapter /dev/ttyUSB0" ||
    { fail "adapter /dev/ttyUSB0" "no /dev/ttyUSB0 after 30 s"; finish; }
[ -c /dev/ttyS1 ] && ok "UART /dev/ttyS1" || fail "UART /dev/ttyS1" "no /dev/ttyS1"

# 1. The adapter pulled while a command waits for its reply (the host's simulator holds back
# its first reply, and the host pulls once that command's frame has come).
start=$(now_cs)
echo "VM PULL command"
check "pulled during a command" 3 "" "values: no reply (0 of 11 bytes), the port is gone" -- --port /dev/ttyUSB0 --baud $BAUD values
took=$(($(now_cs) - start))
# Bounded by the reply limit (2 s), starting and ending the program, not by the device.
echo "VM note $(head -n 1 /tmp/err)"
[ "$took" -le 500 ] && ok "pulled during a command: over in $((took * 10)) ms" ||
    fail "pulled during a command" "took ${took}0 ms"
check "port gone" 3 "" "cannot open port /dev/ttyUSB0" -- --port /dev/ttyUSB0 values
echo "VM REPLUG"
if wait_for exists /dev/ttyUSB0 30; then
    ok "adapter back as /dev/ttyUSB0"
else
    fail "adapter back as /dev/ttyUSB0" "not back after 30 s: $(ls /dev | grep ttyUSB)"
    finish
fi

# 2. Every command, on the adapter and on the UART.
commands usb /dev/ttyUSB0
commands uart /dev/ttyS1

# 3. The adapter pulled during a watch and put back a few seconds later by the host: each
# missing reading is reported, the process waits at its interval without spinning, and
# takes readings again once the adapter is back under the same name.
"$CLI" --port /dev/ttyUSB0 --baud $BAUD watch --interval 1 --count 12 >/tmp/watch.out 2>/tmp/watch.err &
watch=$!
end=$(($(now_cs) + 1000))
while [ "$(wc -l </tmp/watch.out)" -lt 3 ] && [ "$(now_cs)" -lt "$end" ]; do sleep 0.05; done
echo "VM PULL watch"
if wait_for gone /dev/ttyUSB0 10; then
    cpu0=$(cpu_ticks $watch) t0=$(now_cs)
    if wait_for exists /dev/ttyUSB0 30; then
        ok "adapter back as /dev/ttyUSB0 during the watch"
    else
        fail "adapter back as /dev/ttyUSB0 during the watch" "not back after 30 s: $(ls /dev | grep ttyUSB)"
    fi
    cpu1=$(cpu_ticks $watch) t1=$(now_cs)
    # Waiting for the adapter costs next to nothing: under a tenth of the time it was away.
    used=$((cpu1 - cpu0)) away=$((t1 - t0))
    if [ -n "$cpu0" ] && [ -n "$cpu1" ] && [ $((used * 10)) -lt "$away" ]; then
        ok "watch idle while unplugged: $((used * 10)) ms of processor in $((away * 10)) ms"
    else
        fail "watch idle while unplugged" "$((used * 10)) ms of processor in $((away * 10)) ms (ticks: ${cpu0:-none} ${cpu1:-none})"
    fi
else
    fail "adapter pulled during the watch" "/dev/ttyUSB0 still there 10 s later"
fi
wait $watch
got=$?
rows=$(grep -c ',1\.25,CH4,-17\.5,3\.71$' /tmp/watch.out)
missing=$(grep -c '^vorlane-cli: watch: .*, the port is gone' /tmp/watch.err)
last=$(tail -n 1 /tmp/watch.out)
if [ "$got" -ne 1 ] || [ $((rows + missing)) -ne 12 ] || [ "$missing" -lt 1 ] || [ "$rows" -lt 3 ] ||
    ! grep -qxF "vorlane-cli: watch: $missing of 12 readings missing" /tmp/watch.err ||
    [ "${last#*,}" != "1.25,CH4,-17.5,3.71" ]; then
    fail "watch across the pull" "exit status $got, $rows readings, $missing reported missing" /tmp/watch.out /tmp/watch.err
else
    echo "VM READINGS $rows"
    ok "watch across the pull: $rows readings, $missing missing, ends with a reading"
fi
check "after the replug" 0 "$VALUES" "" -- --port /dev/ttyUSB0 --baud $BAUD values

# 4. Pulled and put back quickly, between two readings far apart: the watch lets go of the
# dead port at once, so the adapter gets its name back (a port still held open would come
# back as ttyUSB1) and the next reading is taken as if nothing had happened.
"$CLI" --port /dev/ttyUSB0 --baud $BAUD watch --interval 6 --count 2 >/tmp/watch.out 2>/tmp/watch.err &
watch=$!
end=$(($(now_cs) + 1000))
while [ "$(wc -l </tmp/watch.out)" -lt 2 ] && [ "$(now_cs)" -lt "$end" ]; do sleep 0.05; done
echo "VM PULL quick"
wait_for gone /dev/ttyUSB0 10 || fail "adapter pulled between readings" "/dev/ttyUSB0 still there 10 s later"
wait $watch
got=$?
rows=$(grep -c ',1\.25,CH4,-17\.5,3\.71$' /tmp/watch.out)
if [ "$got" -ne 0 ] || [ "$rows" -ne 2 ] || [ -s /tmp/watch.err ]; then
    fail "quick replug between readings" "exit status $got, $rows readings; adapters: $(ls /dev | grep ttyUSB)" \
        /tmp/watch.out /tmp/watch.err
else
    ok "quick replug between readings: both readings, the adapter back as $(ls /dev | grep ttyUSB)"
fi

finish
