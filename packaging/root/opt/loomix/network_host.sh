# Sourced by the hub's network scripts, after hub_host.sh: where the service and the scripts keep
# the network's state, how a settings file is read, and how a file is replaced.

# The administration service's data and configuration folder, which the scripts share with it.
NETWORK_STATE_DIR="${LOOMIX_ROOT%/}/var/opt/loomix/resolan"
# The network manager's own connection profiles on the host.
CONNECTIONS_DIR="$HOST_ROOT/etc/NetworkManager/system-connections"

# fail MESSAGE: reports a setting that cannot be applied; status 2.
fail() {
    echo "${0##*/}: $1" >&2
    exit 2
}

# read_settings FILE: fills the array SETTINGS from the "key value" lines of FILE. A value is
# the rest of its line after the key and one blank.
declare -A SETTINGS=()
read_settings() {
    local line
    [[ -r $1 ]] || fail "cannot read $1"
    while IFS= read -r line || [[ -n $line ]]; do
        [[ $line == *" "* ]] || continue
        SETTINGS[${line%% *}]=${line#* }
    done <"$1"
}

# replace_file PATH MODE: replaces PATH with the standard input in one step, through a file
# beside it that only its owner may read until it is renamed.
replace_file() {
    local path=$1 mode=$2 temporary
    mkdir -p -- "${path%/*}"
    temporary=$(mktemp -- "${path%/*}/.${path##*/}.XXXXXX")
    if ! cat >"$temporary" || ! chmod "$mode" -- "$temporary" || ! mv -f -- "$temporary" "$path"; then
        rm -f -- "$temporary"
        return 1
    fi
}

# keyfile_bytes TEXT: TEXT as the network manager's keyfiles write a name that may hold any byte,
# its byte values joined by ";".
keyfile_bytes() {
    printf '%s' "$1" | od -An -tu1 -v | tr -s ' \n' ';;' | sed 's/^;//'
}

# keyfile_text TEXT: TEXT escaped for a keyfile's value, whose blanks at either end would
# otherwise be lost.
keyfile_text() {
    local text=${1//\\/\\\\}
    if [[ $text == " "* ]]; then text="\\s${text:1}"; fi
    if [[ $text == *" " ]]; then text="${text%?}\\s"; fi
    printf '%s' "$text"
}

# ipv4_section: the [ipv4] section of a profile from SETTINGS: DHCP, or the static address with
# its gateway and DNS servers. The values are checked, since the profile is a text file too.
ipv4_section() {
    local method=${SETTINGS[method]:-} address=${SETTINGS[address]:-} dns=${SETTINGS[dns]:-}
    local gateway=${SETTINGS[gateway]:-} octet='(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])' server
    local ip="$octet\\.$octet\\.$octet\\.$octet"
    echo "[ipv4]"
    case $method in
    auto)
        echo "method=auto"
        ;;
    manual)
        [[ $address =~ ^$ip/([0-9]|[12][0-9]|3[0-2])$ ]] || fail "not an address: $address"
        [[ -z $gateway || $gateway =~ ^$ip$ ]] || fail "not a gateway: $gateway"
        echo "method=manual"
        echo "address1=$address${gateway:+,$gateway}"
        if [[ -n $dns ]]; then
            local servers=""
            IFS=', ' read -ra dns_servers <<<"$dns"
            for server in "${dns_servers[@]}"; do
                [[ -z $server ]] && continue
                [[ $server =~ ^$ip$ ]] || fail "not a DNS server: $server"
                servers+="$server;"
            done
            echo "dns=$servers"
        fi
        ;;
    *)
        fail "unknown method: $method"
        ;;
    esac
    echo
    echo "[ipv6]"
    echo "method=auto"
}
