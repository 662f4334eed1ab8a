# shellcheck shell=bash
# What the examples share: calls of the control manager's API on a running hub (./hub run), and the
# wait for what an action wrote. Sourced, not run.

root=${LOOMIX_ROOT:-$(dirname "$0")/../.hub}
api() {
    curl --silent --show-error --fail-with-body --cacert "$root/etc/loomix/cert/loomix.crt" \
        "https://localhost:${VELMOR_CONTROL_MANAGER_PORT:-29442}/api$1" "${@:2}"
}
create() { api "$1" --json "$2" | jq -r .Id; }

# show_action_file NAME: waits up to half a minute for the action's file NAME, and prints it.
show_action_file() {
    local written
    for _ in $(seq 300); do
        if written=$(api "/action/data/file?name=$1" 2>/dev/null) && [[ $written ]]; then
            echo "The action wrote: $written"
            return
        fi
        sleep 0.1
    done
    echo "The action did not run; see the logs in $root/var/log/loomix" >&2
    return 1
}
