#include "automation/web/payload_body.h"

#include "net/http/media_type.h"
#include "net/query.h"
#include "value/convert.h"

namespace velmor::web {

std::string_view DefaultContentType(const Value& payload) {
  if (payload.IsText()) return http::kPlainTextType;
  if (payload.IsObject() || payload.IsList()) return http::kJsonType;
  return payload.IsBytes() ? http::kBinaryType : "text/plain";
}

Result<std::string> UrlEncodedForm(const Value& payload) {
  const Value fields = val::Json(payload);
  if (!fields.IsObject()) return Errorf("invalid payload type for {}", http::kUrlEncodedFormType);
  net::Query query;
  for (const auto& [name, value] : fields.Members()) {
    query.Add(name,
              TRY(val::CheckedString(value), "invalid payload for {}", http::kUrlEncodedFormType));
  }
  return query.Encode();
}

}  // namespace velmor::web
