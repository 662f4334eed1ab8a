#!/bin/bash
# Makes the hub's Wi-Fi radio a client of the network named in the settings file, from the hub's
# next start on; the radio no longer runs as an access point. The file holds "key value" lines:
# "method" (auto or manual), "ssid", "password" (empty for an open network), "hidden true" for a
# network that does not announce its name and, for manual, "address", "dns" and "gateway".
#
#   wifiinit.sh SETTINGS_FILE
#
# Exit status: 0 once the profile is in place, 2 for settings that cannot be applied, else that of
# the network manager or the service manager.
set -euo pipefail
export LC_ALL=C
. "${0%/*}/hub_host.sh"
. "${0%/*}/network_host.sh"

[[ $# -eq 1 ]] || fail "usage: ${0##*/} SETTINGS_FILE"
read_settings "$1"
ssid=${SETTINGS[ssid]:-}
password=${SETTINGS[password]:-}
(( ${#ssid} >= 1 && ${#ssid} <= 32 )) || fail "an SSID has from 1 to 32 bytes"
# A passphrase is 8 to 63 printable ASCII characters, or 64 hexadecimal digits.
if [[ -n $password ]] && ! [[ $password =~ ^[\ -~]{8,63}$ || $password =~ ^[0-9A-Fa-f]{64}$ ]]; then
    fail "a passphrase has from 8 to 63 printable characters"
fi

profile=$(mktemp)
trap 'rm -f -- "$profile"' EXIT
(
    echo "[connection]"
    echo "id=velmorhub-wifi"
    echo "type=wifi"
    echo "interface-name=wlan0"
    echo "autoconnect-priority=100"
    echo
    echo "[wifi]"
    echo "mode=infrastructure"
    echo "ssid=$(keyfile_bytes "$ssid")"
    [[ ${SETTINGS[hidden]:-} == true ]] && echo "hidden=true"
    echo
    if [[ -n $password ]]; then
        echo "[wifi-security]"
        echo "key-mgmt=wpa-psk"
        echo "psk=$(keyfile_text "$password")"
        echo
    fi
    ipv4_section
) >"$profile"
replace_file "$CONNECTIONS_DIR/velmorhub-wifi.nmconnection" 600 <"$profile"
direct nmcli connection reload
# The radio serves as a client from the next start: the access point stays off, and the flag
# tells the service and the start-up scripts so ("ap=0" is the access point).
on_host systemctl disable hostapd
echo "ap=1" | replace_file "$NETWORK_STATE_DIR/apflag" 644
