#!/bin/bash
# Sets the hub's wired interface to DHCP or to a static address; it takes effect when the hub next
# starts. The settings file holds "key value" lines: "method" (auto or manual) and, for manual,
# "address" with its prefix length, "dns" (servers joined by ",") and "gateway".
#
#   wiredinit.sh SETTINGS_FILE
#
# Exit status: 0 once the profile is in place, 2 for a settings file that cannot be applied, else
# that of the network manager.
set -euo pipefail
. "${0%/*}/hub_host.sh"
. "${0%/*}/network_host.sh"

[[ $# -eq 1 ]] || fail "usage: ${0##*/} SETTINGS_FILE"
read_settings "$1"

# A profile of the hub's own for every Ethernet device, preferred to the network manager's
# automatic ones.
profile=$(mktemp)
trap 'rm -f -- "$profile"' EXIT
(
    echo "[connection]"
    echo "id=velmorhub-wired"
    echo "type=ethernet"
    echo "autoconnect-priority=100"
    echo
    echo "[ethernet]"
    echo
    ipv4_section
) >"$profile"
replace_file "$CONNECTIONS_DIR/velmorhub-wired.nmconnection" 600 <"$profile"
direct nmcli connection reload
