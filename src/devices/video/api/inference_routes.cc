#include "devices/video/api/inference_routes.h"

#include <optional>

#include "devices/common/api/replies.h"
#include "devices/video/api/replies.h"
#include "devices/video/processing/predictions.h"
#include "net/http/form.h"
#include "platform/rest/body_bounds.h"
#include "platform/rest/replies.h"

namespace velmor::video {
namespace {

using inference::Candidate;

// Larger pictures are spooled to temporary files for the length of the request.
constexpr size_t kFormMemory = 32 << 20;

struct InferenceReply {
  Value output;
  std::vector<Candidate> predictions;

  static constexpr auto kFields = Fields(Field("Output", &InferenceReply::output),
                                         Field("Predictions", &InferenceReply::predictions));
};

struct ProcessPredictionsRequest {
  std::optional<std::vector<Candidate>> predictions;
  std::string filter_op;
  std::string filter_val;
  std::string transform_op;
  std::string transform_val;

  static constexpr auto kFields =
      Fields(Field("Predictions", &ProcessPredictionsRequest::predictions),
             Field("FilterOp", &ProcessPredictionsRequest::filter_op),
             Field("FilterVal", &ProcessPredictionsRequest::filter_val),
             Field("TransformOp", &ProcessPredictionsRequest::transform_op),
             Field("TransformVal", &ProcessPredictionsRequest::transform_val));
};

struct DrawResultRequest {
  std::vector<Candidate> predictions;

  static constexpr auto kFields = Fields(Field("Predictions", &DrawResultRequest::predictions));
};

struct EventInput {
  std::string event;
  Value arg;

  static constexpr auto kFields =
      Fields(Field("Event", &EventInput::event), Field("Arg", &EventInput::arg));
};

Error BadRequest(const Error& error) {
  return http::WithStatusUnlessMarked(http::kBadRequest, error);
}

// The picture of the form's file "image". A body that is no form, or lacks the file, is the
// client's mistake; a file that cannot be read again is not.
Result<std::string> PostedPicture(const http::Form& form) {
  const Result<const http::FormFile*> file = form.GetFile("image");
  if (!file) return BadRequest(file.error());
  Result<std::string> picture = (*file)->ReadAll();
  if (!picture) return http::WithStatus(http::kInternalServerError, picture.error());
  return picture;
}

Result<http::Form> PostedForm(http::Request& request) {
  Result<http::Form> form = http::ReadMultipartForm(request, kFormMemory);
  if (!form) return BadRequest(form.error());
  return form;
}

Result<ProcessPredictionsRequest> PostedPredictions(http::Request& request) {
  auto posted =
      TRY(devices::DecodeBody<ProcessPredictionsRequest>(request, devices::BodyMode::kWholeBody));
  if (!posted.predictions) return BadRequest(Error("predictions must not be nil"));
  return posted;
}

Result<http::Response> RunInference(App& app, http::Request& request) {
  const std::string& model = request.Variable("modelName");
  const Result<bool> deployed = app.ModelOps().IsModelDeployed(model);
  if (!deployed) return http::WithStatus(http::kInternalServerError, deployed.error());
  if (!*deployed) return http::WithStatus(http::kNotFound, Error("model not found"));

  const http::Form form = TRY(PostedForm(request));
  const std::string picture = TRY(PostedPicture(form));
  Result<inference::InferenceResult> result =
      app.Processor().InferImageByte(request.GetContext(), model, picture);
  if (!result) return http::WithStatus(http::kInternalServerError, result.error());
  return devices::Reply(InferenceReply{nullptr, std::move(result->candidates)});
}

Result<http::Response> FilterPredictionsRoute(App& app, http::Request& request) {
  ProcessPredictionsRequest posted = TRY(PostedPredictions(request));
  const std::string operation = posted.filter_op.empty() ? "None" : posted.filter_op;
  std::vector<Candidate> kept = TRY(FilterPredictions(std::move(*posted.predictions), operation,
                                                      posted.filter_val, app.Models()));
  return devices::Reply(InferenceReply{nullptr, std::move(kept)});
}

Result<http::Response> TransformPredictionsRoute(App& app, http::Request& request) {
  ProcessPredictionsRequest posted = TRY(PostedPredictions(request));
  const std::string operation = posted.transform_op.empty() ? "None" : posted.transform_op;
  Value output =
      TRY(TransformPredictions(*posted.predictions, operation, posted.transform_val, app.Models()));
  return devices::Reply(InferenceReply{std::move(output), std::move(*posted.predictions)});
}

Result<http::Response> DrawResult(App& app, http::Request& request) {
  const http::Form form = TRY(PostedForm(request));
  const std::string picture = TRY(PostedPicture(form));
  const std::string result = form.values.Get("result");
  if (result.empty()) return BadRequest(Error("no result supplied"));
  // Decoded as the bodies of the other routes are, so that a result past the decoder's bound is
  // answered 413 as theirs are, and what it holds counts among the server's held bodies.
  const Result<DrawResultRequest> posted = velmor::DecodeBody<DrawResultRequest>(request, result);
  if (!posted && http::StatusOf(posted.error(), 0) != 0) return posted.error();
  if (!posted) return BadRequest(posted.error());

  Result<std::string> drawn =
      app.ModelOps().DrawInferenceResult(request.GetContext(), posted->predictions, picture);
  if (!drawn) return http::WithStatusUnlessMarked(http::kInternalServerError, drawn.error());
  return PictureResponse(request, "result", std::move(*drawn));
}

Result<http::Response> PostEvent(App& app, http::Request& request) {
  const Result<std::string> body = request.ReadBody();
  if (!body) return BadRequest(body.error());
  const Result<EventInput> posted = velmor::DecodeBody<EventInput>(request, *body);
  if (!posted && http::StatusOf(posted.error(), 0) != 0) return posted.error();
  if (!posted) return BadRequest(posted.error());
  // Other events, and a model name that is no text, are taken and ignored.
  if (const std::string* model = posted->arg.IfText();
      posted->event == "InferenceModelUpdated" && model != nullptr) {
    app.ModelOps().ModelDidReceiveUpdate(*model);
  }
  return http::ContentResponse("text/plain; charset=utf-8", "");
}

}  // namespace

void AddInferenceRoutes(http::Router router, App& app) {
  const auto with = [&app](auto handler) { return std::bind_front(handler, std::ref(app)); };
  // The pictures of these forms are read whole.
  http::Router pictures = router.WithBodyLimit(kMaxHeldUploadBody);
  pictures.Post("/inference/{modelName}/execute", with(RunInference));
  router.Post("/inference/predictions/filter", with(FilterPredictionsRoute));
  router.Post("/inference/predictions/transform", with(TransformPredictionsRoute));
  pictures.Post("/inference/result/draw", with(DrawResult));
  router.Post("/events", with(PostEvent));
}

}  // namespace velmor::video
