"""Sessions of the administration service resolan, and the host that its walks run on."""

from support.host import StandInHost
from support.hub import program


# The names of the members of the service's request records, by the type they have there. A
# member that no route reads is ignored by the routes, so each body holds them all at once.
TEXT_MEMBERS = [
    "ContractNo", "Description", "DeviceId", "Hostname", "HubId", "IPAddr", "Id", "LoomixVersion",
    "Name", "OrgID", "PlatformOS", "ServerId", "Subdomain", "TimeZoneName", "Title", "Type", "Url",
    "accessToken", "acmeDomain", "addr", "address", "apn", "areaId", "areaName", "auth",
    "backupFile", "blockchainCredential", "cert", "certCN", "certDNS", "certIPs", "certName",
    "chartType", "color", "containsText", "contractNo", "coordinatorHost", "coordinatorRole",
    "country", "dataType", "date", "detail", "deviceId", "deviceName", "displayName", "dns",
    "domain", "encpwd", "engine", "enterPIN", "fileName", "filePath", "filename", "fingerprint",
    "firstName", "fontName", "gateway", "gropuName", "groupId", "groupName", "historyDataType",
    "hostname", "hubAccountId", "hubName", "hubPassword", "icon", "idName", "image", "key",
    "keyName", "kindId", "kindName", "label", "lang", "language", "lastName", "layerId",
    "layerName", "loomixId", "loomixVersion", "macAddr", "magic", "managedBy", "method",
    "modelName", "name", "newPassword", "oldPassword", "operation", "orderBy", "orderRule",
    "orgId", "orgName", "outputFormat", "ownerId", "parentId", "password", "path", "plat",
    "privateKey", "profileImage", "publicKey", "recognitionTask", "refreshToken", "role",
    "selectedAPN", "source", "ssid", "status", "subdomain", "text", "time", "timeUnit",
    "timezone", "tokenHash", "transition", "type", "unitText", "url", "userId", "userName",
    "username", "usrname", "uuid", "velmorLanguage", "velmorUser", "velmorVersion", "viewMode",
    "vver", "vssId", "hubAccountPassword", "wallpaperFilename", "wallpaperMimeType",
    "workgroupId", "version", "file", "folder", "mode", "interface", "zone", "description",
]
NUMBER_MEMBERS = [
    "FreeSpace", "Index", "Major", "Minor", "Patch", "channel", "code", "cosdInterval",
    "currentData", "expiry", "fileSize", "fontSize", "historyDataNumber", "httpPort", "httpsPort",
    "id", "lastRecords", "lastRowId", "layoutColumn", "layoutRow", "limit", "offset", "opacity",
    "order", "page", "per", "pid", "size", "slideDuration", "year",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}


def sign_in(hub, user, password):
    """A client of the running resolan, signed in as `user`."""
    session = hub.api("resolan")
    reply = session.post("/api/webLogin", json={"userName": user, "password": password})
    assert reply.status_code == 200 and reply.json()["code"] == 200, reply.text
    return session


def admin_session(hub):
    """A client of the running resolan, signed in as its built-in administrator."""
    return sign_in(hub, "velmor", hub.secret("admin.conf", "AdminPassword"))


def held_run(calls, release):
    """The answer of a stand-in that holds each run as the peer calls' "delay" way holds a call:
    the run is written to `calls` as "delay host NAME" and ends once `release` holds a number at
    least its own among those lines, after 30 s at the most."""
    return (f'echo "delay host $0" >> "{calls}"; n=$(grep -c "^delay host " "{calls}"); i=0; '
            f'while [ "$(cat "{release}" 2>/dev/null || echo 0)" -lt "$n" ] && [ $i -lt 3000 ]; '
            f'do sleep 0.01; i=$((i + 1)); done')


def hub_host(hub, answer=""):
    """Recording stand-ins that succeed for the host's programs and the program folder's scripts,
    and the host files that the service reads, so that every route can be sent. Each stand-in runs
    `answer` (see StandInHost.add), such as held_run()."""
    host = StandInHost(hub.root)
    for name in ("nsenter", "nmcli", "docker", "iw", "systemctl", "timedatectl", "bluetoothctl"):
        host.add(name, answer)
    # The scripts of the program folder are recorded too, in place of the shipped ones.
    for script in host.scripts.glob("*.sh"):
        host.add(script.name, answer, folder=host.scripts)
    host.host_file("etc/velmorhub.txt").parent.mkdir(parents=True, exist_ok=True)
    host.host_file("etc/velmorhub.txt").write_text("velmorhub2\n")
    host.host_file("etc/hostname").write_text("walker\n")
    hub.env.update(host.environment())
    hub.env["ANGULAR_UI_PATH"] = str(program("resolan").parent / "Public_cm")
    # The appliance's fixed pauses (the reboot after a reply, the Bluetooth controller's) at 1 %.
    hub.env["HOST_WAIT_PERCENT"] = "1"
    return host
