# SPDX-License-Identifier: MIT
# Sourced by the scripts that build a throwaway Debian 12 root with
# mmdebstrap (as root): scripts/check-fresh and tests/fleet/ssh-hosts.

# debian_root ROOT LOG PACKAGES [MMDEBSTRAP-OPTION...]: builds ROOT
# (--variant=minbase plus PACKAGES, comma-separated) from the archive that
# this machine's apt uses, with mmdebstrap's output in LOG. The machine's
# apt cache is mounted into the root while apt fills it, so .deb files are
# fetched once per machine, and nothing of mmdebstrap's may delete from it.
# dpkg skips its fsync calls (force-unsafe-io): the root is thrown away.
debian_root() {
    local root=$1 log=$2 packages=$3 cache=/var/cache/apt/archives sources=() f
    shift 3
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ ! -s "$f" ] || sources+=("$f")
    done
    mmdebstrap --variant=minbase --include="$packages" \
        --skip=essential/unlink,cleanup/apt/cache --dpkgopt=force-unsafe-io \
        --setup-hook='mkdir -p "$1'"$cache"'" && mount --bind '"$cache"' "$1'"$cache"'"' \
        --customize-hook='umount "$1'"$cache"'"' \
        "$@" bookworm "$root" "${sources[@]}" >"$log" 2>&1
}
