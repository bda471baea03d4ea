#!/bin/sh
# dhclient's -sf script for the lab's PC: the lease goes on the interface with
# its finite lifetime (so it is not a permanent address), the router becomes
# the default route, the DNS servers go to the PC namespace's resolv.conf
# ($SNAV_RESOLV). Unlike Debian's dhclient-script it never touches the host's
# /etc/resolv.conf, hostname or hooks.
# shellcheck disable=SC2154  # reason, interface, new_* and old_* come from dhclient

lease_addr() { echo "$1${2:+/$2}"; }

case $reason in
    PREINIT)
        ip link set dev "$interface" up
        ;;
    BOUND|RENEW|REBIND|REBOOT)
        if [ -n "$old_ip_address" ] && [ "$old_ip_address" != "$new_ip_address" ]; then
            ip -4 addr del "$(lease_addr "$old_ip_address" "$old_subnet_mask")" dev "$interface" 2>/dev/null
        fi
        ip -4 addr replace "$(lease_addr "$new_ip_address" "$new_subnet_mask")" \
            ${new_broadcast_address:+broadcast $new_broadcast_address} \
            valid_lft "${new_dhcp_lease_time:-3600}" preferred_lft "${new_dhcp_lease_time:-3600}" \
            dev "$interface"
        for router in $new_routers; do
            ip -4 route replace default via "$router" dev "$interface"
            break
        done
        if [ -n "$SNAV_RESOLV" ] && [ -n "$new_domain_name_servers" ]; then
            mkdir -p "$(dirname "$SNAV_RESOLV")"
            # Rewritten in place: namespaces that bind-mounted it see the change.
            for ns in $new_domain_name_servers; do echo "nameserver $ns"; done >"$SNAV_RESOLV"
        fi
        ;;
    EXPIRE|FAIL|RELEASE|STOP)
        if [ -n "$old_ip_address" ]; then
            ip -4 addr del "$(lease_addr "$old_ip_address" "$old_subnet_mask")" dev "$interface" 2>/dev/null
        fi
        ;;
esac
exit 0
