#!/bin/bash
# Gives the hub a new host name: in the host's "etc/hostname", on the hub's own line of
# "etc/hosts" (127.0.1.1), and for the running host through its host-name service.
#
#   sethost.sh NAME
#
# NAME must be a host name: labels of letters, digits and hyphens, 1 to 63 characters each,
# neither beginning nor ending with a hyphen, joined by dots, 253 characters at most. Anything else
# is refused with exit status 2 before anything changes.
set -euo pipefail
. "${0%/*}/hub_host.sh"
. "${0%/*}/network_host.sh"

[[ $# -eq 1 ]] || fail "usage: ${0##*/} NAME"
name=$1
label='[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
if [[ ${#name} -gt 253 || ! $name =~ ^$label(\.$label)*$ ]]; then
    fail "not a host name: $(printf '%q' "$name")"
fi

printf '%s\n' "$name" | replace_file "$HOST_ROOT/etc/hostname" 644
hosts=$HOST_ROOT/etc/hosts
if [[ -f $hosts ]]; then
    HUB_NAME=$name awk '
        $1 == "127.0.1.1" { if (!done) print "127.0.1.1\t" ENVIRON["HUB_NAME"]; done = 1; next }
        { print }
        END { if (!done) print "127.0.1.1\t" ENVIRON["HUB_NAME"] }' "$hosts" |
        replace_file "$hosts" 644
fi
# "--": whatever it holds, the name is never read as an option.
on_host hostnamectl set-hostname -- "$name"
