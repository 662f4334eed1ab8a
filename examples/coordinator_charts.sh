#!/usr/bin/env bash
# Makes a second installation the coordinator of a running hub (./hub run): the hub joins it, a
# webhook stands in for a thermometer, the hub pushes its readings there each minute, and the
# coordinator charts them. The coordinator is the administration service of a root of its own,
# which shares the hub's federation secrets; the hub trusts its certificate. Start it first:
#
#   ./hub build && ./hub init .hub && ./hub init ~/coordinator
#   cp .hub/etc/loomix/secrets/federation.conf ~/coordinator/etc/loomix/secrets/
#   (umask 077 && echo '{"coordinatorRole": "main"}' \
#       >~/coordinator/var/opt/loomix/resolan/resolan.dat)
#   env -u SSL_CERT_DIR LOOMIX_ROOT=~/coordinator HTTPS_PORT=29540 HTTP_PORT=29539 \
#       build/bin/resolan &
#   cat /etc/ssl/certs/ca-certificates.crt ~/coordinator/opt/loomix/bundled/cert/coordinator.crt \
#       >~/trusted.pem
#   SSL_CERT_FILE=~/trusted.pem ./hub run
#
# The settings file resolan.dat keeps the mode that it is made with, and the service keeps secrets
# in it, hence the umask. SSL_CERT_DIR would name the coordinator's certificate folder, which must
# lie in its own root (./hub run unsets it for the hub). COORDINATOR names another root, and
# COORDINATOR_PORT another port.
set -euo pipefail
source "$(dirname "$0")/control_api.sh"

coordinator=${COORDINATOR:-$HOME/coordinator}
coordinator_port=${COORDINATOR_PORT:-29540}
sessions=$(mktemp -d)
trap 'rm -rf "$sessions"' EXIT

# admin ROOT PORT PATH [CURL OPTIONS]: a call of the administration service of that root, as its
# built-in administrator, who signs in at the first call.
admin() {
    local call=(curl --silent --show-error --fail-with-body --cookie-jar "$sessions/$2"
                --cookie "$sessions/$2" --cacert "$1/opt/loomix/bundled/cert/coordinator.crt")
    if [[ ! -f $sessions/$2 ]]; then
        sed -n 's/^AdminPassword=\(.*\)/{"userName": "velmor", "password": "\1"}/p' \
            "$1/etc/loomix/secrets/admin.conf" |
            "${call[@]}" "https://localhost:$2/api/webLogin" --json @- >/dev/null
    fi
    "${call[@]}" "https://localhost:$2/api$3" "${@:4}"
}

# The hub joins the coordinator, unless it has already.
hub_admin() { admin "$root" "${HTTPS_PORT:-29440}" "$@"; }
joined=$(hub_admin /canInitializeCoordinator | jq -r .registeredHost)
if [[ $joined != "localhost:$coordinator_port" ]]; then
    hub_admin /registerNodeToMain --json '{"coordinatorHost": "localhost:'"$coordinator_port"'"}' \
        >/dev/null
fi
echo "The hub $(api /loomixinfo/uuid | jq -r .) reports to localhost:$coordinator_port"

# A thermometer in the cellar, as in the freezer alarm.
kind=$(api /datakinds | jq -r '.[] | select(.Name == "Webhook Double") | .Id')
area=$(create /layout/areas '{"DisplayName": "Cellar"}')
layer=$(create "/layout/areas/$area/layers" '{"DisplayName": "Wine rack", "KindId": "'"$kind"'"}')
device=$(create /webhook/endpoints '{"CustomPath": "cellar/'"$layer"'", "PayloadFormat": "plaintext"}')
create /mqtt/bind '{"Name": "Thermometer", "Enable": true, "PhysicalDeviceId": "'"$device"'",
    "AreaId": "'"$area"'", "LayerId": "'"$layer"'", "KindId": "'"$kind"'"}' >/dev/null
for celsius in 11.5 12 12.5; do
    echo "The thermometer reports $celsius °C"
    api "/webhook/urls/cellar/$layer" --data "$celsius" >/dev/null
done

# The coordinator's chart of that layer, once the push has brought all three and their names: a
# push sends the readings first and the labels after them, so the rows may be counted before the
# coordinator can name them.
query='{"hubId": "'"$(api /loomixinfo/uuid | jq -r .)"'", "areaId": "'"$area"'",
        "layerId": "'"$layer"'", "deviceIds": [""],
        "from": "2000-01-01T00:00:00Z", "to": "2100-01-01T00:00:00Z"}'
echo "Waiting for the push, which comes each minute"
for _ in $(seq 120); do
    chart=$(admin "$coordinator" "$coordinator_port" /querySensorData --json "$query")
    if jq -e '.dataCount == 3 and (.response[0].areaName // "") != "" and
              (.response[0].layers[0].layerName // "") != ""' <<<"$chart" >/dev/null; then
        jq -r '.response[0] | .layers[0] as $layer | "The coordinator charts \(.areaName), " +
            "\($layer.layerName): \([$layer.devices[].data[].d] | join(" ")) °C"' <<<"$chart"
        exit
    fi
    sleep 1
done
echo "The readings did not reach the coordinator; see $root/var/log/loomix/coordinator-*.log" >&2
exit 1
