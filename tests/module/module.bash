# SPDX-License-Identifier: MIT
# The emulated module's power and console (sourced by tests/module/run):
# each module NAME is a user area ($work/NAME.img, QEMU keeps its blocks)
# and a virtual eMMC state ($work/NAME.emmc, `emmcsim serve` answers the
# repair's commands from it). A power-on starts QEMU on the ast2600-evb
# board with the kernel and the initramfs read from the module's own /boot,
# as its boot loader would; QEMU ends at the guest's reboot (-no-reboot), so
# that every reboot of the module is a power cycle of its card, done here.
#
# Needs: qemu (the patched qemu-system-arm), emmcsim, image (build-image's
# directory), work, key (the run's SSH key).

declare -A module_qemu module_serve module_port module_boots module_console_at

# The kernel's POWER_OFF_NOTIFICATION writes as the card sees them in the
# model's trace: 1 when it initialises the card, 3 (long) when it shuts
# down; and a block of a firmware download.
power_on_note='^qemu CMD6 arg=0x03220101 '
power_off_note='^qemu CMD6 arg=0x03220301 '
download='^qemu CMD25 '

# module_create NAME EMMCSIM-CREATE-OPTION...: a new module from the image:
# its user area (one partition from 1 MiB on, the root with the run's key
# for the user maint) and its virtual eMMC. With provision set to a
# directory, the module comes as an operator left it for a maintenance
# boot: that directory's images and SHA256SUMS in
# /var/lib/mendora-tools/firmware, the flag file for mmcblk0 and, with
# armed set, /etc/mendora-tools/maintenance-boot.
module_create() {
    local name=$1 disk=$work/$1.img root=$work/$1.root.ext4 f
    shift
    rm -f "$disk" "$root" "$work/$name.emmc" "$work/$name".{console,trace,serve.log,qemu.log}
    cp --sparse=always "$image/root.ext4" "$root"
    {
        echo "write $key.pub /home/maint/.ssh/authorized_keys"
        echo "set_inode_field /home/maint/.ssh/authorized_keys uid 1000"
        echo "set_inode_field /home/maint/.ssh/authorized_keys gid 1000"
        echo "set_inode_field /home/maint/.ssh/authorized_keys mode 0100600"
        if [ -n "${provision:-}" ]; then
            echo "mkdir /var/lib/mendora-tools"
            echo "mkdir /var/lib/mendora-tools/firmware"
            for f in "$provision"/*; do
                echo "write $f /var/lib/mendora-tools/firmware/${f##*/}"
            done
            echo "mkdir /etc/mendora-tools"
            for f in repair-mmcblk0 ${armed:+maintenance-boot}; do
                echo "write /dev/null /etc/mendora-tools/$f"
                echo "set_inode_field /etc/mendora-tools/$f mode 0100644"
            done
        fi
    } | debugfs -w -f - "$root" >/dev/null 2>&1
    truncate -s "${module_user_area_mib}M" "$disk"
    echo "start=2048, size=$((module_root_mib * 2048)), type=83" | sfdisk -q "$disk"
    dd if="$root" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
    rm -f "$root"
    "$emmcsim" create "$work/$name.emmc" "$@" --force >/dev/null
    module_boots[$name]=0
}

# module_file NAME PATH OUT: a file of the module's root, read from its
# user area while it is off.
module_file() {
    debugfs -R "dump $2 $3" "$work/$1.img?offset=1048576" 2>/dev/null
    [ -s "$3" ]
}

