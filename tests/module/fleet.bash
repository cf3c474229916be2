# SPDX-License-Identifier: MIT
# The playbook over SSH on two emulated modules (sourced by tests/module/run):
# modules F and G, at
# risk, on boards that power themselves on again (module_powered). The
# operator's controller runs contrib/ansible/emmc-repair.yml as a user with
# sudo and the run's key, with emmc_maintenance_boot: the images from the
# controller, the arm, the reboot into the maintenance boot, its power
# cycle, the normal boot, lockscan. The model's trace of every boot says
# what the cards saw.

echo "=== modules F and G: the playbook over SSH ($((SECONDS - started)) s so far)"
fleet=$work/fleet
mkdir -p "$fleet"
fleet_modules=(F G)
{
    echo "[emmc_modules]"
    for name in "${fleet_modules[@]}"; do
        module_create "$name" "${card_options[@]}"
        module_port[$name]=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        echo "$name ansible_port=${module_port[$name]}"
    done
    echo
    echo "[emmc_modules:vars]"
    echo "ansible_host=127.0.0.1"
    echo "ansible_user=maint"
    echo "ansible_ssh_private_key_file=$key"
    echo "ansible_ssh_common_args=-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "emmc_maintenance_boot=true"
    echo "emmc_firmware_source=$images"
} > "$fleet/inventory.ini"
for name in "${fleet_modules[@]}"; do module_powered "$name" & done
for name in "${fleet_modules[@]}"; do up "$name"; done

t0=$SECONDS
status=0
ANSIBLE_CONFIG=$repo/contrib/ansible/ansible.cfg ansible-playbook -i "$fleet/inventory.ini" \
    "$repo/contrib/ansible/emmc-repair.yml" \
    -e "emmc_fleet_dir=$fleet" -e "emmc_summary_file=$fleet/summary.json" \
    -e '{"emmc_waves": [2], "emmc_maintenance_timeout": 2400}' > "$fleet/playbook.log" 2>&1 || status=$?
echo "the playbook ended with status $status after $((SECONDS - t0)) s ($fleet/playbook.log)"
grep -A3 'Show the fleet' "$fleet/playbook.log" | tail -n 2 || true
check "playbook: it ends with status 0" [ "$status" -eq 0 ]

# Both boards off for good; every boot's trace is kept.
for name in "${fleet_modules[@]}"; do
    touch "$work/$name.unplugged"
    module_ssh "$name" 'sudo systemctl poweroff' || true
done
for name in "${fleet_modules[@]}"; do
    pid=$(cat "$work/$name.powered")
    while kill -0 "$pid" 2>/dev/null; do sleep 1; done
done

# summary_of NAME: the module's line of the playbook's summary: its state,
# then its history.
summary_of() {
    python3 -c 'import json, sys
for m in json.load(open(sys.argv[1])):
    if m["module"] == sys.argv[2]:
        print(m["state"]); print("\n".join(m["history"]))' "$fleet/summary.json" "$1"
}
# boots NAME: how many boots of NAME have a trace.
boots() { ls "$work/$1".boot-*.trace | wc -l; }
for name in "${fleet_modules[@]}"; do
    out=$(summary_of "$name" 2>&1) || true
    check "playbook, module $name: repaired, the maintenance boot's final stage in its history" \
        bash -c 'has "$1" "^repaired$" && has "$1" "^maintenance boot: repair-due-stages: the final stage ran" &&
                 has "$1" "^check: repaired$"' _ "$out"
    check "module $name: three boots: the playbook's, the maintenance boot, the normal boot after its power cycle" \
        [ "$(boots "$name")" -eq 3 ]
    check "module $name: nothing sent at the playbook's boot; the kernel's power-off notification at its reboot" \
        bash -c "[ \$(grep -Ec '$download' '$work/$name.boot-1.trace') -eq 0 ] &&
                 grep -E '^qemu CMD6 arg=0x03220[13]01 ' '$work/$name.boot-1.trace' | tail -n 1 | grep -Eq '$power_off_note'"
    check "module $name: every stage in the maintenance boot, no reboot between them" \
        bash -c "[ \$(grep -c '^qemu power-on' '$work/$name.boot-2.trace') -eq 1 ] &&
                 [ \$(grep -Ec '$download' '$work/$name.boot-2.trace') -ge 256 ]"
    check "module $name: the maintenance boot: the kernel's power-on notification at init, its power-off notification after the last download" \
        bash -c "grep -Em1 '$download|$power_on_note' '$work/$name.boot-2.trace' | grep -Eq '$power_on_note' &&
                 grep -E '$download|$power_off_note' '$work/$name.boot-2.trace' | tail -n 1 | grep -Eq '$power_off_note'"
    check "module $name: the normal boot after the power cycle: the kernel's power-on notification, nothing sent" \
        bash -c "[ \$(grep -Ec '$power_on_note' '$work/$name.boot-3.trace') -ge 1 ] &&
                 [ \$(grep -Ec '$download' '$work/$name.boot-3.trace') -eq 0 ]"
done
