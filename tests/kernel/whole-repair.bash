# SPDX-License-Identifier: MIT
# The whole repair on the real kernel (sourced by tests/kernel/run): the
# ast2600-evb board again, but with the patched QEMU whose eMMC hands the
# repair's commands to `emmcsim serve`, so that the virtual eMMC's state file
# is the card behind the kernel's real SDHCI stack and survives QEMU's
# restarts. Boots, each one power-on of the card:
#
#   runs     module R: lockscan, mendora --dry-run, runs 1, 2 and 3, then the
#            kernel's orderly reboot (QEMU exits, serve keeps the state)
#   confirm  module R: lockscan and mendora after the power cycle
#   one-run  module P: run 1, cut by a power loss in the interim download
#            (a power-loss fault in serve, then QEMU killed)
#   runs     module P again: the repair from where the device stands
#   signal   module S: SIGTERM to run 1 in the middle of the download
#
# KERNEL_TEST_UPDATE=1 writes the programs' outputs over the expected files
# instead of comparing them (then review the diff).

echo "=== whole repair: ast2600-evb, the patched QEMU, emmcsim serve ($((SECONDS - started)) s so far)"
repair=$work/repair
mkdir -p "$repair"
rm -f "$repair"/*.emmc
# The three modules, their images under the names mendora looks for. The
# images are 64 KiB (128 chunks), so that a power loss can land inside a
# download.
"$emmcsim" create "$repair/R.emmc" --firmware-dir "$repair" --image-size 65536 --force >/dev/null
cp "$repair/R.emmc" "$repair/P.emmc"
"$emmcsim" fault "$repair/P.emmc" --power-loss --cmd 25 --nth 40
# Busy polls make each chunk's window long, so that the signal lands in one.
"$emmcsim" create "$repair/S.emmc" --image-size 65536 --busy-polls 40 --force >/dev/null

guest_images=$repair build_initramfs repair sdhci sdhci-pltfm sdhci-of-aspeed

# The card's user area: sparse, a power of two above the model's SEC_COUNT
# (3.6 GiB), one MBR partition as on the eMMC board.
rm -f "$repair/card.img"
truncate -s 4G "$repair/card.img"
dd if="$work/emmc/emmc.img" of="$repair/card.img" bs=512 count=1 conv=notrunc status=none

echo "waiting for the QEMU build ($((SECONDS - started)) s so far)"
if ! wait "$qemu_build"; then
    tail -n 30 "$work/qemu-build.log"
    echo "tests/kernel/run: the QEMU build failed (log: $work/qemu-build.log)" >&2
    exit 1
fi
qemu_build_seconds=$((SECONDS - qemu_build_started))
patched_qemu=$(tail -n 1 "$work/qemu-build.log")
echo "patched QEMU: $patched_qemu (ready after $qemu_build_seconds s)"

repair_boot_seconds=""
# repair_boot NAME MODULE STAGE [APPEND...]: one boot of the repair board
# with MODULE's state behind the card; results in $work/NAME. A power-loss
# fault that fires ends serve, and QEMU is then killed.
repair_boot() {
    local name=$1 module=$2 stage=$3 t0=$SECONDS serve_pid qemu_pid
    shift 3
    local dir=$work/$name sock=$repair/$name.sock
    mkdir -p "$dir"
    if [ -n "${KERNEL_TEST_NO_BOOT:-}" ] && [ -s "$dir/serial.log" ]; then
        return
    fi
    rm -f "$dir/serial.log" "$dir/card.trace" "$sock"
    "$emmcsim" trace "$repair/$module.emmc" --clear
    "$emmcsim" serve "$repair/$module.emmc" --socket "$sock" > "$dir/serve.log" 2>&1 &
    serve_pid=$!
    for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done
    "$patched_qemu" -m 512 -initrd "$work/repair/initramfs.gz" -nic none -no-reboot \
        -display none -monitor none -serial "file:$dir/serial.log" \
        -M ast2600-evb -kernel "$host/boot/vmlinuz-$kver" \
        -dtb "$host/usr/lib/linux-image-$kver/aspeed-ast2600-evb.dtb" \
        -append "console=ttyS4,115200 rdinit=/init kt_board=repair kt_stage=$stage $*" \
        -drive "file=$repair/card.img,format=raw,if=sd,index=2" \
        -chardev "socket,id=emmcmodel,path=$sock" -global emmc.model=emmcmodel \
        -trace 'enable=sdcard_*' -trace enable=sdhci_send_command \
        -trace enable=sdhci_end_transfer -D "$dir/card.trace" \
        2> "$dir/qemu.stderr" &
    qemu_pid=$!
    while kill -0 "$qemu_pid" 2>/dev/null; do
        if ! kill -0 "$serve_pid" 2>/dev/null || [ $((SECONDS - t0)) -gt "$boot_timeout" ]; then
            kill -KILL "$qemu_pid" 2>/dev/null || true
        fi
        sleep 0.2
    done
    wait "$qemu_pid" || echo "qemu ended with status $?" >> "$dir/qemu.stderr"
    kill -TERM "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" || true
    "$emmcsim" trace "$repair/$module.emmc" > "$dir/model.trace"
    "$emmcsim" show "$repair/$module.emmc" > "$dir/model.show"
    repair_boot_seconds+="$name $((SECONDS - t0)) s; "
    echo "boot $name: $((SECONDS - t0)) s"
}

# results NAME SECTION...: the sections as files, and what the programs
# printed, as the guest saw it.
results() {
    local name=$1 s
    shift
    for s in "$@"; do
        section "$name" "$s" > "$work/$name/$s.out"
        section "$name" "$s.err" > "$work/$name/$s.err"
        echo "--- $name: $s (exit status $(status "$name" "$s"))"
        awk 1 "$work/$name/$s.out" "$work/$name/$s.err" # a last line without its newline gets one
    done
}

# printed NAME SECTION EXPECTED-FILE STATUS: the section's output is the
# expected file's and its status STATUS, nothing on stderr.
printed() {
    local name=$1 s=$2 file=$expected/$3 want=$4 st
    if [ -n "${KERNEL_TEST_UPDATE:-}" ]; then
        cp "$work/$name/$s.out" "$file"
    fi
    st=$(status "$name" "$s")
    same "$file" "$work/$name/$s.out" || return 1
    [ "$st" = "$want" ] || { echo "exit status ${st:-none}, expected $want"; return 1; }
    same /dev/null "$work/$name/$s.err"
}

# model_has NAME PATTERN: the model's trace of that boot has a matching line.
model_has() { grep -qE "$2" "$work/$1/model.trace" || { echo "no line matching $2"; return 1; }; }
shows() { grep -qx "$2" "$work/$1/model.show" || { cat "$work/$1/model.show"; return 1; }; }

# --- module R: the whole repair, then the power cycle and the confirmation
repair_boot repair-runs R runs
results repair-runs lockscan dry-run run-1 run-2 run-3
check "whole repair: the guest ran every run" grep -q '^@@@ end run-3 ' <(tr -d '\r' < "$work/repair-runs/serial.log")
check "whole repair: no Oops, panic, BUG or WARNING" quiet_kernel "$work/repair-runs/serial.log"
check "whole repair: lockscan before the repair: at risk" printed repair-runs lockscan repair-lockscan-at-risk.out 0
check "whole repair: the dry run on /dev/mmcblk0" printed repair-runs dry-run repair-dry-run.out 0
check "whole repair: run 1 (steps 1 and 2)" printed repair-runs run-1 repair-run-1.out 0
check "whole repair: run 2 (step 3)" printed repair-runs run-2 repair-run-2.out 0
check "whole repair: run 3 (step 4)" printed repair-runs run-3 repair-run-3.out 0
# Linux writes POWER_OFF_NOTIFICATION := 1 when it initialises the card and
# := 3 when it shuts down: both reach the model through QEMU.
check "whole repair: the kernel's POWER_OFF_NOTIFICATION := 1 at card init reached the model" \
    model_has repair-runs '^qemu CMD6 arg=0x03220101 '
check "whole repair: the kernel's POWER_OFF_NOTIFICATION := 3 at the reboot reached the model" \
    model_has repair-runs '^qemu CMD6 arg=0x03220301 '
check "whole repair: after the reboot the device runs the final firmware" shows repair-runs 'revision: final'

repair_boot repair-confirm R confirm
results repair-confirm lockscan mendora
check "confirmation: lockscan after the power cycle: repaired" \
    printed repair-confirm lockscan repair-lockscan-repaired.out 0
check "confirmation: mendora after the power cycle: recovered" \
    printed repair-confirm mendora repair-mendora-recovered.out 0
check "confirmation: no Oops, panic, BUG or WARNING" quiet_kernel "$work/repair-confirm/serial.log"

# --- module P: power lost in the middle of the interim download
repair_boot repair-power-loss P one-run
results repair-power-loss lockscan
check "power loss: it struck in the interim download (the 40th CMD25)" \
    model_has repair-power-loss '^power-loss before CMD25 '
check "power loss: the device still runs the blank firmware" shows repair-power-loss 'revision: blank'
check "power loss: FFU mode is off after the power cycle" shows repair-power-loss 'ffu mode: off'
repair_boot repair-resume P runs
results repair-resume lockscan dry-run run-1 run-2 run-3
check "power loss, then the runs again: each prints what it printed without the loss" eval '
    for s in lockscan dry-run run-1 run-2 run-3; do
        same "$work/repair-runs/$s.out" "$work/repair-resume/$s.out" || exit 1
        [ "$(status repair-resume "$s")" = "$(status repair-runs "$s")" ] || { echo "$s: status"; exit 1; }
    done'
check "power loss, then the runs again: the device runs the final firmware" \
    shows repair-resume 'revision: final'

# --- module S: SIGTERM in a chunk
repair_boot repair-signal S signal kt_signal_after=4
results repair-signal mendora
check "signal: mendora ended by SIGTERM (status 143)" eval '[ "$(status repair-signal mendora)" = 143 ]'
check "signal: the download had begun" model_has repair-signal '^qemu CMD25 arg=0xffffffff '
check "signal: FFU mode is off afterwards" shows repair-signal 'ffu mode: off'
check "signal: the last command mendora sent left FFU mode (CMD6 MODE_CONFIG := 0)" eval '
    [ "$(grep -E "^qemu CMD(6|25) " "$work/repair-signal/model.trace" | grep -v " arg=0x0322" | tail -n 1 |
        cut -d" " -f2,3)" = "CMD6 arg=0x031e0000" ]'

# --- the host model held against the real kernel
# The same programs on the virtual eMMC behind the modelled Linux 6.12 host
# (create --host linux-6.12-sdhci), then its orderly reboot. Its trace marks
# the commands the host added ("host CMD..."); QEMU's trace of the whole
# repair's boot gives what the card received, the kernel's commands
# included. From lockscan's first command to the power going off the two
# lists must agree command for command; what the kernel sends when it
# initialises the card after the power cycle is listed in
# docs/real-kernel.md.
host_model=$repair/host-model
rm -rf "$host_model"
mkdir -p "$host_model"
# QEMU's SDHCI does not report the card's unanswered automatic CMD12, so
# the real stack sees the download's writes succeed: the model's card
# answers it, to the same effect.
"$emmcsim" create "$host_model/H.emmc" --host linux-6.12-sdhci --firmware-dir "$host_model" \
    --stop-after-closed-write answer --image-size 65536 --force >/dev/null
(
    cd "$host_model"
    for args in "$native_build/check/lockscan H.emmc" "$native_build/repair/mendora --dry-run H.emmc" \
                "$native_build/repair/mendora H.emmc" "$native_build/repair/mendora H.emmc" \
                "$native_build/repair/mendora H.emmc"; do
        # shellcheck disable=SC2086 # the words of one command line
        "$emmcsim" run --fast-sleep H.emmc -- $args > /dev/null 2>&1 || true
    done
    "$emmcsim" power-cycle H.emmc --reboot
)
# model_commands TRACE: "CMD<n> arg=0x<8 hex> program|host" per command, up
# to the power cycle.
model_commands() {
    awk '/^power-cycle/ { exit }
         /^(host )?CMD[0-9]+ / { who = "program"; if ($1 == "host") { who = "host"; $0 = substr($0, 6) }
                                 print $1, $2, who }' "$1"
}
# qemu_card_commands TRACE: "CMD<n> arg=0x<8 hex>" per command the card
# received (answered by QEMU's card or by the model), from the first
# command of the programs (lockscan's CMD56) on.
qemu_card_commands() {
    awk '/^sdcard_normal_command |^sdcard_model_answer / {
             for (i = 1; i <= NF; i++) if ($i ~ /^CMD[0-9]+$/) { op = $i; arg = $(i + 2) }
             sub(/^CMD0*/, "CMD", op); if (op == "CMD") op = "CMD0"
             if (op == "CMD56" && arg == "0x00000011") on = 1
             if (on) print op, "arg=" arg
         }' "$1"
}
"$emmcsim" trace "$host_model/H.emmc" > "$host_model/trace"
model_commands "$host_model/trace" > "$work/repair-runs/host-model-commands.txt"
qemu_card_commands "$work/repair-runs/card.trace" > "$work/repair-runs/card-commands.txt"
# The one difference left (docs/real-kernel.md): the kernel polls CMD13
# until the card is ready for data, the model sends one poll; a run of
# CMD13s counts as one on both sides.
squeeze_polls() { awk '!($1 == "CMD13" && prev == "CMD13") { print } { prev = $1 }'; }
check "host model: the card-side commands through QEMU are the host model's, command for command" \
    same <(cut -d' ' -f1,2 "$work/repair-runs/host-model-commands.txt" | squeeze_polls) \
         <(squeeze_polls < "$work/repair-runs/card-commands.txt")