# module_on NAME [KERNEL-ARGUMENT...]: powers NAME on: serve on its state,
# then QEMU with the kernel and initramfs of its /boot; the console goes to
# $work/NAME.console (appended), the card's trace to $work/NAME.trace.
module_on() {
    local name=$1 sock=$work/$1.sock port
    shift
    module_file "$name" "/boot/vmlinuz-$module_kernel_abi" "$work/$name.vmlinuz"
    module_file "$name" "/boot/initrd.img-$module_kernel_abi" "$work/$name.initrd"
    module_file "$name" "/usr/lib/linux-image-$module_kernel_abi/aspeed-ast2600-evb.dtb" "$work/$name.dtb"
    rm -f "$sock"
    "$emmcsim" trace "$work/$name.emmc" --clear
    module_boots[$name]=$((${module_boots[$name]} + 1))
    "$emmcsim" serve "$work/$name.emmc" --socket "$sock" >> "$work/$name.serve.log" 2>&1 &
    module_serve[$name]=$!
    for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done
    # The same port at every boot: an inventory names it.
    port=${module_port[$name]:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
    module_port[$name]=$port
    echo "=== power on $name, boot ${module_boots[$name]} ($*)" >> "$work/$name.console"
    module_console_at[$name]=$(wc -l < "$work/$name.console")
    "$qemu" -M ast2600-evb -m 1G -no-reboot -display none -monitor none \
        -kernel "$work/$name.vmlinuz" -initrd "$work/$name.initrd" -dtb "$work/$name.dtb" \
        -append "console=ttyS4,115200 root=/dev/mmcblk0p1 rootwait $*" \
        -drive "file=$work/$name.img,format=raw,if=sd,index=2" \
        -chardev "socket,id=emmcmodel,path=$sock" -global emmc.model=emmcmodel \
        -nic "user,hostfwd=tcp:127.0.0.1:$port-:22" \
        -chardev "file,id=console,path=$work/$name.console,append=on" -serial chardev:console \
        -trace enable=sdcard_model_answer -D "$work/$name.trace" \
        2>> "$work/$name.qemu.log" &
    module_qemu[$name]=$!
    echo "${module_serve[$name]} ${module_qemu[$name]}" > "$work/$name.pids"
}

# module_ssh NAME COMMAND...: COMMAND on NAME as the operator.
module_ssh() {
    local name=$1
    shift
    ssh -q -i "$key" -p "${module_port[$name]}" -o BatchMode=yes -o ConnectTimeout=10 \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null maint@127.0.0.1 "$@"
}

# module_wait_ssh NAME: waits until NAME answers over SSH (at most
# module_boot_timeout seconds); prints the seconds it took.
module_wait_ssh() {
    local name=$1 t0=$SECONDS
    while ! module_ssh "$name" true 2>/dev/null; do
        # (A module powered by module_powered has its QEMU in that loop.)
        if { [ -n "${module_qemu[$name]:-}" ] && ! kill -0 "${module_qemu[$name]}" 2>/dev/null; } ||
            [ $((SECONDS - t0)) -gt "$module_boot_timeout" ]; then
            echo "module $name: no SSH after $((SECONDS - t0)) s (console: $work/$name.console)" >&2
            return 1
        fi
        sleep 2
    done
    echo $((SECONDS - t0))
}

# up NAME: waits for NAME's SSH and says how long it took; fails when it
# does not come.
up() {
    local t
    t=$(module_wait_ssh "$1") || return 1
    echo "$1: SSH after $t s"
}

# module_halted NAME: the kernel of this boot has halted or powered off
# (the board has no power switch of its own: the power stays on).
module_halted() {
    tail -n +"${module_console_at[$1]}" "$work/$1.console" |
        grep -Eq 'reboot: (System halted|Power down|Power off not available)'
}

# module_wait_off NAME: waits until NAME is off: QEMU ended (the guest
# rebooted), or the kernel halted (QEMU is then told to quit), or serve
# ended at a power-loss fault (QEMU is then killed). Then serve ends and the
# boot's model trace goes to $work/NAME.boot-N.trace.
module_wait_off() {
    local name=$1 t0=$SECONDS qemu_pid=${module_qemu[$1]}
    while kill -0 "$qemu_pid" 2>/dev/null; do
        if ! kill -0 "${module_serve[$name]}" 2>/dev/null; then
            kill -KILL "$qemu_pid" 2>/dev/null || true
        elif module_halted "$name"; then
            kill -TERM "$qemu_pid" 2>/dev/null || true
        elif [ $((SECONDS - t0)) -gt "${module_off_timeout:-900}" ]; then
            echo "module $name: still on after $((SECONDS - t0)) s; power cut" >&2
            kill -KILL "$qemu_pid" 2>/dev/null || true
        fi
        sleep 1
    done
    wait "$qemu_pid" 2>/dev/null || true
    kill -TERM "${module_serve[$name]}" 2>/dev/null || true
    wait "${module_serve[$name]}" 2>/dev/null || true
    unset "module_qemu[$name]" "module_serve[$name]"
    rm -f "$work/$name.pids"
    "$emmcsim" trace "$work/$name.emmc" > "$work/$name.boot-${module_boots[$name]}.trace"
}

# module_cut NAME: a power loss: QEMU killed, serve ended.
module_cut() {
    kill -KILL "${module_qemu[$1]}" 2>/dev/null || true
    module_wait_off "$1"
}

# module_powered NAME: NAME on a board that powers itself on again after
# every power-off and reboot (a supervisor, or a remote power switch's
# schedule), until $work/NAME.unplugged exists. Runs in the background; each
# boot's model trace is kept as with module_wait_off.
module_powered() {
    # On for as long as its user keeps it on (the run's bound applies).
    local name=$1 module_off_timeout=7200
    echo "$BASHPID" > "$work/$name.powered"
    while [ ! -e "$work/$name.unplugged" ]; do
        module_on "$name"
        module_wait_off "$name"
    done
}

# module_all_off: every module still on loses its power (the run's exit
# trap: no QEMU outlives the run), also those of module_powered.
module_all_off() {
    local name f
    for f in "$work"/*.powered; do
        [ -e "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null || true
    done
    for name in "${!module_qemu[@]}"; do
        module_cut "$name"
    done
    for f in "$work"/*.pids; do
        [ -e "$f" ] && kill -KILL $(cat "$f") 2>/dev/null || true
    done
}
