#!/usr/bin/env bash
# Network lab for snav: isolated namespaces joined by a namespaced switch.
# Nothing here ever creates an interface in the root namespace.
#
# Several labs can be up at once: SNAV_LAB_PREFIX (default snav-; snav1-,
# snav2-, ... for the test runner's instances) names a lab's namespaces, its
# run folder /run/PREFIXlab and its lock /run/PREFIXlab.lock. Each lab has
# the same addresses; namespaces keep them apart.
#
#   lab.sh up [--scenario NAME]  build (or complete) the lab; safe to repeat.
#                                Without --scenario: the current one (base at first)
#   lab.sh scenario [NAME]       switch the PC to scenario NAME (builds the lab
#                                first if needed); without NAME: print the current one
#   lab.sh down                  remove every snav-* namespace and daemon, also after a crash
#   lab.sh exec NS CMD...        run CMD inside namespace NS
#   lab.sh status                show the scenario, namespaces and addresses
#
# Namespaces (default prefix): snav-sw (bridges br-a, br-b, br-c), snav-pc,
# snav-cam, snav-router (LAN gateway: dnsmasq DHCP+DNS, miniupnpd IGD, NAT),
# snav-inet (the "Internet": web servers on port 80).
#
#   segment A  192.168.0.0/24  router rt-a 192.168.0.1, PC pc-a, camsim cam-a
#   segment B  10.20.0.0/16    PC pc-b 10.20.0.10 (always fixed), camsim cam-b
#   segment C  192.0.2.0/24    public LAN: router rt-c 192.0.2.1, PC pc-c (some scenarios)
#   WAN        203.0.113.0/24  router rt-wan 203.0.113.1 <-> inet-wan 203.0.113.2
#   web        www.google.com 198.51.100.10, www.google.de .11, www.bing.com .12
#   DDNS       ddns.haven77.net .20; check-IP ip1.dynupdate.no-ip.com .21,
#              ipdetect.dnspark.com .22, checkip.dyndns.org .23, echo.tzo.com .24
#              (served by tools/camsim/ddnssim.py, started by the tests);
#              registered names camera1.haven77.net 203.0.113.1, camera2 .99
#
# DNS on the router (192.168.0.1, 192.0.2.1) answers only those names; any
# other name is NXDOMAIN. DHCP: A hands out 192.168.0.100-199, C 192.0.2.100-199,
# each with the router as gateway and DNS, lease 1h. UPnP IGD (miniupnpd) on
# 192.168.0.1: SSDP 239.255.255.250:1900, description http://192.168.0.1:5000/rootDesc.xml.
#
# Scenarios (what the PC gets; pc-b always 10.20.0.10/16 fixed):
#   base           pc-a 192.168.0.10/24 fixed, no gateway, no DNS (the lab before the router)
#   private-fixed  pc-a 192.168.0.10/24 fixed, gateway 192.168.0.1, DNS 192.168.0.1
#   private-dhcp   pc-a DHCP lease from 192.168.0.100-199, gateway and DNS 192.168.0.1
#   public-dhcp    pc-a 192.168.0.10/24 fixed, no gateway;
#                  pc-c DHCP lease from 192.0.2.100-199, gateway and DNS 192.0.2.1
#   public-other   pc-a DHCP lease as private-dhcp; pc-c 192.0.2.50/24 fixed with a
#                  second default route (metric 100); DNS 192.168.0.1 then 192.0.2.1
#   no-internet    pc-a as private-dhcp, but the router's WAN link is down and its
#                  DNS answers NXDOMAIN for every name
# No pppoe scenario: the kernel has no PPP support (CONFIG_PPP not set).
set -euo pipefail

LAB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PREFIX=${SNAV_LAB_PREFIX:-snav-}
[[ $PREFIX =~ ^snav[0-9a-z]{0,8}-$ ]] || {
    echo "lab.sh: SNAV_LAB_PREFIX must look like snav- or snav2- (got '$PREFIX')" >&2; exit 2; }
SW=${PREFIX}sw
PC=${PREFIX}pc
CAM=${PREFIX}cam
RT=${PREFIX}router
INET=${PREFIX}inet
# Daemon configs, pid files, leases and logs; removed by `down`.
RUN=/run/${PREFIX}lab
PC_RESOLV=/etc/netns/$PC/resolv.conf

