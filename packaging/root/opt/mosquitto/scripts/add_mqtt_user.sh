#!/bin/sh
# add_mqtt_user.sh NAME: adds the broker user NAME, or gives it a new password. The password is the
# first line of the standard input, so that it never shows on a command line.
set -eu

folder=$(cd "$(dirname "$0")/.." && pwd)
passwords=$folder/config/passwd

[ $# -eq 1 ] || { echo "usage: add_mqtt_user.sh NAME < password" >&2; exit 2; }
name=$1
case $name in
    '' | *:* | -*) echo "add_mqtt_user.sh: invalid user name" >&2; exit 2 ;;
esac
if [ "$(printf '%s' "$name" | tr -d '[:cntrl:]')" != "$name" ]; then
    echo "add_mqtt_user.sh: invalid user name" >&2
    exit 2
fi
IFS= read -r password || [ -n "$password" ] || { echo "add_mqtt_user.sh: no password" >&2; exit 2; }
[ -n "$password" ] || { echo "add_mqtt_user.sh: empty password" >&2; exit 2; }

umask 077
[ -f "$passwords" ] || : >"$passwords"
# mosquitto_passwd asks twice.
printf '%s\n%s\n' "$password" "$password" | mosquitto_passwd "$passwords" "$name" >/dev/null
# The broker reads the file as its own user inside the container.
if [ "$(id -u)" = 0 ]; then chown 1883:1883 "$passwords"; fi
echo "user $name set"
