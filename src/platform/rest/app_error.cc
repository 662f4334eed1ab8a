#include "platform/rest/app_error.h"

#include <algorithm>

#include "base/text.h"

namespace velmor {
namespace {

constexpr std::pair<std::string_view, std::string_view> kDescriptions[] = {
    {kCodeUntyped, "An error occurred"},
    {kCodeUnauthorized, "Unauthorized"},
    {kCodeNotFound, "Resource not found"},
    {kCodeAlreadyExists, "Resource already exists"},
    {kCodeRateLimitExceeded, "Rate limit exceeded"},
    {kCodeNotSupported, "Not supported"},
};

// The package of a demangled name is the run of namespaces that it begins with: components written
// in lower case, as namespaces are here and in the standard library, or anonymous ones. The rest is
// the function's own name, classes included. A name that begins otherwise, such as a template's
// return type or a C function without "::", has no package.
void SplitPackage(Call& call) {
  constexpr std::string_view kSeparator = "::";
  std::size_t end = 0;
  for (std::size_t at = 0;;) {
    const std::size_t next = call.func.find(kSeparator, at);
    if (next == std::string::npos) break;
    const std::string_view part = std::string_view(call.func).substr(at, next - at);
    const bool is_namespace =
        part == "(anonymous namespace)" || (!part.empty() && std::ranges::all_of(part, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }));
    if (!is_namespace) break;
    end = next;
    at = next + kSeparator.size();
  }
  call.package = call.func.substr(0, end);
  call.func_name = end == 0 ? call.func : call.func.substr(end + kSeparator.size());
}

struct AppErrorDetail : ErrorDetail {
  explicit AppErrorDetail(AppError app_error) : details(std::move(app_error)) {}
  AppError details;
};

}  // namespace

std::string_view DescribeErrorCode(std::string_view code) {
  for (const auto& [known, description] : kDescriptions) {
    if (known == code) return description;
  }
  return {};
}

AppError AppError::RateLimitExceeded(double limit, std::string message) {
  return {.code = kCodeRateLimitExceeded,
          .message = std::move(message),
          .auxiliary = {{"Limit", limit}}};
}

std::string_view AppError::GetTitle() const {
  if (!title.empty()) return title;
  const std::string_view description = DescribeErrorCode(code);
  return description.empty() ? "Error" : description;
}

std::optional<std::string_view> AppError::MaskedMessage(ErrorMask mask) const {
  if (sensitive && mask.sensitive) return "";
  if (internal && mask.internal) return "an internal error";
  return std::nullopt;
}

std::string AppError::Text(ErrorMask mask) const {
  if (const auto masked = MaskedMessage(mask)) return std::string(*masked);
  const std::string reason = cause ? MaskedText(*cause, mask) : "";
  return TrimSpace(reason).empty() ? message : fmt::format("{}: {}", message, reason);
}

std::vector<Call> AppError::StackTrace() const {
  std::vector<const void*> addresses;
  for (const void* address : raw_stack_frames) {
    if (address != nullptr) addresses.push_back(address);
  }
  std::vector<Call> calls;
  for (CodeAddress& code : ResolveCallStack(addresses)) {
    Call& call =
        calls.emplace_back(Call{.file = std::move(code.object), .func = std::move(code.function)});
    SplitPackage(call);
  }
  // The first frame is the call to MakeError(), whose place the compiler recorded.
  if (!calls.empty() && raw_stack_frames[0] != nullptr && origin.line() != 0) {
    calls.front().line = static_cast<int>(origin.line());
    calls.front().file = origin.file_name();
  }
  return calls;
}

Error MakeError(AppError details, std::source_location origin) {
  // Only the addresses: looking up their names costs far more, and is seldom wanted.
  details.raw_stack_frames = CaptureCallStack();
  details.origin = origin;
  std::string text = details.Text();
  const Error error =
      details.cause ? details.cause->WithText(std::move(text)) : Error(std::move(text));
  return error.With(AppErrorDetail(std::move(details)));
}

const AppError* FindAppError(const Error& error) {
  const auto* detail = error.As<AppErrorDetail>();
  return detail != nullptr ? &detail->details : nullptr;
}

bool HasErrorCode(const Error& error, std::initializer_list<std::string_view> codes) {
  const AppError* details = FindAppError(error);
  if (details == nullptr) return false;
  if (std::ranges::find(codes, details->code) != codes.end()) return true;
  return details->cause && HasErrorCode(*details->cause, codes);
}

std::string MaskedText(const Error& error, ErrorMask mask) {
  const AppError* details = FindAppError(error);
  if (details == nullptr) return error.Text();

  // Plain errors around it hold its fully masked text; what they put before that is kept.
  const std::string embedded = details->Text();
  const std::string_view before =
      embedded.empty() ? std::string_view(error.Text()) : Cut(error.Text(), embedded).before;
  return std::string(before) + details->Text(mask);
}

}  // namespace velmor
