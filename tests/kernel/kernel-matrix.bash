# SPDX-License-Identifier: MIT
# The download on the kernels modules run (sourced by tests/kernel/run after
# whole-repair.bash): each pinned kernel, oldest first, on the repair board
# with the patched QEMU, once per card profile, the virtual eMMC behind it
# with 4 KiB images (8 chunks). In the guest (stage `matrix`): a lone
# CMD23 and CMD25, then the two as one MMC_IOC_MULTI_CMD (mmc_probe
# download), then run 1 in the default mode and the next run with --atomic.
#
# From the model's trace of each boot, one row:
#   lone CMD25      did a CMD12 follow it, and did the card answer it
#   grouped CMD25   the same for the CMD25 of the MULTI_CMD (none: the
#                   kernel sent the CMD23 as the request's sbc)
#   first chunk     did run 1's download go on to its second chunk
#   --atomic        where the first chunk failed: did the next run's
#                   download (the same image again) go through
# The rows go into docs/real-kernel.md and the operator guide
# (tests/docs/kernel_matrix.py); the check compares them with what the
# docs show, KERNEL_TEST_UPDATE=1 writes them.

echo "=== the download on each kernel and card ($((SECONDS - started)) s so far)"
matrix=$repair/matrix
rm -rf "$matrix"
mkdir -p "$matrix"
"$emmcsim" create "$matrix/base.emmc" --firmware-dir "$matrix" --image-size 4096 --force >/dev/null

# matrix_row TRACE: the row's four measured cells, tab-separated.
matrix_row() {
    awk '/^qemu CMD25 data=/ { n++; split($3, d, ":"); digest[n] = d[2]; next }
         /^qemu CMD12 / { stop[n] = /no response/ ? "unanswered" : "answered" }
         # whether the chunk after chunk i is another one (the download went on)
         function went_on(i) { return i < n && digest[i + 1] != digest[i] }
         END {
             lone = 1 in stop ? "CMD12, " stop[1] : "no stop command"
             grouped = 2 in stop ? "CMD12, " stop[2] : "sbc, no stop command"
             if (n < 3) { print lone "\t" grouped "\tno download\tno download"; exit }
             first = went_on(3) ? "succeeds" : "fails"
             atomic = "not run: the default succeeded"
             if (first == "fails") {
                 atomic = "no download"
                 for (i = 4; i <= n; i++)
                     if (digest[i] == digest[3]) {
                         atomic = went_on(i) ? "completes the download" : "fails at the first chunk"
                         break
                     }
             }
             print lone "\t" grouped "\t" first "\t" atomic
         }' "$1"
}

: > "$matrix/rows"
matrix_seconds=""
for k in "${kernels[@]}"; do
    initramfs_kernel=$k guest_images=$matrix build_initramfs "matrix-$k" sdhci sdhci-pltfm sdhci-of-aspeed
    read -r _ version suite < "$cache/kernels/$k/version"
    for profile in illegal answer; do
        name=matrix-$k-$profile
        cp "$matrix/base.emmc" "$matrix/$name.emmc"
        "$emmcsim" set "$matrix/$name.emmc" --stop-after-closed-write "$profile" >/dev/null
        t0=$SECONDS
        boot_kernel=$k boot_initramfs=matrix-$k repair_boot "$name" "matrix/$name" matrix
        matrix_seconds+="$k $profile $((SECONDS - t0)) s; "
        results "$name" probe run-1 atomic >/dev/null
        check "matrix: $k, card $profile: the guest ran to the end" \
            grep -q '^@@@ done' <(tr -d '\r' < "$work/$name/serial.log")
        check "matrix: $k, card $profile: no Oops, panic, BUG or WARNING" \
            quiet_kernel "$work/$name/serial.log"
        printf '%s (%s)\t%s\t%s\n' "$version" "$suite" "$profile" \
            "$(matrix_row "$work/$name/model.trace")" >> "$matrix/rows"
    done
done
column -t -s $'\t' "$matrix/rows" | sed 's/^/    /'

matrix_docs=$repo/tests/docs/kernel_matrix.py
if [ -n "${KERNEL_TEST_UPDATE:-}" ]; then
    python3 "$matrix_docs" write "$matrix/rows"
fi
check "matrix: the rows measured are the ones docs/real-kernel.md shows" \
    same <(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import kernel_matrix as m
print(m.read_block(m.REAL_KERNEL.read_text(), "kernel-matrix"), end="")' "$repo/tests/docs") \
         <(python3 "$matrix_docs" show "$matrix/rows")
