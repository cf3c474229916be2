# SPDX-License-Identifier: MIT
# A private apt state for the real-kernel test's downloads (sourced by
# fetch-packages and build-qemu): its own sources list, package lists and
# cache under one directory, so that the machine's apt configuration stays
# untouched and no root is needed.

# archive_uri: the URI that serves bookworm's main component on this machine,
# from a deb822 .sources file or a one-line sources.list entry.
archive_uri() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 uri = ""; suites = ""; comps = ""; enabled = 1
                 for (i = 1; i <= NF; i++) {
                     if ($i ~ /^URIs:/) uri = $i
                     if ($i ~ /^Suites:/) suites = $i
                     if ($i ~ /^Components:/) comps = $i
                     if ($i ~ /^Enabled: *no/) enabled = 0
                 }
                 if (enabled && suites ~ /[ \t]bookworm([ \t]|$)/ && comps ~ /[ \t]main([ \t]|$)/) {
                     sub(/^URIs: */, "", uri); split(uri, u, " "); print u[1]; exit
                 }
             }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] || continue
        awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++
                           if ($(i + 1) == "bookworm") { print $i; exit } }' "$f"
    done | head -n 1
}

# apt_state DIR SOURCE-LINE...: sets up DIR/apt with these sources and sets
# apt_opts, the options that point apt-get and apt-cache at it.
apt_state() {
    local dir=$1
    shift
    mkdir -p "$dir"/apt/{lists/partial,archives/partial}
    printf '%s\n' "$@" > "$dir/apt/sources.list"
    # As root, apt downloads as the user _apt: its directories must be _apt's.
    [ "$(id -u)" -ne 0 ] || chown _apt "$dir/apt/lists/partial" "$dir/apt/archives/partial"
    touch "$dir/apt/status" # no installed packages: apt resolves nothing against the machine
    apt_opts=(
        -o "Dir::Etc::sourcelist=$dir/apt/sources.list"
        -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::Lists=$dir/apt/lists"
        -o "Dir::State::status=$dir/apt/status"
        -o "Dir::Cache=$dir/apt"
        -o "Dir::Cache::archives=$dir/apt/archives"
        -o "APT::Architectures::=amd64"
        -o "APT::Architectures::=armhf"
        -o "Debug::NoLocking=1"
    )
}
