#!/bin/bash
# The hub's sound outputs, for the administration service:
#
#   asoundctl.sh list                one line per output: INDEX;NAME;DESCRIPTION
#   asoundctl.sh get-default         the NAME of the default output
#   asoundctl.sh set-default NAME    makes NAME the default output of the hub's managers
#   asoundctl.sh test NAME           plays a short test sound on NAME
#
# An output's NAME is its card's identifier and its device number, as "PCH,0". An output that is
# not there fails with "ALSA: cannot find card" on the error output. The default is kept in the
# host's ALSA configuration, which the action manager reads when it starts.
set -euo pipefail
. "${0%/*}/hub_host.sh"

configuration=$HOST_ROOT/etc/asound.conf
readonly marker="# default output: "

usage() {
    echo "usage: ${0##*/} list | get-default | set-default NAME | test NAME" >&2
    exit 2
}

# The outputs as "INDEX;NAME;DESCRIPTION", from lines such as
# "card 0: PCH [HDA Intel PCH], device 0: ALC892 Analog [ALC892 Analog]".
outputs() {
    local index=0 line
    direct aplay -l | while IFS= read -r line; do
        [[ $line =~ ^card\ ([0-9]+):\ ([^ ]+)\ \[(.*)\],\ device\ ([0-9]+):\ (.*)\ \[(.*)\]$ ]] ||
            continue
        printf '%d;%s,%s;%s - %s\n' "$index" "${BASH_REMATCH[2]}" "${BASH_REMATCH[4]}" \
            "${BASH_REMATCH[3]//;/,}" "${BASH_REMATCH[6]//;/,}"
        index=$((index + 1))
    done
}

# Fails as ALSA does unless NAME is one of the outputs.
require_output() {
    local name=$1
    local names
    names=$(outputs | cut -d';' -f2)
    if ! grep -Fqx -- "$name" <<<"$names"; then
        echo "ALSA: cannot find card '$name'" >&2
        exit 1
    fi
}

case ${1:-} in
list)
    (($# == 1)) || usage
    outputs
    ;;
get-default)
    (($# == 1)) || usage
    if [[ -f $configuration ]] && chosen=$(grep -m 1 "^$marker" "$configuration"); then
        printf '%s\n' "${chosen#"$marker"}"
    else
        # Without a choice, ALSA plays on the first output.
        all=$(outputs)
        first=${all%%$'\n'*}
        [[ -z $first ]] || cut -d';' -f2 <<<"$first"
    fi
    ;;
set-default)
    (($# == 2)) || usage
    require_output "$2"
    card=${2%,*} device=${2##*,}
    mkdir -p "${configuration%/*}"
    new=$(mktemp "$configuration.XXXXXX")
    trap 'rm -f "$new"' EXIT
    cat >"$new" <<TEXT
$marker$2
pcm.!default {
    type plug
    slave.pcm "hw:$card,$device"
}
ctl.!default {
    type hw
    card $card
}
TEXT
    chmod 0644 "$new"
    mv -f "$new" "$configuration"
    ;;
test)
    (($# == 2)) || usage
    require_output "$2"
    direct speaker-test -D "plughw:$2" -c 2 -t sine -l 1 >/dev/null
    ;;
*) usage ;;
esac
