#!/bin/sh
# regenerate-self-signed-cert.sh -c COMMON_NAME [--dns NAME]... [--ip ADDRESS]...
# Makes a new key and a self-signed server certificate for the broker, valid for ten years, for
# the names and addresses given, and puts them in place of the old ones.
set -eu

folder=$(cd "$(dirname "$0")/.." && pwd)
certificates=$folder/certs

fail() { echo "regenerate-self-signed-cert.sh: $*" >&2; exit 2; }

# The patterns below take a value when any one of its lines matches, so a value with a line break
# or another control character is refused first: it would add fields to the subject or the names.
for value in "$@"; do
    [ "$(printf '%s' "$value" | tr -d '[:cntrl:]')" = "$value" ] || fail "a value holds a control character"
done

# Names go into the subject and the alternative names, whose separators they must not hold.
is_name() { printf '%s' "$1" | grep -Eqx '[A-Za-z0-9*]([A-Za-z0-9*._-]{0,252})'; }
is_address() { printf '%s' "$1" | grep -Eqx '[0-9A-Fa-f:.]{2,45}'; }

common_name='' alternatives=''
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || fail "$1 needs a value"
    case $1 in
        -c) printf '%s' "$2" | grep -Eqx '[A-Za-z0-9 *._-]{1,64}' || fail "invalid common name"
            common_name=$2 ;;
        --dns) is_name "$2" || fail "invalid DNS name"
            alternatives="$alternatives${alternatives:+,}DNS:$2" ;;
        --ip) is_address "$2" || fail "invalid IP address"
            alternatives="$alternatives${alternatives:+,}IP:$2" ;;
        *) fail "unknown option $1" ;;
    esac
    shift 2
done
[ -n "$common_name" ] || fail "usage: regenerate-self-signed-cert.sh -c COMMON_NAME [--dns NAME]... [--ip ADDRESS]..."

mkdir -p "$certificates"
work=$(mktemp -d "$certificates/.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
set -- req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$common_name" \
    -keyout "$work/key.pem" -out "$work/cert.pem"
[ -z "$alternatives" ] || set -- "$@" -addext "subjectAltName=$alternatives"
openssl "$@" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
chmod 0644 "$work/cert.pem"
chmod 0600 "$work/key.pem"
# The broker reads both as its own user inside the container.
if [ "$(id -u)" = 0 ]; then chown 1883:1883 "$work/key.pem" "$work/cert.pem"; fi
mv -f "$work/key.pem" "$certificates/key.pem"
mv -f "$work/cert.pem" "$certificates/cert.pem"
echo "certificate made for CN=$common_name${alternatives:+ with $alternatives}"
