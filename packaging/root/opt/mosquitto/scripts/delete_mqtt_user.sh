#!/bin/sh
# delete_mqtt_user.sh NAME: removes the broker user NAME. A user that is not there counts as
# removed.
set -eu

folder=$(cd "$(dirname "$0")/.." && pwd)
passwords=$folder/config/passwd

[ $# -eq 1 ] || { echo "usage: delete_mqtt_user.sh NAME" >&2; exit 2; }
name=$1
case $name in
    '' | *:* | -*) echo "delete_mqtt_user.sh: invalid user name" >&2; exit 2 ;;
esac
if [ ! -f "$passwords" ] || ! cut -d: -f1 "$passwords" | grep -Fqx -- "$name"; then
    echo "user $name not present"
    exit 0
fi
mosquitto_passwd -D "$passwords" "$name"
echo "user $name deleted"
