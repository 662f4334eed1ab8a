#!/usr/bin/env bash
# Builds a freezer alarm on a running hub (./hub run), through the control manager's API alone, and
# sets it off. A webhook stands in for the thermometer, so no hardware is needed.
set -euo pipefail
source "$(dirname "$0")/control_api.sh"

# Where the readings belong: a layer for one kind of data, in an area.
kind=$(api /datakinds | jq -r '.[] | select(.Name == "Webhook Double") | .Id')
area=$(create /layout/areas '{"DisplayName": "Kitchen"}')
layer=$(create "/layout/areas/$area/layers" '{"DisplayName": "Freezer", "KindId": "'"$kind"'"}')

# Where they come from: a webhook, bound to that layer.
device=$(create /webhook/endpoints '{"CustomPath": "freezer/'"$layer"'", "PayloadFormat": "plaintext"}')
create /mqtt/bind '{"Name": "Thermometer", "Enable": true, "PhysicalDeviceId": "'"$device"'",
    "AreaId": "'"$area"'", "LayerId": "'"$layer"'", "KindId": "'"$kind"'"}' >/dev/null

# What is to be done. With MailSend in place of FileWrite, the warning would be a mail.
api /actions/freezer-alarm -X PUT --json '{"Components": [
    {"Kind": "Template", "Properties": {"Syntax": "text",
        "Template": "The freezer has warmed to {{.cv.Payload}} °C\n"}},
    {"Kind": "FileWrite",
        "PreMappings": [{"Output": "cp.Filename", "Expr": "tv.LayerId + \".txt\""}]}]}' >/dev/null

# When: once each time that the temperature rises above -15.
create /eventtriggers '{"Name": "Freezer is warm", "Enable": true, "Action": "freezer-alarm",
    "Threshold": true, "KeyCondition": {"LayerId": "'"$layer"'", "Comparator": "double",
                                        "double": {"Type": "GreaterThan", "Value": -15}}}' >/dev/null

for celsius in -19 -12.5; do
    echo "The thermometer reports $celsius °C"
    api "/webhook/urls/freezer/$layer" --data "$celsius" >/dev/null
done

show_action_file "$layer.txt"
