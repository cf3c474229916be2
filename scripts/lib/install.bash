# SPDX-License-Identifier: MIT
# Sourced by the scripts/install-* scripts. Each installs with apt-get the
# Debian packages that one route (the build, the armhf cross build, ...)
# uses and that are missing, printing one line for it and keeping apt's and
# dpkg's output in build/<script>.log. Installing needs root: through sudo
# when the caller is not root; without sudo the script stops at once and
# names the packages.

# missing_packages PACKAGE...: prints those not installed, one per line.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' ok installed$' || echo "$p"
    done
}

# start_install WHAT COUNT NEEDED...: the one line for a route about to
# install COUNT things; sets as_root (the command prefix for root), log
# and log_name.
start_install() {
    local what=$1 count=$2 script tree
    shift 2
    script=$(basename "$0")
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "$script: run as root, or install sudo; needed: $*" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    tree=$(cd "$(dirname "$0")/.." && pwd)
    mkdir -p "$tree/build"
    log_name="build/$script.log"
    log="$tree/$log_name"
    : >>"$log"
    # Run as root in someone's work tree, the build directory stays theirs.
    [ "$(id -u)" -ne 0 ] || chown --reference="$tree" "$tree/build" "$log"
    echo "installing $count Debian packages for $what (log: $log_name)"
}

# logged COMMAND...: runs COMMAND with its output in the log; on failure
# shows the end of the log and stops.
logged() {
    echo "+ $*" >>"$log"
    "$@" >>"$log" 2>&1 </dev/null || install_failed "$*"
}

install_failed() {
    tail -n 20 "$log" >&2
    echo "$(basename "$0"): failed: $1 (whole output in $log_name)" >&2
    exit 1
}

# apt_get ARGUMENT...: apt-get as root. A lock held by another apt (an
# unattended upgrade, or a second fresh root sharing this machine's package
# cache) is waited for, ten minutes at most.
apt_get() {
    local waited=0
    while :; do
        echo "+ apt-get $*" >>"$log"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" \
            >>"$log" 2>&1 </dev/null && return
        tail -n 2 "$log" | grep -q 'Could not get lock' && [ $waited -lt 600 ] ||
            install_failed "apt-get $*"
        sleep 10
        waited=$((waited + 10))
    done
}

apt_update() {
    apt_get update
}

# apt_install PACKAGE...: apt-get install as root, recommends left out.
apt_install() {
    apt_get install -y --no-install-recommends "$@"
}

# deny_service_starts: until the script exits, no package may start a
# service while it installs (a policy-rc.d that refuses every start, as
# Debian's build chroots have). One already there is left as it is.
deny_service_starts() {
    local policy=/usr/sbin/policy-rc.d
    [ ! -e "$policy" ] || return 0
    echo "+ $policy: exit 101" >>"$log"
    printf '#!/bin/sh\n# Written by %s while it installs packages: no service starts.\nexit 101\n' \
        "$(basename "$0")" | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    trap '"${as_root[@]}" rm -f '"$policy" EXIT
}

# install_packages WHAT PACKAGE...: the whole step for a route that needs
# nothing but Debian packages.
install_packages() {
    local what=$1 missing
    shift
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -gt 0 ] || return 0
    start_install "$what" ${#missing[@]} "${missing[@]}"
    apt_update
    apt_install "${missing[@]}"
}
