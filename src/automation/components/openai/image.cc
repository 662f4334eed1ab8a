/*
 * Runs one image job from properties to payload. Validate turns the properties into an ImageJob,
 * checking input files before any request is made. A "Create" job is posted as JSON, while "Edit"
 * and "Variation" go through SendForm because they carry files. The decoded answer then passes to
 * ImagesPayload, which hands on URLs or base64 text, or decodes the images and saves them. The
 * job's requested_format, not the format named in the request, decides which of these happens.
 */
#include <fcntl.h>

#include <cerrno>

#include "automation/components/openai/client.h"
#include "automation/components/openai/image_files.h"
#include "automation/components/openai/kinds.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/time_layout.h"
#include "base/uuid.h"
#include "net/http/client/form_body.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::action {
namespace {

constexpr std::string_view kKind = "OpenAIImage";
constexpr int kQueryLimit = 3;
// Bounds both the number asked for in Validate and the number accepted from an answer in
// ImagesPayload.
constexpr int64_t kMostImages = 10;
constexpr int64_t kMostCompression = 100;

// Encoded whole for "Create", whereas SendForm picks out fields one by one. A field added here
// reaches edits and variations only when SendForm names it too.
struct ImageRequest {
  std::string prompt;
  std::string model;
  int64_t n = 0;
  std::string quality;
  std::string size;
  std::string style;
  std::string response_format;
  std::string user;
  std::string background;
  std::string moderation;
  int64_t output_compression = 0;
  std::string output_format;

