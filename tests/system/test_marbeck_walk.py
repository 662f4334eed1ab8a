"""Every route of the control manager tried with hostile input (see support/walk.py): the files of
the layout, the pictures, the groups and the blobs, the triggers, calendars and actions that its
stores keep, and the relays to the other managers, which are away here."""

import pytest

from support.host import StandInHost
from support.walk import error_record, table_fixture, walk_routes

SHARDS = 4

# The names of the members of the control manager's request records, by the type they have there.
TEXT_MEMBERS = [
    "ActionIds", "ActionsDir", "ActionsDsn", "AddMembers", "AreaDeleted", "AreaId", "AreaLayer",
    "Args", "Assets", "AssociateToTrigger", "BackupDir", "BasePropertiesDsn", "Body",
    "CalendarsDsn", "Category", "CertPath", "Color", "DBPath", "DataDir", "DataFormat", "DataId",
    "DataKind", "DataType", "Date", "DeviceId", "DeviceType", "Dir", "DisplayName", "Engine",
    "Event", "EvnetsDsn", "FileName", "First", "FolderPath", "GoTo", "Host", "Hostname",
    "IDMapDir", "IDMapPath", "IPv4", "IPv6", "Icon", "Id", "KeyName", "KindId", "Lang", "Last",
    "LayerDeleted", "LayerId", "Level", "LibraryName", "LicenseName", "LicenseURL",
    "LoomixVersion", "MatchingAreas", "MatchingDataKinds", "MatchingLayers", "MatchingSenders",
    "MatchingVirtualDevices", "Members", "Message", "MetadataUnsetKeys", "Name", "Network",
    "NewName", "NextDay", "NextPage", "OldName", "Order", "ParentFolderPath", "Password", "Path",
    "PhysicalDeviceId", "PlatformArchitecture", "PlatformOS", "PlatformVersion", "PrevDay",
    "PrevPage", "Recipient", "RecognitionTask", "RemoveMembers", "Sender", "SenderId",
    "SensorTypeUUID", "ServerId", "Service", "SizeFormattedString", "Subject",
    "SubscriptionDeleted", "SubscriptionId", "TimeZoneName", "TimeZoneOffset", "TimersDsn",
    "Timestamp", "TriggerIds", "Type", "Unit", "Url", "Username", "Value", "VirtualDeviceDeleted",
    "VirtualDeviceId", "action", "encpwd", "err", "error", "id", "logger", "message", "name",
    "password", "path", "updatedAt", "userName", "uuid", "velmorVersion", "vssId",
]
NUMBER_MEMBERS = [
    "Confidence", "Count", "Cover", "DataPoint", "HttpPort", "HttpsPort", "ImageSize", "Index",
    "Limit", "LineNumber", "LogSaveDays", "Major", "MediaSaveDays", "Minor", "NumOrder", "Port",
    "SensorSaveDays", "Size", "StartTimeHour", "StartTimeMinutes", "TotalDataCount", "TotalPages",
    "Version", "approximateSizeInBytes", "code", "rolloverNumber",
]
MEMBERS = {**dict.fromkeys(TEXT_MEMBERS, "text"), **dict.fromkeys(NUMBER_MEMBERS, "number")}
# The members that name a file, a folder or a picture, which get the megabyte.
LONG = ["Id", "Name", "DisplayName", "FileName", "Path", "FolderPath", "KindId", "Url"]

# Its settings, stores, pictures and files, and the identifier map of the action manager.
WRITABLE = ("var/opt/loomix", "etc/loomix/marbeck")


def named(reply, path):
    """The control manager answers a failure of a store, of a peer (all of which are away here) or
    of a value that it cannot read with 500 and its own error record; a relay whose manager is away
    answers 502."""
    return reply.status_code == 502 or error_record(reply, path)


routes = table_fixture("marbeck")


def test_the_walk_covers_the_whole_table(routes):
    paths = {route["path"] for route in routes}
    assert "/api/layout/areas" in paths
    assert any(path.startswith("/internal/") for path in paths)


@pytest.mark.parametrize("shard", range(SHARDS))
def test_every_route_refuses_what_it_cannot_take(hub, routes, shard):
    host = StandInHost(hub.root)
    hub.env.update(host.environment())
    walk_routes(hub, "marbeck", hub.start("marbeck"), hub.api("marbeck"), routes[shard::SHARDS],
                members=MEMBERS, writable=WRITABLE, host=host, named=named, long=LONG)
