#!/bin/bash
# Installs the hub software's version VERSION ("6.2.4", or "6.3.0-dev" for a development image),
# or with "recover" the version that runs now once more: stops the nine containers, pulls the
# image, and creates the containers anew from the compose file in the hub account's home.
#
# The version chosen is kept in ".env" beside the compose file, which the compose tool reads, so
# that the containers are made of it whenever they are made again.
#
# It reports in the forms that the administration service follows: the container engine's pull
# lines on the output, and "Stopping NAME ... ", "Creating NAME ... " and the same with "done" on
# the error output.
#
#   loomix_image_install.sh VERSION|recover
set -euo pipefail
. "${0%/*}/hub_host.sh"

containers=(loomix-com-1 loomix-trim-1 loomix-acm-1 loomix-sem-1 loomix-bltm-1 loomix-vim-1
    loomix-ipm-1 loomix-mqtm-1 loomix-aps-1)
compose="$HOST_ROOT/home/velmor/docker-compose.yml"
settings="$HOST_ROOT/home/velmor/.env"

if (($# != 1)); then
    echo "usage: ${0##*/} VERSION|recover" >&2
    exit 2
fi
version=$1
if [[ $version == recover ]]; then
    image=$(direct docker inspect --format '{{.Config.Image}}' "${containers[0]}")
    version=${image##*:}
    [[ ${image%:*} != *loomix-dev ]] || version+=-dev
fi
if [[ ! $version =~ ^[0-9]+(\.[0-9]+)*(-dev)?$ ]]; then
    echo "not a version of the hub software: $version" >&2
    exit 2
fi
repository=loomix
if [[ $version == *-dev ]]; then
    repository=loomix-dev
    version=${version%-dev}
fi

for container in "${containers[@]}"; do echo "Stopping $container ... " >&2; done
for container in "${containers[@]}"; do
    direct docker stop "$container" >/dev/null
    echo "Stopping $container ... done" >&2
done

direct docker pull "$repository:$version"

printf 'LOOMIX_IMAGE=%s\nLOOMIX_VERSION=%s\n' "$repository" "$version" >"$settings.new"
mv -- "$settings.new" "$settings"

# The compose file's services are the containers' names without "loomix-" and "-1".
services=()
for container in "${containers[@]}"; do
    service=${container#loomix-}
    services+=("${service%-1}")
done
for container in "${containers[@]}"; do echo "Creating $container ... " >&2; done
direct docker compose -f "$compose" --env-file "$settings" up -d --force-recreate "${services[@]}" \
    >/dev/null
for container in "${containers[@]}"; do echo "Creating $container ... done" >&2; done
