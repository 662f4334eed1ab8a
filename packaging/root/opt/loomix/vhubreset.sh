#!/bin/bash
# Returns the hub's own network settings to their factory state, in force from the hub's next
# start: the network manager profiles that the hub's scripts wrote go, so that the wired interface
# takes its address by DHCP again; a Wi-Fi radio that the scripts made a client serves as the
# access point again; an LTE link that they switched on is off, with no service open on it.
#
#   vhubreset.sh
#
# Exit status: 0 once everything is reset, else that of the first step that failed.
set -euo pipefail
. "${0%/*}/hub_host.sh"
. "${0%/*}/network_host.sh"

[[ $# -eq 0 ]] || fail "usage: ${0##*/}"

# flag NAME: the "key=value" line of the flag file NAME, lower case, or nothing.
flag() {
    local file=$NETWORK_STATE_DIR/$1
    [[ -r $file ]] || return 0
    tr -d '[:space:]' <"$file" | tr '[:upper:]' '[:lower:]'
}

rm -f -- "$CONNECTIONS_DIR/velmorhub-wired.nmconnection" \
    "$CONNECTIONS_DIR/velmorhub-wifi.nmconnection"
direct nmcli connection reload

# "ap=1" is the client mode that the Wi-Fi script sets; "ap=0" the access point.
if [[ $(flag apflag) == ap=1 ]]; then
    on_host systemctl enable hostapd
    echo "ap=0" | replace_file "$NETWORK_STATE_DIR/apflag" 644
fi

if [[ $(flag lteflag) == lte=1 ]]; then
    on_host systemctl disable vhubltecon
    echo "lte=0" | replace_file "$NETWORK_STATE_DIR/lteflag" 644
fi
rm -f -- "$NETWORK_STATE_DIR/apmode.conf"
echo "the hub's network settings are reset"