PC_A_FIXED=192.168.0.10/24
PC_C_FIXED=192.0.2.50/24
RT_A=192.168.0.1
RT_C=192.0.2.1
RT_WAN=203.0.113.1
INET_WAN=203.0.113.2
UPNP_PORT=5000
# name address: the only names the router's DNS knows
SITES=("www.google.com 198.51.100.10" "www.google.de 198.51.100.11" "www.bing.com 198.51.100.12")
# Addresses on snav-inet for the DDNS and check-IP services (the tests start them).
SERVICE_SITES=("ddns.haven77.net 198.51.100.20" "ip1.dynupdate.no-ip.com 198.51.100.21"
    "ipdetect.dnspark.com 198.51.100.22" "checkip.dyndns.org 198.51.100.23" "echo.tzo.com 198.51.100.24")
# DNS only: DDNS names already registered, one at the router's WAN address.
DDNS_NAMES=("camera1.haven77.net 203.0.113.1" "camera2.haven77.net 198.51.100.99")
SCENARIOS=(base private-fixed private-dhcp public-dhcp public-other no-internet)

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

# link_direct NS1 IF1 ADDR1 NS2 IF2 ADDR2: a point-to-point veth, peer born in NS2.
link_direct() {
    local ns1=$1 if1=$2 addr1=$3 ns2=$4 if2=$5 addr2=$6
    if ! link_exists "$ns1" "$if1"; then
        link_exists "$ns2" "$if2" && ip -n "$ns2" link del "$if2"
        ip -n "$ns1" link add "$if1" type veth peer name "$if2" netns "$ns2"
    fi
    ip netns exec "$ns1" sysctl -qw "net.ipv6.conf.$if1.disable_ipv6=1"
    ip netns exec "$ns2" sysctl -qw "net.ipv6.conf.$if2.disable_ipv6=1"
    ip -n "$ns1" addr replace "$addr1" dev "$if1"
    ip -n "$ns2" addr replace "$addr2" dev "$if2"
    ip -n "$ns1" link set "$if1" up
    ip -n "$ns2" link set "$if2" up
}

# ---------------------------------------------------------------- daemons

# ns_proc NS PATTERN: pids in NS whose command line matches PATTERN.
ns_proc() {
    local ns=$1 pattern=$2 pid
    for pid in $(ip netns pids "$ns" 2>/dev/null || true); do
        tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qE -- "$pattern" && echo "$pid"
    done
    return 0
}

# start_daemon NS NAME CMD...: detached, output to $RUN/NAME.log, never a
# holder of the caller's pipes (tests capture lab.sh's output).
start_daemon() {
    local ns=$1 name=$2; shift 2
    setsid ip netns exec "$ns" "$@" </dev/null >>"$RUN/$name.log" 2>&1 &
}

# wait_listen NS PROTO PORT [ADDR]: until a socket listens there (15 s:
# generous, for a machine busy with parallel builds).
wait_listen() {
    local ns=$1 proto=$2 port=$3 addr=${4:-} flag=-Hltn
    [[ $proto == udp ]] && flag=-Hlun
    for _ in $(seq 150); do
        ip netns exec "$ns" ss "$flag" "sport = :$port" 2>/dev/null | awk '{print $4}' |
            grep -q -- "${addr}:$port\$" && return 0
        sleep 0.1
    done
    die "nothing listens on $proto ${addr:-*}:$port in $ns (logs: $RUN)"
}

# A zombie counts as gone: whoever reaps it is not ours to wait for.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z ]]
}

stop_pids() {
    local pids=$* p
    [[ -z $pids ]] && return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 20); do
        local any=
        for p in $pids; do alive "$p" && any=1; done
        [[ -z $any ]] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

# conf_changed FILE: FILE.new replaces FILE; true when the content differs,
# so that a running daemon is restarted only for a new configuration.
conf_changed() {
    local f=$1
    if cmp -s "$f.new" "$f"; then
        rm -f "$f.new"
        return 1
    fi
    mv "$f.new" "$f"
}

# ---------------------------------------------------------------- the router

router_firewall() {
    # The chain names are miniupnpd's defaults (table inet filter).
    ip netns exec "$RT" nft list table inet filter >/dev/null 2>&1 && return 0
    ip netns exec "$RT" nft -f - <<EOF
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname { "rt-a", "rt-c" } oifname "rt-wan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "rt-wan" ip saddr 192.168.0.0/24 masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
EOF
}

# The names the router's DNS answers; empty when the Internet is "down".
write_sites() {
    local on=$1 site name addr
    : >"$RUN/sites.hosts"
    [[ $on == on ]] || return 0
    for site in "${SITES[@]}" "${SERVICE_SITES[@]}" "${DDNS_NAMES[@]}"; do
        read -r name addr <<<"$site"
        echo "$addr $name" >>"$RUN/sites.hosts"
    done
}