  static constexpr auto kFields = Fields(
      Field("prompt", &ImageRequest::prompt).OmitEmpty(),
      Field("model", &ImageRequest::model).OmitEmpty(), Field("n", &ImageRequest::n).OmitEmpty(),
      Field("quality", &ImageRequest::quality).OmitEmpty(),
      Field("size", &ImageRequest::size).OmitEmpty(),
      Field("style", &ImageRequest::style).OmitEmpty(),
      Field("response_format", &ImageRequest::response_format).OmitEmpty(),
      Field("user", &ImageRequest::user).OmitEmpty(),
      Field("background", &ImageRequest::background).OmitEmpty(),
      Field("moderation", &ImageRequest::moderation).OmitEmpty(),
      Field("output_compression", &ImageRequest::output_compression).OmitEmpty(),
      Field("output_format", &ImageRequest::output_format).OmitEmpty());
};

// Filled by Validate and only read afterwards. image_path stays empty for "Create", mask_path
// unless an "Edit" names a mask, and save_name unless the requested format is "file".
struct ImageJob {
  std::string operation;
  ImageRequest request;
  std::string requested_format;  // "url", "b64_json" or "file".
  // Opened once to be sure that they are regular files that can be read; sent from disk.
  std::string image_path;
  std::string mask_path;
  std::string save_name;
  bool overwrite = false;
};

// ImagesPayload reads one of the two texts for an image: `url` for the format "url", `b64_json`
// for the other two.
struct ImageData {
  std::string url;
  std::string b64_json;
  static constexpr auto kFields =
      Fields(Field("url", &ImageData::url), Field("b64_json", &ImageData::b64_json));
};

// `created` is a Unix time, which OpenAIImage checks and turns into local time for the CreatedAt
// variable.
struct ImageAnswer {
  int64_t created = 0;
  std::vector<ImageData> data;
  static constexpr auto kFields =
      Fields(Field("created", &ImageAnswer::created), Field("data", &ImageAnswer::data));
};

// The comparison is exact and an unknown value raises no error: with "hd" known and "auto" as the
// fallback, "HD" gives "auto". The fallback itself is not checked against the known values.
std::string OneOf(std::string value, std::initializer_list<std::string_view> known,
                  std::string_view otherwise) {
  for (std::string_view each : known) {
    if (value == each) return value;
  }
  return std::string(otherwise);
}

// "OpenAI_", 32 hexadecimal digits and the local time to the tenth of a second.
std::string GeneratedName() {
  // The clock is read once, so that the seconds and the tenth in the name belong to the same
  // moment. With 734,000,000 nanoseconds the last digit is 734,000,000 / 100,000,000 = 7.
  const Time now = Time::Now().Local();
  const CivilTime civil = now.Civil();
  constexpr int kNanosecondsPerTenth = 100'000'000;
  return fmt::format("OpenAI_{}_{:04}{:02}{:02}{:02}{:02}{:02}{}", Uuid::Random().ToString(""),
                     civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second,
                     now.Nanosecond() / kNanosecondsPerTenth);
}

// The resolved path of a file that opens for reading.
Result<std::string> OpenInput(Helper& helper, std::string_view given, std::string_view what) {
  const std::string path = helper.DataCanonicalPath(given);
  if (path.empty()) {
    return Errorf("failed while retrieving {}: no valid image found at path {}", what, given);
  }
  // The opened file is not kept; only its path goes on, and SendForm gives that to the form.
  // Opening it here makes an unreadable file fail the validation instead of the sending.
  TRY(OpenRegularFile(path), "failed while retrieving {}: Failed at file read", what);
  return path;
}

// Builds the whole job or returns the first error met. Choices of quality and size outside the
// known ones fall back quietly through OneOf, while a wrong Operation or ResponseFormat fails. The
// order matters in places: the model decides which options are read, and the operation decides
// whether a prompt, an image and a mask are looked at.
Result<ImageJob> Validate(Helper& helper, const OpenAIAccount& account) {
  const Properties& properties = helper.GetProperties();
  ImageJob job;
  ImageRequest& request = job.request;
  request.user = account.user_id;
  request.model = TRY(properties.GetStringRequired("Model"), "failed while retrieving Model");
  job.operation =
      TRY(properties.GetStringRequired("Operation", In({"Create", "Variation", "Edit"})),
          "failed while retrieving Operation");
  // The prefix alone picks the set of options; a model whose name starts otherwise takes the other
  // branch throughout.
  const bool dalle = request.model.starts_with("dall-e");
  const std::string quality = properties.GetStringDefault("Quality", "auto");
  if (dalle) {
    request.quality = OneOf(quality, {"hd", "standard", "auto"}, "auto");
    // "auto" is settled by model here, whether it was given or came from OneOf. An unknown "ultra"
    // becomes "auto" and then "standard" for dall-e-3; for dall-e-2 it ends up empty, so that
    // OmitEmpty leaves the field out. "hd" passes through unchanged.
    if (request.quality == "auto" && request.model == "dall-e-3") request.quality = "standard";
    if (request.quality == "auto" && request.model == "dall-e-2") request.quality.clear();
    request.style = properties.GetStringDefault("Style", "vivid");
  } else {
    request.quality = OneOf(quality, {"high", "medium", "low", "auto"}, "auto");
    request.background = properties.GetStringDefault("Background", "auto");
    request.output_format = properties.GetStringDefault("OutputFormat", "png");
    request.output_compression = properties.GetIntDefault("OutputCompression", kMostCompression);
    if (request.output_compression < 0 || request.output_compression > kMostCompression) {
      return Errorf(
          "failed while retrieving OutputCompression: must be between 0 and 100, but got {}",
          request.output_compression);
    }
    request.moderation = properties.GetStringDefault("Moderation", "auto");
  }
  request.n = properties.GetIntDefault("n", 1);
  if (request.n < 0 || request.n > kMostImages) {
    return Errorf("failed while retrieving N: must be between 1 and 10, but got {}", request.n);
  }
  // Comes after the range check, so 11 still fails for this model, while 4 is quietly brought down
  // to 1.
  if (request.model == "dall-e-3") request.n = 1;
  const std::string size = properties.GetStringDefault("Size", "auto");
  // The two lists share only "1024x1024". "1792x1024" is kept for a DALL-E model and becomes
  // "auto" for the others; "1024x1536" goes the other way round.
  request.size =
      dalle ? OneOf(size, {"1024x1024", "512x512", "256x256", "1792x1024", "1024x1792"}, "auto")
            : OneOf(size, {"1024x1024", "1024x1536", "1536x1024"}, "auto");
  job.requested_format =
      TRY(properties.GetStringRequired("ResponseFormat", In({"b64_json", "url", "file"})),
          "failed while retrieving Response Format: Must be either 'b64_json', 'url', or 'file''");
  if (job.requested_format == "file") {
    std::string name = properties.GetStringDefault("Filename");
    if (name.empty()) name = GeneratedName();
    // The target is settled before the request, so all images of one answer share this name and
    // SaveImage numbers them from it.
    job.save_name = helper.DataCanonicalPath(name);
    job.overwrite = properties.GetBoolDefault("Overwrite", false);
  }
  // A variation takes no prompt, so one that is set is ignored and request.prompt stays empty.
  if (job.operation != "Variation") {
    request.prompt = properties.GetStringDefault("Prompt");
    if (request.prompt.empty()) {
      return Error(
          "failed while retrieving Prompt, which is required for Create and Edit operations");
    }
  }
  // An empty name is no mask: it would name the data folder itself.
  if (const std::string mask = properties.GetStringDefault("Mask");
      job.operation == "Edit" && !mask.empty()) {
    // A mask named for "Create" or "Variation" is ignored and its file is not opened.
    job.mask_path = TRY(OpenInput(helper, mask, "Mask"));
  }
  if (job.operation != "Create") {
    const std::optional<std::string> given = properties.GetString("ImageFilename");
    if (!given || given->empty()) return Error("failed while retrieving Image File name");
    const std::string& image = *given;
    const std::string path = helper.DataCanonicalPath(image);
    if (path.empty()) {
      return Errorf("failed while retrieving Image upload body: no valid image found at path {}",
                    image);
    }
    TRY(OpenRegularFile(path), "failed while retrieving Image upload: Failed at file read");
    job.image_path = path;
  }
  // Edits and variations name the format always; a new image only from the DALL-E models.
  if (dalle || job.operation != "Create") {
    // "file" is this component's own format. The API is asked for base64 instead, which
    // ImagesPayload decodes and writes.
    request.response_format =
        job.requested_format == "file" ? std::string("b64_json") : job.requested_format;
  }
  if (dalle) {
    // Style was filled above for every DALL-E model, but only dall-e-3 keeps it; once empty, it
    // drops out of the JSON.
    if (request.model != "dall-e-3") request.style.clear();
    request.background.clear();
    request.moderation.clear();
    request.output_compression = 0;
    request.output_format.clear();
  }
  return job;
}

// Relies on Validate having set image_path, which it does for both operations that come here. The
// form is a local that outlives the call, since PostForm finishes it and sends it before
// returning.
Result<std::string> SendForm(const Context& context, const OpenAIClient& client,
                             const ImageJob& job) {
  // The files stay on disk until they are sent.
  http::FormBody form;
  constexpr std::string_view kBytes = "application/octet-stream";
  TRY(form.AddFile("image", {.path = job.image_path,
                             .file_name = BaseName(job.image_path),
                             .content_type = std::string(kBytes)}),
      "failed to read the image");
  const bool edit = job.operation == "Edit";
  if (edit && !job.mask_path.empty()) {
    TRY(form.AddFile("mask", {.path = job.mask_path,
                              .file_name = BaseName(job.mask_path),
                              .content_type = std::string(kBytes)}),
        "failed to read the mask");
  }
  // The prompt belongs to edits alone; the number, size and format below go with both operations.
  if (edit) TRY(form.AddField("prompt", job.request.prompt));
  TRY(form.AddField("n", std::to_string(job.request.n)));
  TRY(form.AddField("size", job.request.size));
  TRY(form.AddField("response_format", job.request.response_format));
  return client.PostForm(context, edit ? "/images/edits" : "/images/variations", form);
}

Result<Value> ImagesPayload(const ImageJob& job, const ImageAnswer& answer) {
  // Each image saved costs a listing of its folder: an answer of a million small images would
  // write a million files and list the folder as often.
  if (std::ssize(answer.data) > kMostImages) {
    return Errorf("got {} images from OpenAI, more than the {} that can be asked for",
                  answer.data.size(), kMostImages);
  }
  List values;
  // A single image becomes a plain value, so an expression can use it without indexing. Two or
  // more give a list, and an answer without images gives an empty list, not an error.
  const bool one = answer.data.size() == 1;
  for (size_t index = 0; index < answer.data.size(); ++index) {
    const ImageData& image = answer.data[index];
    if (job.requested_format == "url") {
      values.emplace_back(image.url);
      continue;
    }
    if (job.requested_format == "b64_json") {
      values.emplace_back(image.b64_json);
      continue;
    }
    // The position is named only when there are several images, counted from zero: a failure on
    // the third reads " at index 2".
    const std::string where = one ? std::string() : fmt::format(" at index {}", index);
    const std::string bytes =
        TRY(DecodeBase64(image.b64_json),
            "got an image response from OpenAI but failed to decode b64 data{}", where);
    // Only the first image of an answer replaces the file; the others are numbered beside it.
    values.emplace_back(TRY(SaveImage(job.save_name, bytes, job.overwrite && index == 0),
                            "got an image response from OpenAI, but failed while writing data to "
                            "disk{}",
                            where));
  }
  // Taking the front is sound because `one` means that the loop added exactly one value.
  if (one) return std::move(values.front());
  return Value(std::move(values));
}

}  // namespace

