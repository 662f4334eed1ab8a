#!/bin/bash
# Lists the versions of the hub software whose images the host's container engine holds, one line
# each as "version":"6.2.4". With -dev, the versions of the development images instead.
#
#   loomix_image_version.sh [-dev]
set -euo pipefail
. "${0%/*}/hub_host.sh"

repository=loomix
case ${1:-} in
"") ;;
-dev) repository=loomix-dev ;;
*)
    echo "usage: ${0##*/} [-dev]" >&2
    exit 2
    ;;
esac

direct docker image ls --format '{{.Repository}} {{.Tag}}' "$repository" |
    while read -r name tag; do
        [[ $name == "$repository" || $name == */"$repository" ]] || continue
        [[ $tag =~ ^[0-9]+(\.[0-9]+)*$ ]] || continue
        printf '"version":"%s"\n' "$tag"
    done