write_dnsmasq_conf() {
    cat >"$RUN/dnsmasq.conf.new" <<EOF
# Only the lab's names: no host files, no upstream, NXDOMAIN for the rest.
interface=rt-a
interface=rt-c
bind-interfaces
user=root
no-resolv
no-hosts
no-poll
local=/#/
addn-hosts=$RUN/sites.hosts
pid-file=$RUN/dnsmasq.pid
log-facility=$RUN/dnsmasq.log
log-queries
log-dhcp
dhcp-authoritative
dhcp-leasefile=$RUN/dnsmasq.leases
dhcp-range=set:a,192.168.0.100,192.168.0.199,255.255.255.0,1h
dhcp-option=tag:a,option:router,$RT_A
dhcp-option=tag:a,option:dns-server,$RT_A
dhcp-range=set:c,192.0.2.100,192.0.2.199,255.255.255.0,1h
dhcp-option=tag:c,option:router,$RT_C
dhcp-option=tag:c,option:dns-server,$RT_C
EOF
}

start_dnsmasq() {
    [[ -e $RUN/sites.hosts ]] || write_sites on
    write_dnsmasq_conf
    conf_changed "$RUN/dnsmasq.conf" && stop_pids "$(ns_proc "$RT" "^dnsmasq ")"
    if [[ -z $(ns_proc "$RT" "^dnsmasq ") ]]; then
        start_daemon "$RT" dnsmasq-run dnsmasq --conf-file="$RUN/dnsmasq.conf"
    fi
    wait_listen "$RT" udp 53 "$RT_A"
    wait_listen "$RT" udp 67
}

write_miniupnpd_conf() {
    cat >"$RUN/miniupnpd.conf.new" <<EOF
ext_ifname=rt-wan
listening_ip=rt-a
http_port=$UPNP_PORT
enable_natpmp=no
enable_upnp=yes
ipv6_disable=yes
# IGD v1 descriptions (WANIPConnection:1), as most home routers report.
force_igd_desc_v1=yes
# A camera wizard maps ports to the camera, not to itself.
secure_mode=no
system_uptime=yes
notify_interval=30
clean_ruleset_interval=600
lease_file=$RUN/miniupnpd.leases
uuid=5ab10000-0000-4000-8000-0000c0ffee01
friendly_name=snav lab router
serial=snavlab1
model_number=1
allow 1-65535 192.168.0.0/24 1-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
}

start_miniupnpd() {
    write_miniupnpd_conf
    conf_changed "$RUN/miniupnpd.conf" && stop_pids "$(ns_proc "$RT" "^miniupnpd ")"
    if [[ -z $(ns_proc "$RT" "^miniupnpd ") ]]; then
        # -d: stay in the foreground so the log gets its messages (no syslog here).
        start_daemon "$RT" miniupnpd miniupnpd -d -f "$RUN/miniupnpd.conf" -P "$RUN/miniupnpd.pid"
    fi
    # Bound to 0.0.0.0%rt-a, not to the address.
    wait_listen "$RT" tcp "$UPNP_PORT"
    wait_listen "$RT" udp 1900
}

router_up() {
    add_ns "$RT"
    ip netns exec "$RT" sysctl -qw net.ipv4.ip_forward=1
    link_to_switch "$RT" rt-a a "$RT_A/24"
    link_to_switch "$RT" rt-c c "$RT_C/24"
    link_direct "$INET" inet-wan "$INET_WAN/24" "$RT" rt-wan "$RT_WAN/24"
    router_firewall
    start_dnsmasq
    start_miniupnpd
}

# --------------------------------------------------------------- the Internet

write_pages() {
    local site name addr
    for site in "${SITES[@]}"; do
        read -r name addr <<<"$site"
        mkdir -p "$RUN/www/$name"
        echo "<html><body>snav lab: $name</body></html>" >"$RUN/www/$name/index.html"
    done
}

start_web() {
    local site name addr
    write_pages
    for site in "${SITES[@]}"; do
        read -r name addr <<<"$site"
        ip -n "$INET" addr replace "$addr/32" dev lo
        if [[ -z $(ns_proc "$INET" "http.server .*--bind $addr ") ]]; then
            start_daemon "$INET" "web-$name" /usr/bin/python3 -m http.server --bind "$addr" \
                --directory "$RUN/www/$name" 80
        fi
    done
    for site in "${SITES[@]}"; do
        read -r name addr <<<"$site"
        wait_listen "$INET" tcp 80 "$addr"
    done
}

