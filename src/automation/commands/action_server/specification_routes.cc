#include "automation/commands/action_server/replies.h"
#include "automation/commands/action_server/routes.h"
#include "value/json.h"

namespace velmor::commands {
namespace {

// One of the document's lists, whose elements can be asked for by name.
struct Catalogue {
  std::string_view path;
  std::string_view member;
  std::string_view name_key;
  std::string_view not_found;
};

constexpr Catalogue kCatalogues[] = {
    {"/components", "Components", "Kind", "component not found"},
    {"/base-properties", "BaseProperties", "Category", "base property not found"},
};

// The document is handled as text throughout, which keeps the order of its members.
Result<std::string> GetDocument(action::Manager& engine) {
  const std::string document = TRY(engine.GetComponentFullSpec(), "failed to get component spec");
  if (document.empty()) return Error("empty component spec");
  Result<std::string> compact = json::Compact(document);
  if (!compact) return Error("invalid component spec");
  return compact;
}

Result<std::string> MemberOf(std::string_view object, std::string_view name) {
  const std::string path[] = {std::string(name)};
  const Result<std::string_view> member = json::FindValue(object, path);
  if (!member) return Errorf("{} not fonud", name);  // Clients know it in this spelling.
  return std::string(*member);
}

Result<std::string> FindElement(action::Manager& engine, const Catalogue& catalogue,
                                const std::string& name) {
  const std::string list = TRY(MemberOf(TRY(GetDocument(engine)), catalogue.member));
  const auto elements = TRY(json::Decode<std::vector<RawJson>>(list));
  for (const RawJson& element : elements) {
    const std::string own_name = MemberOf(element.text, catalogue.name_key).value_or("");
    if (json::Parse(own_name).value_or(Value()) == Value(name)) return element.text;
  }
  return Errorf("{} {} not fonud", catalogue.name_key, json::EncodeText(name));
}

http::Handler ServeMember(action::Manager& engine, std::string_view name) {
  return [&engine, name](http::Request&) -> Result<http::Response> {
    return RawJsonResponse(TRY(MemberOf(TRY(GetDocument(engine)), name)));
  };
}

http::Handler ServeElement(action::Manager& engine, const Catalogue& catalogue,
                           const log::Logger& logger) {
  return [&engine, &catalogue, logger](http::Request& request) -> Result<http::Response> {
    Result<std::string> element = FindElement(engine, catalogue, request.Variable("name"));
    if (element) return RawJsonResponse(std::move(*element));
    logger.Error("{}", element.error());
    return http::WithStatus(http::kNotFound, Error(std::string(catalogue.not_found)));
  };
}

}  // namespace

void AddSpecificationRoutes(const http::Router& router, action::Manager& engine,
                            const log::Logger& logger) {
  http::Router whole = router.Group("", http::MapErrors(RunErrorResponse));
  whole.Get("/spec", [&engine](http::Request&) -> Result<http::Response> {
    return RawJsonResponse(TRY(GetDocument(engine)));
  });

  http::Router parts = router.Group("/spec", http::MapErrors(SimpleErrorResponse));
  parts.Get("/version", ServeMember(engine, "Version"));
  for (const Catalogue& catalogue : kCatalogues) {
    parts.Get(catalogue.path, ServeMember(engine, catalogue.member));
    parts.Get(fmt::format("{}/{{name}}", catalogue.path), ServeElement(engine, catalogue, logger));
  }
}

}  // namespace velmor::commands
