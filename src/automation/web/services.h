// Where the outside services that components talk to are reached. Tests reach stand-ins at the same
// names through a proxy, so these never change at run time.

#pragma once

#include <string_view>

namespace velmor::web {

struct ServiceAddresses {
  std::string_view slack = "https://slack.com/api/";
  std::string_view line = "https://api.line.me";
  std::string_view line_works = "https://www.worksapis.com";
  std::string_view chatwork = "https://api.chatwork.com";
  std::string_view twilio = "https://api.twilio.com";
  std::string_view graph = "https://graph.microsoft.com";
  std::string_view microsoft_login = "https://login.microsoftonline.com";

  // S3 is reached at BUCKET.s3.REGION under this domain, and Polly at polly.REGION.
  std::string_view aws = "amazonaws.com";
  std::string_view box_api = "https://api.box.com";
  std::string_view box_upload = "https://upload.box.com";
  std::string_view google_storage = "https://storage.googleapis.com";
  std::string_view google_apis = "https://www.googleapis.com";
  std::string_view google_sheets = "https://sheets.googleapis.com";
  std::string_view google_analytics = "https://www.google-analytics.com";
  // Harvest takes plain HTTP: the SIM's network vouches for the sender.
  std::string_view harvest_data = "http://harvest.soracom.io";
  std::string_view harvest_files = "http://harvest-files.soracom.io";
  std::string_view openai = "https://api.openai.com/v1";
  std::string_view anthropic = "https://api.anthropic.com";
  // Vertex AI is reached at LOCATION-aiplatform under Google's domain.
  std::string_view vertex_ai = "aiplatform.googleapis.com";
  std::string_view gemini = "https://generativelanguage.googleapis.com";
};

inline constexpr ServiceAddresses kServices;

}  // namespace velmor::web
