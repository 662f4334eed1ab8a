/*
 * Sends pictures and predictions to the video manager over HTTP and decodes what it answers. Work
 * on a picture goes out as a multipart form, while filtering or transforming existing predictions
 * goes out as JSON. Execute, Filter and Transform decode the reply into Findings and hand back the
 * one member their caller needs, whereas Draw returns the reply's body as it came. No state is
 * kept between calls, and the first step that fails ends the call with its error.
 */
#include "automation/components/cameras/inference_client.h"

#include "automation/managers/requests.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/path_segment.h"

namespace velmor::inference {
namespace {

// Process fills this by position, so the order operation, value, predictions must stay the same
// here and in TransformRequest.
struct FilterRequest {
  std::string operation;
  std::string value;
  Predictions predictions;

  static constexpr auto kFields = Fields(Field("FilterOp", &FilterRequest::operation),
                                         Field("FilterVal", &FilterRequest::value),
                                         Field("Predictions", &FilterRequest::predictions));
};

struct TransformRequest {
  std::string operation;
  std::string value;
  Predictions predictions;

  static constexpr auto kFields = Fields(Field("TransformOp", &TransformRequest::operation),
                                         Field("TransformVal", &TransformRequest::value),
                                         Field("Predictions", &TransformRequest::predictions));
};

// A form with the picture, and with the findings if there are any.
Result<web::Request> NewFormPost(std::string_view route, const Picture& picture,
                                 const Findings* findings) {
  StringWriter body;
  http::MultipartWriter form(body);
  TRY(form.BeginFile("image", picture.file_name, http::kBinaryType));
  TRY(form.Write(picture.bytes));
  if (findings != nullptr) {
    // With a file name, the video manager would not look for it among the form's values.
    TRY(form.BeginField("result", http::kJsonType));
    TRY(form.Write(TRY(json::Encode(*findings))));
  }
  // Ends the form with its closing boundary, so it has to come before the body is taken.
  TRY(form.Finish());

  web::Request request = managers::NewRequest(installation::kVideoManager, "POST", route);
  // The content type names the boundary between the parts, so it must come from the same form as
  // the body.
  request.SetHeader("Content-Type", form.ContentType());
  request.body = body.Take();
  return request;
}

Result<Findings> FetchFindings(const Context& context, const web::Request& request) {
  return json::DecodeFirst<Findings>(TRY(managers::FetchSuccess(context, request)).body);
}

// The route and `Request` have to match, since the JSON names differ between the two request types
// and nothing here ties them together.
template <typename Request>
Result<Findings> Process(const Context& context, std::string_view route,
                         const Predictions& predictions, const Operation& operation) {
  const Request content{operation.name, operation.value, predictions};
  return FetchFindings(context,
                       TRY(managers::NewJsonPost(installation::kVideoManager, route, content)));
}

}  // namespace

Result<Predictions> Execute(const Context& context, std::string_view model,
                            const Picture& picture) {
  // The model becomes one segment of the route, so it is escaped before it is joined with the
  // fixed parts.
  const std::string route = "inference/" + TRY(net::EscapeIdentifier(model)) + "/execute";
  const web::Request request = TRY(NewFormPost(route, picture, nullptr));
  return TRY(FetchFindings(context, request)).predictions;
}

Result<Predictions> Filter(const Context& context, const Predictions& predictions,
                           const Operation& filter) {
  return TRY(Process<FilterRequest>(context, "inference/predictions/filter", predictions, filter))
      .predictions;
}

Result<Value> Transform(const Context& context, const Predictions& predictions,
                        const Operation& transformation) {
  return TRY(Process<TransformRequest>(context, "inference/predictions/transform", predictions,
                                       transformation))
      .output;
}

Result<std::string> Draw(const Context& context, const Findings& findings, const Picture& picture) {
  const web::Request request = TRY(NewFormPost("inference/result/draw", picture, &findings));
  return TRY(managers::FetchSuccess(context, request)).body;
}

}  // namespace velmor::inference
