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
#   runs     module A, a card that does not answer a CMD12 after a closed-
#            ended write (JEDEC): the dry run and the runs with --atomic
#   modes    module M: a reader of the user area throughout, run 1 in the
#            default mode, run 2, run 3 with --atomic, each timed
#   warm     module W, a card whose new firmware takes effect only when its
#            supply is cut, at step 4: the run, then the kernel's reboot as
#            a reset that keeps the card's supply (QEMU runs on), lockscan
#            in the boot after it; then the supply cut (QEMU ends)
#   confirm  module W after the power-off and power-on
#
# R, P, S and M answer that CMD12, as the default mode on this kernel and
# board needs (its controller adds one after each lone CMD25; see
# kernel-matrix.bash for the other card).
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
"$emmcsim" create "$repair/A.emmc" --firmware-dir "$repair" --image-size 65536 --force >/dev/null
cp "$repair/A.emmc" "$repair/R.emmc"
"$emmcsim" set "$repair/R.emmc" --stop-after-closed-write answer >/dev/null
cp "$repair/R.emmc" "$repair/P.emmc"
cp "$repair/R.emmc" "$repair/M.emmc"
"$emmcsim" fault "$repair/P.emmc" --power-loss --cmd 25 --nth 40
# Busy polls make each chunk's window long, so that the signal lands in one.
"$emmcsim" create "$repair/S.emmc" --image-size 65536 --busy-polls 40 \
    --stop-after-closed-write answer --force >/dev/null
# Step 4 due (the interim firmware, its status byte 1), as R before run 3.
"$emmcsim" create "$repair/W.emmc" --firmware-dir "$repair" --image-size 65536 \
    --activation power-cycle --stop-after-closed-write answer --force >/dev/null
"$emmcsim" set "$repair/W.emmc" --rev interim --status 1 >/dev/null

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

# The patched binary without a model: the eMMC board's boot again, whose
# programs must print what they printed with Debian's QEMU and whose card
# must receive the same commands: QEMU's own card as upstream's.
mkdir -p "$work/emmc-patched"
cp "$work/emmc/initramfs.gz" "$work/emmc-patched/"
qemu=$patched_qemu boot emmc-patched -M ast2600-evb -kernel "$(vmlinuz "$kver")" \
    -dtb "$(board_dtb "$kver")" -append "console=ttyS4,115200 rdinit=/init kt_board=emmc" \
    -drive "file=$work/emmc/emmc.img,format=raw,if=sd,index=2" >/dev/null
for name in lockscan mmc-extcsd mendora probe; do
    section emmc-patched "$name" > "$work/emmc-patched/$name.out"
    check "patched QEMU without a model: $name prints what it printed with Debian's QEMU" \
        same "$work/emmc/$name.out" "$work/emmc-patched/$name.out"
done
card_commands "$work/emmc-patched/card.trace" > "$work/emmc-patched/card-commands.txt"
check "patched QEMU without a model: its card received the commands Debian's QEMU's card did" \
    same "$work/emmc/card-commands.txt" "$work/emmc-patched/card-commands.txt"
check "patched QEMU without a model: no command went to a model" \
    bash -c "! grep -q '^sdcard_model_answer' '$work/emmc-patched/card.trace'"

