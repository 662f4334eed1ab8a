#!/bin/bash
# Switches the second-generation hub's LTE mode, and opens or closes the hub's services to the LTE
# link. In LTE mode the hub reaches the internet through its modem's connection service and runs
# its Wi-Fi radio as a hotspot; the link's firewall lets through only the services opened here.
#
#   ltemode.sh start|stop
#   ltemode.sh configFW open|close coord|loomix|mqtt|um
#
# "start" and "stop" take full effect when the hub next starts. "configFW" changes the firewall at
# once and records the service as open ("open-NAME true") in "apmode.conf", where the
# administration service reads it. Exit status: 0 when done, 2 for wrong arguments, else that of
# the failing program.
set -euo pipefail
. "${0%/*}/hub_host.sh"
. "${0%/*}/network_host.sh"

LTE_DEVICE=wwan0

usage() { fail "usage: ${0##*/} start|stop | configFW open|close coord|loomix|mqtt|um"; }

# ports SERVICE: the TCP ports of a service.
ports() {
    case $1 in
    coord) echo 443 ;;         # the coordinator's API and web interface over HTTPS
    loomix) echo 29442 ;;      # the control manager's API
    mqtt) echo 1883 8883 ;;    # the local MQTT broker, plain and over TLS
    um) echo 80 ;;             # the administration web interface over HTTP
    *) usage ;;
    esac
}

# record SERVICE OPEN: sets or removes the line "open-SERVICE true" of "apmode.conf". The file holds
# the hotspot's passphrase, so its new content goes straight into a private file.
record() {
    local file="$NETWORK_STATE_DIR/apmode.conf" key="open-$1" line
    {
        if [[ -f $file ]]; then
            while IFS= read -r line || [[ -n $line ]]; do
                read -r first _ <<<"$line" || true
                [[ ${first:-} == "$key" ]] || printf '%s\n' "$line"
            done <"$file"
        fi
        if [[ $2 == true ]]; then echo "$key true"; fi
    } | replace_file "$file" 600
}

firewall() {
    local action=$1 service=$2 port
    for port in $(ports "$service"); do
        local rule=(INPUT -i "$LTE_DEVICE" -p tcp --dport "$port" -j ACCEPT)
        if [[ $action == open ]]; then
            on_host iptables -C "${rule[@]}" 2>/dev/null || on_host iptables -I "${rule[@]}"
        else
            while on_host iptables -C "${rule[@]}" 2>/dev/null; do on_host iptables -D "${rule[@]}"; done
        fi
    done
    record "$service" "$([[ $action == open ]] && echo true || echo false)"
}

case ${1:-} in
start)
    [[ $# -eq 1 ]] || usage
    on_host systemctl enable vhubltecon
    echo "lte=1" | replace_file "$NETWORK_STATE_DIR/lteflag" 644
    ;;
stop)
    [[ $# -eq 1 ]] || usage
    on_host systemctl disable vhubltecon
    echo "lte=0" | replace_file "$NETWORK_STATE_DIR/lteflag" 644
    ;;
configFW)
    [[ $# -eq 3 && ($2 == open || $2 == close) ]] || usage
    ports "$3" >/dev/null
    firewall "$2" "$3"
    ;;
*)
    usage
    ;;
esac
