#!/usr/bin/env bash
# Network lab for snav: isolated namespaces joined by a namespaced switch.
# Nothing here ever creates an interface in the root namespace.
#
#   lab.sh up              build (or complete) the lab; safe to repeat
#   lab.sh down            remove every snav-* namespace, also after a crash
#   lab.sh exec NS CMD...  run CMD inside namespace NS
#   lab.sh status          show namespaces and their addresses
set -euo pipefail

PREFIX=snav-
SW=${PREFIX}sw
PC=${PREFIX}pc
CAM=${PREFIX}cam

die() { echo "lab.sh: $*" >&2; exit 1; }

ns_exists() { [[ -e /var/run/netns/$1 ]]; }

link_exists() { ip -n "$1" link show dev "$2" >/dev/null 2>&1; }

lab_namespaces() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep "^${PREFIX}" || true
}

# Quiet, predictable namespace: no IPv6 chatter, no reverse-path drops
# (devices may answer from addresses outside the PC's subnets).
add_ns() {
    local ns=$1
    ns_exists "$ns" || ip netns add "$ns"
    ip netns exec "$ns" sysctl -qw \
        net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1 \
        net.ipv4.conf.all.rp_filter=0 \
        net.ipv4.conf.default.rp_filter=0
    ip -n "$ns" link set lo up
}

add_bridge() {
    local ns=$1 br=$2
    link_exists "$ns" "$br" || ip -n "$ns" link add "$br" type bridge stp_state 0 forward_delay 0
    ip -n "$ns" link set "$br" up
}

# link_to_switch NS IF SEGMENT [ADDR/PREFIX]
# Creates the veth inside NS with its peer (sw-IF) born directly in the switch.
link_to_switch() {
    local ns=$1 ifname=$2 seg=$3 addr=${4:-}
    local port=sw-$ifname
    if ! link_exists "$ns" "$ifname"; then
        # A half-built pair from a crash is useless; drop the orphan peer.
        link_exists "$SW" "$port" && ip -n "$SW" link del "$port"
        ip -n "$ns" link add "$ifname" type veth peer name "$port" netns "$SW"
    fi
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$ifname.disable_ipv6=1"
    ip netns exec "$SW" sysctl -qw "net.ipv6.conf.$port.disable_ipv6=1"
    ip -n "$SW" link set "$port" master "br-$seg"
    ip -n "$SW" link set "$port" up
    if [[ -n $addr ]]; then
        ip -n "$ns" addr replace "$addr" dev "$ifname"
    fi
    ip -n "$ns" link set "$ifname" up
}

lab_up() {
    add_ns "$SW"
    add_bridge "$SW" br-a
    add_bridge "$SW" br-b

    add_ns "$PC"
    link_to_switch "$PC" pc-a a 192.168.0.10/24
    link_to_switch "$PC" pc-b b 10.20.0.10/16

    add_ns "$CAM"
    # Many simulated devices share one MAC per segment: answer ARP only
    # on the interface that owns the asked address.
    ip netns exec "$CAM" sysctl -qw net.ipv4.conf.all.arp_ignore=1
    link_to_switch "$CAM" cam-a a 192.168.0.2/24
    link_to_switch "$CAM" cam-b b 10.20.0.2/16
}

kill_ns_pids() {
    local ns=$1 pids
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z $pids ]] && return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 20); do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [[ -z $pids ]] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

lab_down() {
    local ns
    for ns in $(lab_namespaces); do
        kill_ns_pids "$ns"
    done
    for ns in $(lab_namespaces); do
        ip netns del "$ns" 2>/dev/null || true
    done
    # A namespace file left without its mount (crash mid-add) blocks re-adding.
    for ns in /var/run/netns/"${PREFIX}"*; do
        [[ -e $ns ]] && { rm -f "$ns" 2>/dev/null || true; }
    done
    return 0
}

lab_status() {
    local ns
    for ns in $(lab_namespaces); do
        echo "== $ns"
        ip -n "$ns" -br addr show | sed 's/^/  /'
    done
}

lab_exec() {
    [[ $# -ge 2 ]] || die "usage: lab.sh exec NS CMD..."
    local ns=$1; shift
    [[ $ns == ${PREFIX}* ]] || ns=${PREFIX}$ns
    ns_exists "$ns" || die "no namespace $ns (run: lab.sh up)"
    exec ip netns exec "$ns" "$@"
}

[[ $(id -u) -eq 0 ]] || die "must run as root"
cmd=${1:-}
[[ $# -gt 0 ]] && shift
case $cmd in
    up) lab_up ;;
    down) lab_down ;;
    exec) lab_exec "$@" ;;
    status) lab_status ;;
    *) die "usage: lab.sh up|down|exec NS CMD...|status" ;;
esac