// The input payload is not read; the output is built from the answer alone. Failures before the
// request, during it and while saving are worded differently, so the text shows how far the run
// came.
Outcome OpenAIImage(Helper& helper, Payload&) {
  // Shared by the account and the other properties, so that both kinds of failure carry the same
  // prefix.
  const auto invalid = [](const Error& error) {
    return ComponentError(kKind, error.Wrap("failed to validate OpenAI Image component"));
  };
  Result<OpenAIAccount> account = ReadOpenAIAccount(helper.GetProperties());
  if (!account) return invalid(account.error());
  Result<ImageJob> validated = Validate(helper, *account);
  if (!validated) return invalid(validated.error());
  ImageJob& job = *validated;

  const OpenAIClient client(*account);
  Result<std::string> body = job.operation == "Create"
                                 ? client.PostJson(helper.GetContext(), "/images/generations",
                                                   TRY(json::Encode(job.request)))
                                 : SendForm(helper.GetContext(), client, job);
  if (!body) return HandleOpenAIError(kKind, body.error());
  Result<ImageAnswer> answer = json::Decode<ImageAnswer>(*body);
  if (!answer) return HandleOpenAIError(kKind, answer.error());
  // Its text has four digits for the year: a time beyond them would be read back by no one.
  const Time created = Time::FromUnix(answer->created).Local();
  constexpr int kLastYear = 9999;
  // Checked before ImagesPayload runs, so an answer with an unusable time is refused before any
  // file is written.
  if (!IsInFourDigitYears(created) || created.Civil().year < 1 ||
      created.Civil().year > kLastYear) {
    return HandleOpenAIError(
        kKind,
        Errorf("the answer's created time {} lies outside the years 1 to 9999", answer->created));
  }

  Payload output =
      NewPayload(TRY(ImagesPayload(job, *answer), "failed while saving OpenAI Images"));
  output.variables.Set("Status", "OK");
  output.variables.Set("StatusCode", 200);
  output.variables.Set("RemainingQueryLimit", kQueryLimit);
  output.variables.Set("CreatedAt", created);
  output.variables.Set("Operation", job.operation);
  // Counts the images received, which need not equal the `n` that was asked for.
  output.variables.Set("Count", static_cast<int64_t>(answer->data.size()));
  return output;
}

}  // namespace velmor::action
