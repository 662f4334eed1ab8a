#!/bin/bash
# Writes the newest firmware that this image offers into the Zigbee receiver, with the firmware
# updater, and ends with status 0 once the receiver has taken it.
#
#   uzf.sh
set -uo pipefail
here=${0%/*}
firmware_folder=${ZIGBEE_FIRMWARE_DIR:-$here/zigbee_firmware}

latest=$(find "$firmware_folder" -maxdepth 1 -name 'zigbee-*.bin' -printf '%f\n' 2>/dev/null |
    sed -n 's/^zigbee-\([0-9.]*\)\.bin$/\1/p' | sort -V | tail -n 1)
if [[ -z $latest ]]; then
    echo "ERROR: ERR_NO_FIRMWARE"
    exit 1
fi
"$here/orlethan" -f "$firmware_folder/zigbee-$latest.bin" -l stderr
