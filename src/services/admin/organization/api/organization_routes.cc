#include "services/admin/organization/api/organization_routes.h"

#include "base/encoding.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/organization/organization.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

struct OrganizationResponse {
  std::string org_id;
  std::string org_name;
  bool partner = false;
  std::string account_create_date;

  static constexpr auto kFields =
      Fields(Field("orgId", &OrganizationResponse::org_id),
             Field("orgName", &OrganizationResponse::org_name),
             Field("partner", &OrganizationResponse::partner),
             Field("accountCreateDate", &OrganizationResponse::account_create_date));
};

struct ImageRequest {
  std::string image;  // Standard base64.
  static constexpr auto kFields = Fields(Field("image", &ImageRequest::image));
};

// The logo and the wallpaper are handled alike.
struct Picture {
  SqlBlob Organization::*member;
  OrganizationPicture column;
  std::string_view missing;  // The log line when there is none.
};

constexpr Picture kLogo{&Organization::logo, OrganizationPicture::kLogo, "logo image not found"};
constexpr Picture kWallpaper{&Organization::wallpaper, OrganizationPicture::kWallpaper,
                             "wallpaper image not found"};

http::Response GetOrganizationRecord(http::Request& request, ServiceContext& service,
                                     Authentication& authentication) {
  const Gated caller = authentication.RequireAuthenticated(request);
  if (!caller) return caller.refusal;
  Result<Organization> organization =
      OrganizationById(service.store.Primary(), caller.user->org_id);
  if (!organization) {
    const int code = organization.error().Is(kErrNotFound) ? 404 : 500;
    return Envelope::Failure(code, code == 404 ? kMessageNotFound : kMessageDatabase)
        .Log(organization.error())
        .Put();
  }
  const OrganizationResponse response{.org_id = organization->org_id,
                                      .org_name = organization->org_name,
                                      .partner = organization->partner,
                                      .account_create_date = organization->account_create_date};
  return Envelope(200, kMessageSuccess, Value(List{ToValue(response).value_or(Value())})).Put();
}

http::Response GetPicture(ServiceContext& service, const Picture& picture) {
  Result<Organization> organization = GetFirstOrganization(service.store.Primary());
  if (!organization)
    return Envelope::Failure(500, kMessageDatabase).Log(organization.error()).Put();
  const std::string& bytes = ((*organization).*picture.member).bytes;
  if (bytes.empty()) {
    return Envelope::Failure(404, kMessageNotFound).Log(std::string(picture.missing)).Put();
  }
  Object item;
  item["image"] = Value(EncodeBase64(bytes));
  return Envelope(200, kMessageSuccess, Value(List{Value(std::move(item))})).Put();
}

// The administrator gate of the picture changes, which answer bare messages.
std::optional<http::Response> RefuseUnlessAdmin(http::Request& request,
                                                Authentication& authentication) {
  const std::optional<User> caller = authentication.GetAuthenticatedUser(request);
  if (!caller) return Envelope::NotLoggedIn().LogPutDirect();
  if (!caller->IsAdmin()) return Envelope::Forbidden().LogPutDirect();
  return std::nullopt;
}

http::Response StorePicture(ServiceContext& service, const Picture& picture, std::string bytes) {
  const Database database = service.store.Primary();
  Result<Organization> organization = GetFirstOrganization(database);
  if (!organization) {
    return Envelope::Failure(500, kMessageDatabase).Log(organization.error()).PutDirect();
  }
  // The picture alone is written: a change of the cloud account or of the other picture at the
  // same time stays.
  if (const Status saved =
          SaveOrganizationPicture(database, organization->org_id, picture.column, std::move(bytes));
      !saved) {
    return Envelope::Failure(500, kMessageDatabase).Log(saved.error()).PutDirect();
  }
  return http::ContentResponse("application/json; charset=utf-8", json::EncodeText("success"));
}

http::Response UploadPicture(http::Request& request, ServiceContext& service,
                             Authentication& authentication, const Picture& picture) {
  if (std::optional<http::Response> refusal = RefuseUnlessAdmin(request, authentication)) {
    return std::move(*refusal);
  }
  Result<ImageRequest> body = BindJson<ImageRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).PutDirect();
  if (body->image.empty()) {
    return Envelope::Failure(400, kMessageBadRequest)
        .Log(std::string("imageData missing"))
        .PutDirect();
  }
  Result<std::string> bytes = DecodeBase64(body->image);
  if (!bytes) return Envelope::Failure(400, kMessageBadRequest).Log(bytes.error()).PutDirect();
  return StorePicture(service, picture, std::move(*bytes));
}

http::Response ClearPicture(http::Request& request, ServiceContext& service,
                            Authentication& authentication, const Picture& picture) {
  if (std::optional<http::Response> refusal = RefuseUnlessAdmin(request, authentication)) {
    return std::move(*refusal);
  }
  return StorePicture(service, picture, {});
}

struct CloudAccountResponse {
  std::string user_name;
  std::string velmor_version;
  bool is_valid = false;

  static constexpr auto kFields =
      Fields(Field("userName", &CloudAccountResponse::user_name),
             Field("velmorVersion", &CloudAccountResponse::velmor_version),
             Field("isValid", &CloudAccountResponse::is_valid));
};

struct SetCloudAccountRequest {
  std::string user_name;
  std::string password;
  std::optional<std::string> language;
  std::string velmor_version;
  bool is_staging = false;