repair_boot_seconds=""
# repair_boot NAME MODULE STAGE [APPEND...]: one boot of the repair board
# with MODULE's state behind the card; results in $work/NAME. A power-loss
# fault that fires ends serve, and QEMU is then killed. The kernel is
# boot_kernel's (default: the newest), the initramfs boot_initramfs's
# (default: the repair board's). With boot_warm set, the guest's reboot is a
# reset of the machine while QEMU runs on, and QEMU is ended once the guest
# halted (the kernel's "System halted").
repair_boot() {
    local name=$1 module=$2 stage=$3 t0=$SECONDS serve_pid qemu_pid
    local kernel=${boot_kernel:-$kver} initramfs=$work/${boot_initramfs:-repair}/initramfs.gz
    local reboot_ends=(-no-reboot)
    [ -z "${boot_warm:-}" ] || reboot_ends=()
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
    "$patched_qemu" -m 512 -initrd "$initramfs" -nic none "${reboot_ends[@]}" \
        -display none -monitor none -serial "file:$dir/serial.log" \
        -M ast2600-evb -kernel "$(vmlinuz "$kernel")" -dtb "$(board_dtb "$kernel")" \
        -append "console=ttyS4,115200 rdinit=/init kt_board=repair kt_stage=$stage $*" \
        -drive "file=$repair/card.img,format=raw,if=sd,index=2" \
        -chardev "socket,id=emmcmodel,path=$sock" -global emmc.model=emmcmodel \
        -trace 'enable=sdcard_*' -trace enable=sdhci_send_command \
        -trace enable=sdhci_end_transfer -trace enable=sdhci_error -D "$dir/card.trace" \
        2> "$dir/qemu.stderr" &
    qemu_pid=$!
    while kill -0 "$qemu_pid" 2>/dev/null; do
        if ! kill -0 "$serve_pid" 2>/dev/null || [ $((SECONDS - t0)) -gt "$boot_timeout" ]; then
            kill -KILL "$qemu_pid" 2>/dev/null || true
        elif [ -n "${boot_warm:-}" ] && grep -q 'reboot: System halted' "$dir/serial.log" 2>/dev/null; then
            kill -TERM "$qemu_pid" 2>/dev/null || true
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

# --- module A: the card of JEDEC's state table; --atomic throughout
# (the default fails at its first chunk there: kernel-matrix.bash)
repair_boot repair-atomic A runs kt_mode=--atomic
results repair-atomic lockscan dry-run run-1 run-2 run-3
check "atomic: no Oops, panic, BUG or WARNING" quiet_kernel "$work/repair-atomic/serial.log"
check "atomic: runs 1, 2 and 3 print what the default mode prints on the answering card" eval '
    for s in run-1 run-2 run-3; do
        same "$work/repair-runs/$s.out" "$work/repair-atomic/$s.out" || exit 1
        [ "$(status repair-atomic "$s")" = 0 ] || { echo "$s: status"; exit 1; }
        same /dev/null "$work/repair-atomic/$s.err" || exit 1
    done'
check "atomic: no CMD12 reached the card" eval '! grep -E "^qemu CMD12 " "$work/repair-atomic/model.trace"'
check "atomic: after the reboot the device runs the final firmware" shows repair-atomic 'revision: final'

# --- module W: a reboot that keeps the card's supply on (QEMU resets the
# machine and sends the model message type 3), on a card that takes the
# final firmware only when its supply is cut; then the supply cut
# The boot's mark in the user area: 3 GiB in, past the partition.
warm_mark=6291456
dd if=/dev/zero of="$repair/card.img" bs=512 seek=$warm_mark count=1 conv=notrunc status=none
boot_warm=1 repair_boot repair-warm W warm kt_mark_at=$warm_mark
results repair-warm lockscan run-3 after-reboot after-reboot-json after-reboot-dry-run
check "warm reboot: run 3 (step 4) as on the card that installs at once" \
    printed repair-warm run-3 repair-run-3.out 0
check "warm reboot: the guest booted again in the same QEMU, the card's supply kept" eval '
    grep -q "^@@@ end after-reboot " <(tr -d "\r" < "$work/repair-warm/serial.log") &&
    [ "$(grep -c "^qemu power-on" "$work/repair-warm/model.trace")" = 1 ]'
check "warm reboot: POWER_OFF_NOTIFICATION := 3, the reset (message type 3), then := 1 at the new init" \
    eval '[ "$(awk "/^qemu CMD6 arg=0x03220[13]01 / { printf \"%s \", \$3 } /^qemu reset, supply kept/ { printf \"reset \" }" \
               "$work/repair-warm/model.trace")" = "arg=0x03220101 arg=0x03220301 reset arg=0x03220101 arg=0x03220301 " ]'
check "warm reboot: the final firmware waits for the supply cut" shows repair-warm 'pending install: final'
check "warm reboot: lockscan gives no verdict (nothing printed, status 0)" \
    eval 'same /dev/null "$work/repair-warm/after-reboot.out" && exited_cleanly repair-warm after-reboot'
check "warm reboot: lockscan --json says repair-in-progress, never repaired" eval '
    grep -q "\"outcome\":\"repair-in-progress\"" "$work/repair-warm/after-reboot-json.out"'
check "warm reboot: the dry run names step 4 again" \
    grep -qE '^  stage +pass  step 4:' "$work/repair-warm/after-reboot-dry-run.out"
repair_boot repair-warm-confirm W confirm
results repair-warm-confirm lockscan
check "warm reboot, then the power-off and power-on: lockscan says repaired" \
    printed repair-warm-confirm lockscan repair-lockscan-repaired.out 0
check "warm reboot, then the power-off and power-on: the device runs the final firmware" \
    shows repair-warm-confirm 'revision: final'

# --- module M: the default and --atomic with another reader of the card
# foreign_reads TRACE: one line per chunk, FFU mode on (CMD6 MODE_CONFIG
# := 1) to off (:= 0): the block reads (CMD17, CMD18) the card received
# in between.
foreign_reads() {
    awk '/^sdcard_normal_command |^sdcard_model_answer / {
             for (i = 1; i <= NF; i++) if ($i ~ /^CMD[0-9]+$/) { op = $i; arg = $(i + 2) }
             if (op == "CMD06" && arg == "0x031e0100") { on = 1; reads = 0 }
             else if (op == "CMD06" && arg == "0x031e0000" && on) { print reads; on = 0 }
             else if (on && (op == "CMD17" || op == "CMD18")) reads++
         }' "$1"
}
repair_boot repair-modes M modes
results repair-modes run-1 run-2 run-3
chunks=$((65536 / 512))
foreign_reads "$work/repair-modes/card.trace" > "$work/repair-modes/foreign-reads"
# reads_in FIRST LAST: of chunks FIRST to LAST, those with a read inside,
# and the reads.
reads_in() {
    sed -n "$1,$2p" "$work/repair-modes/foreign-reads" | awk '$1 { c++; r += $1 } END { print c + 0, r + 0 }'
}
read -r default_chunks default_reads < <(reads_in 1 "$chunks")
read -r atomic_chunks atomic_reads < <(reads_in $((chunks + 1)) $((2 * chunks)))
echo "a reader beside the download: default mode $default_reads block reads inside" \
    "$default_chunks of $chunks chunks; --atomic $atomic_reads inside $atomic_chunks"