inet_up() {
    # Public LAN C is routed, private LAN A is hidden behind the router's NAT.
    ip -n "$INET" route replace 192.0.2.0/24 via "$RT_WAN"
    ip -n "$RT" route replace default via "$INET_WAN"
    local site name addr
    for site in "${SERVICE_SITES[@]}"; do
        read -r name addr <<<"$site"
        ip -n "$INET" addr replace "$addr/32" dev lo
    done
    start_web
}

# --------------------------------------------------------------- the PC side

dhcp_running() { [[ -n $(ns_proc "$PC" "^dhclient .* $1 \$") ]]; }

dhcp_stop() {
    local ifname=$1
    stop_pids "$(ns_proc "$PC" "^dhclient .* $ifname \$")"
    link_exists "$PC" "$ifname" && ip -n "$PC" -4 addr flush dev "$ifname" dynamic
    return 0
}

# A real lease: dhclient keeps running and renews; the address has a finite lifetime.
dhcp_start() {
    local ifname=$1
    if dhcp_running "$ifname"; then
        # A client that lost its lease or its interface (crash) starts over.
        [[ -n $(ip -n "$PC" -4 addr show dev "$ifname" dynamic 2>/dev/null) ]] && return 0
        dhcp_stop "$ifname"
    fi
    ip -n "$PC" -4 addr flush dev "$ifname"
    cat >"$RUN/dhclient.conf" <<EOF
timeout 20;
retry 5;
request subnet-mask, broadcast-address, routers, domain-name-servers, dhcp-lease-time;
EOF
    # -1: give up (exit non-zero) when no lease comes; otherwise it stays as a daemon.
    ip netns exec "$PC" dhclient -4 -1 -cf "$RUN/dhclient.conf" \
        -sf "$LAB_DIR/dhcp-client.sh" -e "SNAV_RESOLV=$PC_RESOLV" \
        -lf "$RUN/dhclient-$ifname.leases" -pf "$RUN/dhclient-$ifname.pid" \
        "$ifname" </dev/null >>"$RUN/dhclient-$ifname.log" 2>&1 ||
        die "no DHCP lease on $ifname (log: $RUN/dhclient-$ifname.log)"
}

# set_fixed IF ADDR: exactly one permanent address, left alone if already so.
set_fixed() {
    local ifname=$1 addr=$2 have
    dhcp_stop "$ifname"
    have=$(ip -n "$PC" -o -4 addr show dev "$ifname" | awk '{print $4}')
    if [[ $have != "$addr" ]]; then
        ip -n "$PC" -4 addr flush dev "$ifname"
        ip -n "$PC" addr add "$addr" dev "$ifname"
    fi
}

# set_gateway [VIA IF]: the one default route (replaced), or none.
set_gateway() {
    local via=${1:-} ifname=${2:-}
    if [[ -n $via ]]; then
        ip -n "$PC" route replace default via "$via" dev "$ifname"
    else
        while ip -n "$PC" route del default 2>/dev/null; do :; done
    fi
}

# set_dns [SERVER...]: always a resolv.conf of the lab's own, so the PC never asks the host's resolver.
set_dns() {
    mkdir -p "$(dirname "$PC_RESOLV")"
    if [[ -n ${1:-} ]]; then
        printf 'nameserver %s\n' "$@" >"$PC_RESOLV"
    else
        echo "# no DNS server in this scenario" >"$PC_RESOLV"
    fi
}

pc_c_absent() {
    dhcp_stop pc-c
    link_exists "$PC" pc-c && ip -n "$PC" link del pc-c
    return 0
}

# ------------------------------------------------------------------ scenarios

internet() {
    if [[ $1 == on ]]; then
        ip -n "$RT" link set rt-wan up
        ip -n "$RT" route replace default via "$INET_WAN"
    else
        ip -n "$RT" link set rt-wan down
    fi
    write_sites "$1"
    # dnsmasq re-reads addn-hosts on SIGHUP.
    local pids
    pids=$(ns_proc "$RT" "^dnsmasq ")
    # shellcheck disable=SC2086
    [[ -n $pids ]] && kill -HUP $pids
    return 0
}

scenario_base() {
    internet on
    pc_c_absent
    set_fixed pc-a "$PC_A_FIXED"
    set_gateway
    set_dns
}

scenario_private_fixed() {
    internet on
    pc_c_absent
    set_fixed pc-a "$PC_A_FIXED"
    set_gateway "$RT_A" pc-a
    set_dns "$RT_A"
}