  static constexpr auto kFields =
      Fields(Field("userName", &SetCloudAccountRequest::user_name),
             Field("password", &SetCloudAccountRequest::password),
             Field("language", &SetCloudAccountRequest::language),
             Field("velmorVersion", &SetCloudAccountRequest::velmor_version),
             Field("isStaging", &SetCloudAccountRequest::is_staging));
};

http::Response AccountReply(const CloudAccountResponse& response) {
  return Envelope(200, kMessageSuccess, Value(List{ToValue(response).value_or(Value())})).Put();
}

http::Response GetCloudAccount(http::Request& request, ServiceContext& service,
                               Authentication& authentication, CloudAccountClient& cloud,
                               std::string_view salt) {
  const Gated caller = authentication.RequireAdmin(request);
  if (!caller) return caller.refusal;
  Result<Organization> organization = GetFirstOrganization(service.store.Primary());
  if (!organization)
    return Envelope::Failure(500, kMessageDatabase).Log(organization.error()).Put();
  const CloudAccount account = GetVelmorComAccount(*organization, salt);
  bool valid = false;
  if (!account.user.empty() && !account.password.empty() && account.ok) {
    valid = cloud
                .CheckVelmorCom(request.GetContext(), {.user = account.user,
                                                       .password = account.password,
                                                       .language = account.language,
                                                       .version = account.version,
                                                       .development = account.force_development})
                .has_value();
  } else if (const LegacyCloudAccount legacy = service.record.GetVelmorComAccount();
             !legacy.user.empty() && !legacy.password.empty() && legacy.ok) {
    valid = cloud
                .CheckVelmorCom(request.GetContext(), {.user = legacy.user,
                                                       .password = legacy.password,
                                                       .language = legacy.language,
                                                       .version = legacy.version})
                .has_value();
  }
  return AccountReply(
      {.user_name = account.user, .velmor_version = account.version, .is_valid = valid});
}

http::Response SetCloudAccount(http::Request& request, ServiceContext& service,
                               Authentication& authentication, CloudAccountClient& cloud,
                               std::string_view salt) {
  const Gated caller = authentication.RequireAdmin(request);
  if (!caller) return caller.refusal;
  Result<SetCloudAccountRequest> body = BindJson<SetCloudAccountRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  if (body->velmor_version.empty()) body->velmor_version = "6";
  if (!body->language) body->language = caller.user->language;
  // Held until the account is stored and kept, so that of two changes at once the one stored last
  // is the one that the later calls use.
  const Result<Semaphore::Permit> changing = cloud.HoldAccountChange(request.GetContext());
  if (!changing) return Envelope::Failure(500, kMessageInternal).Log(changing.error()).Put();
  const Database database = service.store.Primary();
  Result<Organization> organization = GetFirstOrganization(database);
  if (!organization)
    return Envelope::Failure(500, kMessageDatabase).Log(organization.error()).Put();
  bool valid = true;
  if (!body->user_name.empty()) {
    const Result<BasicLoginResponse> login =
        cloud.LoginVelmorCom(request.GetContext(), {.user = body->user_name,
                                                    .password = body->password,
                                                    .language = body->language,
                                                    .version = body->velmor_version,
                                                    .development = body->is_staging});
    valid = login.has_value();
    if (!login && service.modes.Debug()) {
      ServiceLog()->Print(
          fmt::format("login to the cloud account service failed: {}", login.error()));
    }
  } else {
    body->password.clear();
    body->velmor_version.clear();
    cloud.LogoutVelmorCom(request.GetContext());
  }
  if (valid) {
    if (const Status stored =
            UpdateVelmorComAccount(database, *organization, body->user_name, body->password,
                                   body->language, body->velmor_version, body->is_staging, salt);
        !stored) {
      return Envelope::Failure(500, kMessageInternal).Log(stored.error()).Put();
    }
  }
  return AccountReply(
      {.user_name = body->user_name, .velmor_version = body->velmor_version, .is_valid = valid});
}

}  // namespace

void AddOrganizationRoutes(http::Router& api, ServiceContext& service,
                           Authentication& authentication, CloudAccountClient& cloud,
                           std::string_view salt) {
  api.Get("/getVelmorComAccount", [&service, &authentication, &cloud, salt](http::Request& r) {
    return GetCloudAccount(r, service, authentication, cloud, salt);
  });
  api.Post("/setVelmorComAccount", [&service, &authentication, &cloud, salt](http::Request& r) {
    return SetCloudAccount(r, service, authentication, cloud, salt);
  });
  api.Get("/getOrganization", [&service, &authentication](http::Request& request) {
    return GetOrganizationRecord(request, service, authentication);
  });
  for (const auto& [name, picture] : {std::pair{std::string_view("CompanyLogo"), &kLogo},
                                      std::pair{std::string_view("Wallpaper"), &kWallpaper}}) {
    api.Get(fmt::format("/get{}", name),
            [&service, picture](http::Request&) { return GetPicture(service, *picture); });
    api.Post(fmt::format("/upload{}", name),
             [&service, &authentication, picture](http::Request& request) {
               return UploadPicture(request, service, authentication, *picture);
             });
    api.Post(fmt::format("/clear{}", name),
             [&service, &authentication, picture](http::Request& request) {
               return ClearPicture(request, service, authentication, *picture);
             });
  }
}

}  // namespace velmor::admin