check "modes: both downloads ran whole ($((2 * chunks)) chunks)" \
    eval '[ "$(wc -l < "$work/repair-modes/foreign-reads")" = $((2 * chunks)) ]'
check "modes: the default mode lets the reader's commands in between a chunk's switches" \
    eval '[ "$default_chunks" -gt 0 ]'
check "modes: --atomic lets none in" eval '[ "$atomic_chunks" = 0 ]'
check "modes: runs 1 to 3 print what they print without the reader" eval '
    for s in run-1 run-2 run-3; do
        same "$work/repair-runs/$s.out" "$work/repair-modes/$s.out" || exit 1
    done'
for s in run-1 run-3; do
    section repair-modes "$s.seconds" > "$work/repair-modes/$s.seconds"
done
default_seconds=$(cat "$work/repair-modes/run-1.seconds")
atomic_seconds=$(cat "$work/repair-modes/run-3.seconds")
echo "one 64 KiB download each on the same boot: run 1 (default) $default_seconds s," \
    "run 3 (--atomic) $atomic_seconds s"
if [ -n "${KERNEL_TEST_UPDATE:-}" ]; then
    {
        echo "Measured by \`tests/kernel/run\` (its \`modes\` boot: Linux $kver, the patched"
        echo "QEMU, the virtual eMMC behind it, a reader of the user area running"
        echo "throughout), on one boot, the wall time in the guest:"
        echo
        echo "| Run | Mode | Wall time |"
        echo "|---|---|---|"
        echo "| run 1: step 1 and the 64 KiB interim image ($chunks chunks) | default | $default_seconds s |"
        echo "| run 3: step 4, the 64 KiB final image ($chunks chunks) | \`--atomic\` | $atomic_seconds s |"
        echo
        echo "The reader's block reads inside a chunk's FFU window: $default_reads in"
        echo "$default_chunks of $chunks chunks in the default mode, $atomic_reads with \`--atomic\`."
    } > "$work/repair-modes/performance.md"
    python3 "$repo/tests/docs/kernel_matrix.py" block "$repo/docs/performance.md" real-stack \
        "$work/repair-modes/performance.md"
fi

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
# The same card as R's, which answers the automatic CMD12, so that both
# sides see the same answers.
"$emmcsim" create "$host_model/H.emmc" --host linux-6.12-sdhci --firmware-dir "$host_model" \
    --image-size 65536 --stop-after-closed-write answer --force >/dev/null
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
# model_commands TRACE: "CMD<n> arg=0x<8 hex> ANSWER program|host" per
# command, up to the power cycle; ANSWER says of a CMD12 whether the card
# answered it, "-" for the others.
model_commands() {
    awk '/^power-cycle/ { exit }
         /^(host )?CMD[0-9]+ / { who = "program"; if ($1 == "host") { who = "host"; $0 = substr($0, 6) }
                                 answer = "-"
                                 if ($1 == "CMD12") answer = /no response/ ? "unanswered" : "answered"
                                 print $1, $2, answer, who }' "$1"
}
# qemu_card_commands TRACE: "CMD<n> arg=0x<8 hex> ANSWER" per command the
# card received (answered by QEMU's card or by the model), from the first
# command of the programs (lockscan's CMD56) on; ANSWER as above, from the
# model's answer (2: no response).
qemu_card_commands() {
    awk '/^sdcard_normal_command |^sdcard_model_answer / {
             for (i = 1; i <= NF; i++) if ($i ~ /^CMD[0-9]+$/) { op = $i; arg = $(i + 2) }
             sub(/^CMD0*/, "CMD", op); if (op == "CMD") op = "CMD0"
             answer = "-"
             if (op == "CMD12") answer = /^sdcard_model_answer .* answer 2 / ? "unanswered" : "answered"
             if (op == "CMD56" && arg == "0x00000011") on = 1
             if (on) print op, "arg=" arg, answer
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
    same <(cut -d' ' -f1-3 "$work/repair-runs/host-model-commands.txt" | squeeze_polls) \
         <(squeeze_polls < "$work/repair-runs/card-commands.txt")
awk '{ n++ } $4 == "host" { host++ } $1 == "CMD12" { stop++; if ($3 == "answered") answered++ }
     END { printf "host model: %d commands, %d of them added by the host, %d CMD12 (%d answered)\n",
                  n, host, stop, answered }' "$work/repair-runs/host-model-commands.txt"
awk '{ n++ } $1 == "CMD12" { stop++; if ($3 == "answered") answered++ }
     END { printf "real kernel: %d commands, %d CMD12 (%d answered)\n", n, stop, answered }' \
    "$work/repair-runs/card-commands.txt"
