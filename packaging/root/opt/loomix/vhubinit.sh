#!/bin/bash
# Sets the hub software's containers up on their first start: creates and starts them from the
# compose file in the hub account's home, then leaves the marker "dockerinit.stage" in the
# administration service's data folder. Once the marker is there it does nothing.
#
#   vhubinit.sh
set -euo pipefail
. "${0%/*}/hub_host.sh"

marker="${LOOMIX_ROOT%/}/var/opt/loomix/resolan/dockerinit.stage"
compose="$HOST_ROOT/home/velmor/docker-compose.yml"

if [[ -e $marker ]]; then
    echo "containers are set up already"
    exit 0
fi
if [[ ! -f $compose ]]; then
    echo "no compose file at $compose: nothing to set up"
    exit 0
fi
echo "setting the containers up from $compose"
direct docker compose -f "$compose" up -d
mkdir -p -- "${marker%/*}"
: >"$marker"
echo "containers are set up"
