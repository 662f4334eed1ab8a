// What the ONVIF operations give: plain records of the fields that the hub reads from replies.
// A value missing from the reply leaves its field zero, false or empty.

#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/time.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::onvif {

struct DeviceInformation {
  std::string firmware_version;
  std::string hardware_id;
  std::string manufacturer;
  std::string model;
  std::string serial_number;
};

struct OnvifVersion {
  int64_t major = 0;
  int64_t minor = 0;
};

struct Service {
  std::string namespace_uri;
  std::string xaddr;
  Value capabilities;  // Never filled.
  OnvifVersion version;
};

struct DscNetworkCapabilities {
  bool ip_filter = false;
  bool zero_configuration = false;
  bool ip_version6 = false;
  bool dyn_dns = false;
  bool dot11_configuration = false;
  int64_t dot1x_configurations = 0;
  bool hostname_from_dhcp = false;
  int64_t ntp = 0;
  bool dhcp_v6 = false;
};

struct DscSecurityCapabilities {
  bool tls10 = false;
  bool tls11 = false;
  bool tls12 = false;
  bool onboard_key_generation = false;
  bool access_policy_config = false;
  bool default_access_policy = false;
  bool dot1x = false;
  bool remote_user_handling = false;
  bool x509_token = false;
  bool saml_token = false;
  bool kerberos_token = false;
  bool username_token = false;
  bool http_digest = false;
  bool rel_token = false;
  int64_t max_users = 0;
  int64_t max_user_name_length = 0;
  int64_t max_password_length = 0;
};

struct DscSystemCapabilities {
  bool discovery_resolve = false;
  bool discovery_bye = false;
  bool remote_discovery = false;
  bool system_backup = false;
  bool system_logging = false;
  bool firmware_upgrade = false;
  bool http_firmware_upgrade = false;
  bool http_system_backup = false;
  bool http_system_logging = false;
  bool http_support_information = false;
  bool storage_configuration = false;
  int64_t max_storage_configurations = 0;
  int64_t geo_location_entries = 0;
};

struct DeviceServiceCapabilities {
  DscNetworkCapabilities network;
  DscSecurityCapabilities security;
  DscSystemCapabilities system;
};

struct StreamingCapabilities {
  bool rtp_multicast = false;
  bool rtp_tcp = false;
  bool rtp_rtsp_tcp = false;
};

struct Capabilities {
  struct Imaging {
    std::string xaddr;
  };
  struct Media {
    std::string xaddr;
    StreamingCapabilities streaming_capabilities;
    int64_t maximum_number_of_profiles = 0;  // Of the extension's profile capabilities.
  };

  Imaging imaging;
  Media media;
};

// Names a capability category for callers that have one; no request carries it.
using CapabilityCategory = int64_t;

struct NetworkCapabilities {
  bool dyn_dns = false;
  bool ip_filter = false;
  bool ip_version6 = false;
  bool zero_config = false;
};

struct DeviceCapabilities {
  NetworkCapabilities network;
  std::map<std::string, bool> events;     // "PullPointSupport" for WSPullPointSupport.
  std::map<std::string, bool> streaming;  // "RTP RTSP TCP" for RTP_RTSP_TCP.
};

struct HostnameInformation {
  std::string name;
  bool from_dhcp = false;
};

struct Date {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
};

struct TimeOfDay {
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
};

struct DateTime {
  // The six fields as a UTC date and time.
  Time ToTime() const;

  Date date;
  TimeOfDay time;
};

struct TimeZone {
  std::string tz;
};

struct SystemDateTime {
  std::string date_time_type;
  bool daylight_savings = false;
  TimeZone time_zone;
  DateTime utc_date_time;
  DateTime local_date_time;
};

struct MediaBounds {
  std::string String() const;  // "1920x1080": width, then height.

  int64_t height = 0;
  int64_t width = 0;
};

struct MediaSourceConfig {
  std::string name;
  std::string token;
  std::string source_token;
  MediaBounds bounds;
};

struct VideoRateControl {
  int64_t bitrate_limit = 0;
  int64_t encoding_interval = 0;
  int64_t frame_rate_limit = 0;
};

struct VideoEncoderConfig {
  std::string name;
  std::string token;
  std::string encoding;
  int64_t quality = 0;
  VideoRateControl rate_control;
  MediaBounds resolution;
  std::string session_timeout;
};

struct AudioEncoderConfig {
  std::string name;
  std::string token;
  std::string encoding;
  int64_t bitrate = 0;
  int64_t sample_rate = 0;
  std::string session_timeout;
};

struct PtzConfig {
  std::string name;
  std::string token;
  std::string node_token;
};

struct MediaProfile {
  std::string name;
  std::string token;
  MediaSourceConfig video_source_config;
  VideoEncoderConfig video_encoder_config;
  MediaSourceConfig audio_source_config;
  AudioEncoderConfig audio_encoder_config;
  PtzConfig ptz_config;
};

// Read and written under the names of the reply's attributes, each value a quoted text.
struct MediaServiceCapabilities {
  struct ProfileCapabilities {
    int64_t maximum_number_of_profiles = 0;

    static constexpr auto kFields =
        Fields(Field("-MaximumNumberOfProfiles", &ProfileCapabilities::maximum_number_of_profiles)
                   .Quoted());
  };
  struct Streaming {
    bool rtp_multicast = false;
    bool rtp_tcp = false;
    bool rtp_rtsp_tcp = false;
    bool non_aggregate_control = false;
    bool no_rtsp_streaming = false;

    static constexpr auto kFields =
        Fields(Field("-RTPMulticast", &Streaming::rtp_multicast).Quoted(),
               Field("-RTP_TCP", &Streaming::rtp_tcp).Quoted(),
               Field("-RTP_RTSP_TCP", &Streaming::rtp_rtsp_tcp).Quoted(),
               Field("-NonAggregateControl", &Streaming::non_aggregate_control).Quoted(),
               Field("-NoRTSPStreaming", &Streaming::no_rtsp_streaming).Quoted());
  };

  // The record as indented JSON; empty when it cannot be written.
  std::string String() const;

  bool snapshot_uri = false;
  bool rotation = false;
  bool video_source_mode = false;
  bool osd = false;
  bool temporary_osd_text = false;
  bool exi_compression = false;
  ProfileCapabilities profile_capabilities;
  Streaming streaming_capabilities;

  static constexpr auto kFields =
      Fields(Field("-SnapshotUri", &MediaServiceCapabilities::snapshot_uri).Quoted(),
             Field("-Rotation", &MediaServiceCapabilities::rotation).Quoted(),
             Field("-VideoSourceMode", &MediaServiceCapabilities::video_source_mode).Quoted(),
             Field("-OSD", &MediaServiceCapabilities::osd).Quoted(),
             Field("-TemporaryOSDText", &MediaServiceCapabilities::temporary_osd_text).Quoted(),
             Field("-EXICompression", &MediaServiceCapabilities::exi_compression).Quoted(),
             Field("ProfileCapabilities", &MediaServiceCapabilities::profile_capabilities),
             Field("StreamingCapabilities", &MediaServiceCapabilities::streaming_capabilities));
};

struct MediaUri {
  std::string uri;
  std::string timeout;
  bool invalid_after_connect = false;
  bool invalid_after_reboot = false;
};

// The conversions of a reply's date and time; each gives the zero record for a value that is not
// an Object.
SystemDateTime ToSystemDateTime(const Value& element);
DateTime ToDateTime(const Value& element);
Date ToDate(const Value& element);
TimeOfDay ToTime(const Value& element);

}  // namespace velmor::onvif
