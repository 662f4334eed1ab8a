#!/bin/bash
# Prints the Zigbee receiver's firmware versions for the administration service:
#
#   latest:1.3.2.0    the newest firmware that this image offers
#   zigbee:1.3.0.0    the version on the receiver
#
# or "ERROR: " and an error word (ERR_NO_RECEIVER, ERR_MULTIPLE_RECEIVERS, ERR_NO_RESPONSE,
# ERR_NO_FIRMWARE), ending with status 1. The firmware updater ends a version query with status 1
# when it succeeds; here success is 0.
#
#   zigbee_version.sh
set -uo pipefail
here=${0%/*}
firmware_folder=${ZIGBEE_FIRMWARE_DIR:-$here/zigbee_firmware}

fail() {
    echo "ERROR: $1"
    exit 1
}

# The receivers plugged in: USB serial converters of the receiver's ids.
receivers=$("$here/ulmarin" 2>/dev/null | grep -c '^6015,0403,')
((receivers > 0)) || fail ERR_NO_RECEIVER
((receivers == 1)) || fail ERR_MULTIPLE_RECEIVERS

latest=$(find "$firmware_folder" -maxdepth 1 -name 'zigbee-*.bin' -printf '%f\n' 2>/dev/null |
    sed -n 's/^zigbee-\([0-9.]*\)\.bin$/\1/p' | sort -V | tail -n 1)
[[ -n $latest ]] || fail ERR_NO_FIRMWARE

installed=$("$here/orlethan" -currentversion -l stderr 2>/dev/null)
status=$?
((status == 1)) || fail ERR_NO_RESPONSE
[[ $installed =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail ERR_NO_RESPONSE

echo "latest:$latest"
echo "zigbee:$installed"