# The lease's gateway and DNS are also set here: a kept lease brings none.
scenario_private_dhcp() {
    internet on
    pc_c_absent
    dhcp_start pc-a
    set_gateway "$RT_A" pc-a
    set_dns "$RT_A"
}

scenario_public_dhcp() {
    internet on
    set_fixed pc-a "$PC_A_FIXED"
    link_to_switch "$PC" pc-c c
    dhcp_start pc-c
    set_gateway "$RT_C" pc-c
    set_dns "$RT_C"
}

scenario_public_other() {
    internet on
    link_to_switch "$PC" pc-c c
    set_fixed pc-c "$PC_C_FIXED"
    dhcp_start pc-a
    set_gateway "$RT_A" pc-a
    # The public adapter needs a gateway of its own, and a public PC skips
    # private DNS servers, so the router's public side serves DNS too.
    ip -n "$PC" route replace default via "$RT_C" dev pc-c metric 100
    set_dns "$RT_A" "$RT_C"
}

scenario_no_internet() {
    pc_c_absent
    dhcp_start pc-a
    set_gateway "$RT_A" pc-a
    set_dns "$RT_A"
    internet off
}

current_scenario() { cat "$RUN/scenario" 2>/dev/null || echo base; }

check_scenario() {
    [[ " ${SCENARIOS[*]} " == *" $1 "* ]] || die "unknown scenario $1 (${SCENARIOS[*]})"
}

apply_scenario() {
    local name=$1
    "scenario_${name//-/_}"
    echo "$name" >"$RUN/scenario"
}

# ------------------------------------------------------------------ commands

lab_up() {
    local scenario=${1:-}
    [[ -n $scenario ]] || scenario=$(current_scenario)
    check_scenario "$scenario"
    mkdir -p "$RUN"
    add_ns "$SW"
    add_bridge "$SW" br-a
    add_bridge "$SW" br-b
    add_bridge "$SW" br-c

    add_ns "$PC"
    link_to_switch "$PC" pc-a a
    link_to_switch "$PC" pc-b b 10.20.0.10/16

    add_ns "$CAM"
    # Many simulated devices share one MAC per segment: answer ARP only
    # on the interface that owns the asked address.
    ip netns exec "$CAM" sysctl -qw net.ipv4.conf.all.arp_ignore=1
    link_to_switch "$CAM" cam-a a 192.168.0.2/24
    link_to_switch "$CAM" cam-b b 10.20.0.2/16

    add_ns "$INET"
    router_up
    inet_up
    apply_scenario "$scenario"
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

# Lab daemons whose namespace is gone (deleted by hand while they ran) are
# out of `ip netns pids`' sight; their command lines all name $RUN.
kill_strays() {
    local pids
    # The bracket keeps grep from matching its own command line.
    pids=$(grep -lsE -- "${RUN%?}[${RUN: -1}]/" /proc/[0-9]*/cmdline | cut -d/ -f3 |
        grep -vx "$$" || true)
    stop_pids "$pids"
}

lab_down() {
    local ns
    for ns in $(lab_namespaces); do
        kill_ns_pids "$ns"
    done
    kill_strays
    for ns in $(lab_namespaces); do
        ip netns del "$ns" 2>/dev/null || true
    done
    # A namespace file left without its mount (crash mid-add) blocks re-adding.
    for ns in /var/run/netns/"${PREFIX}"*; do
        [[ -e $ns ]] && { rm -f "$ns" 2>/dev/null || true; }
    done
    rm -rf "$RUN" /etc/netns/"${PREFIX}"*
    return 0
}

lab_status() {
    local ns
    ns_exists "$SW" && echo "scenario: $(current_scenario)"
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

lab_scenario() {
    if [[ $# -eq 0 ]]; then
        current_scenario
    else
        lab_up "$1"
    fi
}

[[ $(id -u) -eq 0 ]] || die "must run as root"
cmd=${1:-}
[[ $# -gt 0 ]] && shift
case $cmd in
    up)
        case ${1:-} in
            "") lab_up ;;
            --scenario) [[ $# -eq 2 ]] || die "usage: lab.sh up [--scenario NAME]"; lab_up "$2" ;;
            --scenario=*) lab_up "${1#--scenario=}" ;;
            *) die "usage: lab.sh up [--scenario NAME]" ;;
        esac ;;
    scenario) lab_scenario "$@" ;;
    down) lab_down ;;
    exec) lab_exec "$@" ;;
    status) lab_status ;;
    *) die "usage: lab.sh up [--scenario NAME]|scenario [NAME]|down|exec NS CMD...|status" ;;
esac
