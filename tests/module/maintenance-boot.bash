# SPDX-License-Identifier: MIT
# The maintenance boot on the emulated module (sourced by tests/module/run):
# modules A (the operator's way, over SSH), P (a power loss in the interim
# download), N (no risk) and S (stuck). The model's trace of each boot is
# $work/NAME.boot-N.trace.

# module_put NAME DIR: DIR's files to the module's firmware directory, the
# flag file for mmcblk0 and the repair unit enabled, as an operator does.
module_put() {
    scp -q -i "$key" -P "${module_port[$1]}" -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null "$2"/* maint@127.0.0.1:/tmp/
    module_ssh "$1" 'set -e
        sudo mkdir -p /var/lib/mendora-tools/firmware /etc/mendora-tools
        cd /tmp && sudo mv FW_* SHA256SUMS /var/lib/mendora-tools/firmware/
        sudo touch /etc/mendora-tools/repair-mmcblk0
        sudo systemctl enable --quiet mendora-repair@mmcblk0.service'
}

# module_reboot NAME [maintenance]: the module's own reboot (armed for a
# maintenance boot first); QEMU ends at it, as the supply is cut.
module_reboot() {
    local arm=
    [ "${2:-}" != maintenance ] || arm='sudo touch /etc/mendora-tools/maintenance-boot && '
    module_ssh "$1" "${arm}sudo systemctl reboot" || true
    module_wait_off "$1"
}

# power_off NAME: the module's own power-off; the kernel halts and the
# test switches QEMU off.
power_off() {
    module_ssh "$1" 'sudo systemctl poweroff' || true
    module_wait_off "$1"
}

# stays_off NAME: the module powered off on its own at the end of this boot
# (the kernel halted after its shutdown).
stays_off() { module_halted "$1"; }

echo "=== module A: normal boot ($((SECONDS - started)) s so far)"
module_create A "${card_options[@]}"
module_on A
up A
module_put A "$images"
out=$(module_ssh A 'sudo lockscan /dev/mmcblk0' 2>&1) || true
echo "$out"
check "normal boot: lockscan: at risk" has "$out" 'at risk'
out=$(module_ssh A 'cd /var/lib/mendora-tools/firmware && sudo mendora --dry-run /dev/mmcblk0' 2>&1) || true
grep -E 'no-rw-mount|^ready|^not ready' <<<"$out" || true
check "normal boot: the dry run is not ready and names the root's mount" \
    has "$out" '^ *no-rw-mount +fail +in use read-write from mmcblk0: / \(179:1\)'
out=$(module_ssh A 'sudo systemctl start mendora-repair@mmcblk0.service;
    sudo systemctl show -p ConditionResult mendora-repair@mmcblk0.service') || true
check "normal boot: the repair unit does not run (no maintenance boot)" has "$out" '^ConditionResult=no'
module_reboot A maintenance
check "normal boot: no firmware download reached the card" [ "$(count A 1 "$download")" -eq 0 ]

echo "=== module A: maintenance boot"
module_on A
module_wait_off A
console=$(tail -n +"${module_console_at[A]}" "$work/A.console" | tr -d '\r')
grep '^mendora-tools:' <<<"$console" || true
check "maintenance boot: the module powered off on its own after the final stage" stays_off A
check "maintenance boot: the final stage ran" has "$console" 'the final stage ran'
check "maintenance boot: one power-on of the card, no reboot between the stages" \
    [ "$(count A 2 '^qemu power-on')" -eq 1 ]
check "maintenance boot: the interim and final downloads reached the card" \
    [ "$(count A 2 "$download")" -ge 256 ]
check "maintenance boot: the kernel's power-off notification at the shutdown, after the last download" \
    bash -c "grep -E '$download|$power_off_note' '$work/A.boot-2.trace' | tail -n 1 | grep -Eq '$power_off_note'"

echo "=== module A: normal boot after the power cycle"
module_on A
up A
out=$(module_ssh A 'sudo lockscan /dev/mmcblk0' 2>&1) || true
echo "$out"
check "after the power cycle: lockscan: repaired" has "$out" 'has been repaired'
out=$(module_ssh A 'ls /etc/mendora-tools; sudo cat /var/lib/mendora-tools/repair-mmcblk0.json') || true
check "after the power cycle: the maintenance boot cleared itself and kept the final stage's record" \
    bash -c 'lacks "$1" "^maintenance-boot$" && has "$1" "\"stage\":\{\"id\":\"final-stage\""' _ "$out"
module_reboot A maintenance
# A boot's model trace is there once the module is off.
check "after the power cycle: the kernel's power-on notification at init" \
    [ "$(count A 3 "$power_on_note")" -ge 1 ]
# check_left_alone MODULE WHAT: the booted MODULE's maintenance boot found
# nothing due, cleared its arm and let the normal boot go on.
check_left_alone() {
    local out
    out=$(module_ssh "$1" 'ls /etc/mendora-tools /var/lib/mendora-tools; cat /run/mendora-tools/maintenance-boot.log') || true
    check "$2: the maintenance boot finds nothing due, clears itself, the boot goes on" \
        bash -c 'has "$1" "nothing is due" && lacks "$1" "^maintenance-boot$|held"' _ "$out"
}
echo "=== module A: maintenance boot on the repaired module"
module_on A
up A
check_left_alone A "repaired module"
power_off A
check "repaired module: no download reached the card" [ "$(count A 4 "$download")" -eq 0 ]

# Modules P, N and S come as an operator left them for a maintenance boot:
# images, flag file and the arm in place (provision, armed).
echo "=== module P: a power loss in the interim download ($((SECONDS - started)) s so far)"
provision=$images armed=1 module_create P "${card_options[@]}"
"$emmcsim" fault "$work/P.emmc" --power-loss --cmd 25 --nth 40
module_on P
module_wait_off P
check "power loss: the model cut the power at the 40th block of the interim download" \
    [ "$(count P 1 '^power-loss before CMD25 ')" -eq 1 ]
module_on P
module_wait_off P
check "power loss: the next maintenance boot completed the stages and powered off" stays_off P
module_on P
up P
out=$(module_ssh P 'sudo lockscan /dev/mmcblk0' 2>&1) || true
check "power loss: lockscan after the power cycle: repaired" has "$out" 'has been repaired'
power_off P

echo "=== module N: no risk ($((SECONDS - started)) s so far)"
provision=$images armed=1 module_create N "${card_options[@]}" --health no-risk
# What a repair would change: the kernel writes POWER_OFF_NOTIFICATION at
# every init and shutdown, and the boot reads the card.
card_state() { "$emmcsim" show "$1" | grep -v -e '^power-off notification:' -e '^commands:'; }
before=$(card_state "$work/N.emmc")
module_on N
up N
check_left_alone N "no risk"
power_off N
check "no risk: nothing reached the card but reads" [ "$(count N 1 "$download")" -eq 0 ]
check "no risk: the card is as it was (but for the kernel's POWER_OFF_NOTIFICATION)" \
    [ "$(card_state "$work/N.emmc")" = "$before" ]

echo "=== module S: stuck, a card that refuses the interim image ($((SECONDS - started)) s so far)"
# The interim image of another card: the same name, size and SHA256SUMS
# line, other bytes; the card takes the download and does not install it.
stuck=$work/images.stuck
rm -rf "$stuck"
cp -r "$images" "$stuck"
interim=$(cd "$stuck" && ls FW_*_00_FFU_*)
head -c 65536 /dev/zero | tr '\0' '\132' > "$stuck/$interim"
(cd "$stuck" && sha256sum FW_* > SHA256SUMS)
provision=$stuck armed=1 module_create S "${card_options[@]}"
module_on S
up S
out=$(module_ssh S 'ls /etc/mendora-tools /var/lib/mendora-tools; cat /run/mendora-tools/maintenance-boot.log;
    cat /var/lib/mendora-tools/repair-mmcblk0.held') || true
echo "$out" | grep -E '^repair-due-stages|^held' || true
check "stuck: the module is held and reported, the arm cleared, the normal boot goes on" \
    bash -c 'has "$1" "^repair-mmcblk0.held$" && has "$1" "^held since" && lacks "$1" "^maintenance-boot$"' _ "$out"
module_ssh S 'sudo systemctl reboot' || true
module_wait_off S
# Armed again from the boot loader's side: the kernel flag.
module_on S mendora.maintenance
up S
out=$(module_ssh S 'cat /run/mendora-tools/maintenance-boot.log; sudo systemctl show -p ConditionResult mendora-repair@mmcblk0.service') || true
check "stuck: the next maintenance boot sends nothing (held), nor does the repair unit" \
    bash -c 'has "$1" "held" && has "$1" "^ConditionResult=no"' _ "$out"
power_off S
check "stuck: no download at the boot after the hold" [ "$(count S 2 "$download")" -eq 0 ]
