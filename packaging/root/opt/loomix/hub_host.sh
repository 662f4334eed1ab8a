# Sourced by the hub's scripts: where the host's files lie and how the host's programs are run.
#
# The scripts run in the administration service's container, where the host's root file system is
# mounted at /host-root and host programs run in the mount namespace of the host's first process.
# Below a moved root (LOOMIX_ROOT set, as in tests) the host is the tree below that root, and a
# program is taken only from the PATH folders that lie below it, so that nothing reaches the real
# host; anything else fails with status 127.

HOST_ROOT="${LOOMIX_ROOT%/}/host-root"

# host_program NAME: prints the path of the program NAME, or fails.
host_program() {
    local name=$1 root folder
    if [[ -z ${LOOMIX_ROOT:-} ]]; then
        command -v -- "$name" && return 0
        echo "$name: not found" >&2
        return 127
    fi
    root=$(realpath -m -- "$LOOMIX_ROOT")
    local -a folders
    IFS=: read -ra folders <<<"${PATH:-}"
    for folder in "${folders[@]}"; do
        [[ $folder == /* ]] || continue
        folder=$(realpath -m -- "$folder")
        [[ $folder == "$root"/* && -x $folder/$name && ! -d $folder/$name ]] || continue
        printf '%s\n' "$folder/$name"
        return 0
    done
    echo "$name: not found below the installation's root" >&2
    return 127
}

# on_host PROGRAM ARGUMENT...: runs PROGRAM on the host, in the mount namespace of its first
# process.
on_host() {
    local nsenter
    nsenter=$(host_program nsenter) || return 127
    "$nsenter" -t 1 -m "$@"
}

# direct PROGRAM ARGUMENT...: runs a program of the container itself, such as docker or nmcli.
direct() {
    local program
    program=$(host_program "$1") || return 127
    shift
    "$program" "$@"
}
