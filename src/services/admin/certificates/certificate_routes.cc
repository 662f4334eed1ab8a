#include "services/admin/certificates/certificate_routes.h"

#include "net/http/form.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/keys.h"
#include "services/admin/certificates/client_certificates.h"
#include "services/admin/certificates/server_certificate.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/host/host_values.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

// Certificates are small; a larger upload goes to a temporary file.
constexpr size_t kFormMemoryLimit = 1 << 20;

struct SetClientCertRequest {
  bool enabled = false;
  static constexpr auto kFields = Fields(Field("enabled", &SetClientCertRequest::enabled));
};

struct UninstallClientCertRequest {
  std::string filename;
  static constexpr auto kFields = Fields(Field("filename", &UninstallClientCertRequest::filename));
};

struct UserCertRequest {
  std::string access_token;
  std::string username;
  bool deleted = false;
  static constexpr auto kFields = Fields(Field("accessToken", &UserCertRequest::access_token),
                                         Field("username", &UserCertRequest::username),
                                         Field("deleted", &UserCertRequest::deleted));
};

struct InstallAcmeRequest {
  std::string domain;
  static constexpr auto kFields = Fields(Field("domain", &InstallAcmeRequest::domain));
};

struct GetSslResponse {
  bool enabled = false;
  std::optional<std::string> cert;
  std::optional<std::string> key;
  static constexpr auto kFields = Fields(Field("enabled", &GetSslResponse::enabled),
                                         Field("cert", &GetSslResponse::cert).OmitEmpty(),
                                         Field("key", &GetSslResponse::key).OmitEmpty());
};

http::Response Text(std::string_view text) { return DirectReply(std::string(text)); }

http::Response BadBody(const Error& error) {
  return BareReply(400, fmt::format("{}, {}", kMessageBadRequest, error.Text()), error);
}

// The gates of a route that changes what the service or the control manager presents or trusts:
// an administrator, the one-command flag, which `flag` then holds until the handler ends, and with
// `loomix_stopped` the hub software stopped, as it reads the client certificates and their switch
// at its start. Gives the refusal when one of them refuses.
std::optional<http::Response> GateChange(const CertificateRoutesContext& context,
                                         http::Request& request, std::optional<CommandFlag>& flag,
                                         bool loomix_stopped) {
  if (AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return std::move(caller.refusal);
  }
  http::Response busy;
  flag = MarkDockerCmdRunning(context.commands, busy);
  if (!flag) return busy;
  if (loomix_stopped &&
      GetCoordinatorLoomixStat(request.GetContext(), context.containers, context.commands)
          .loomix.running) {
    return BareReply(403, kMessageForbidden, std::string("loomix must be stopped"));
  }
  return std::nullopt;
}

http::Response ClientCertList() {
  const Result<std::vector<std::string>> names = ListClientCertFiles();
  if (!names) return BareReply(500, kMessageInternal, names.error());
  return DirectReply(*names);
}

Result<http::Response> IsClientCertEnabled(const CertificateRoutesContext& context,
                                           http::Request& request) {
  if (const AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return caller.refusal;
  }
  const Result<bool> enabled = TestClientCertEnabled();
  if (!enabled) return BareReply(500, kMessageInternal, enabled.error());
  return DirectReply(*enabled);
}

Result<http::Response> SetClientCertRoute(const CertificateRoutesContext& context,
                                          http::Request& request) {
  std::optional<CommandFlag> flag;
  if (std::optional<http::Response> refused = GateChange(context, request, flag, true)) {
    return std::move(*refused);
  }
  const Result<SetClientCertRequest> asked = BindJson<SetClientCertRequest>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  if (const Status set = SetClientCert(asked->enabled); !set) {
    return BareReply(500, kMessageInternal, set.error());
  }
  return Text("OK");
}

Result<http::Response> ListClientCertFilesRoute(const CertificateRoutesContext& context,
                                                http::Request& request) {
  if (const AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return caller.refusal;
  }
  return ClientCertList();
}

Result<http::Response> InstallClientCertFile(const CertificateRoutesContext& context,
                                             http::Request& request) {
  std::optional<CommandFlag> flag;
  if (std::optional<http::Response> refused = GateChange(context, request, flag, true)) {
    return std::move(*refused);
  }
  const Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
  if (!form) return BareReply(400, kMessageBadRequest, form.error());
  const Result<const http::FormFile*> file = form->GetFile("file");
  if (!file) return BareReply(400, kMessageBadRequest, file.error());
  const std::string& name = (*file)->Head().file_name;
  if (const Status checked = CheckHostFileName("file name", name); !checked) {
    return BareReply(400, kMessageBadRequest, checked.error());
  }
  const std::unique_ptr<Reader> content = (*file)->Open();
  if (const Status added = AddClientCertFile(name, *content); !added) {
    return BareReply(500, kMessageInternal, added.error());
  }
  return ClientCertList();
}

Result<http::Response> UninstallClientCertFile(const CertificateRoutesContext& context,
                                               http::Request& request) {
  std::optional<CommandFlag> flag;
  if (std::optional<http::Response> refused = GateChange(context, request, flag, true)) {
    return std::move(*refused);
  }
  const Result<UninstallClientCertRequest> asked = BindJson<UninstallClientCertRequest>(request);
  if (!asked) return BareReply(400, kMessageBadRequest, asked.error());
  if (asked->filename.empty()) {
    return BareReply(400, kMessageBadRequest, std::string("filename missing"));
  }
  if (const Status checked = CheckHostFileName("filename", asked->filename); !checked) {
    return BareReply(400, kMessageBadRequest, checked.error());
  }
  if (const Status removed = RemoveClientCertFile(asked->filename); !removed) {
    if (removed.error().Is(kErrNotFound)) {
      return BareReply(400, kMessageBadRequest, removed.error());
    }
    return BareReply(500, kMessageInternal, removed.error());
  }
  return ClientCertList();
}

Result<http::Response> GetCoordinatorSsl(const CertificateRoutesContext& context,
                                         http::Request& request) {
  if (const AccessGate caller = RequireAuthenticated(context.access, request); !caller) {
    return caller.refusal;
  }
  GetSslResponse response{.enabled = GetCoordinatorSSL().enabled};
  if (response.enabled) {
    CertNames names = LoadNameData();
    response.cert = std::move(names.cert_name);
    response.key = std::move(names.key_name);
  }
  return DirectReply(response);
}

Result<http::Response> InstallCoordinatorCertificate(const CertificateRoutesContext& context,
                                                     http::Request& request) {
  std::optional<CommandFlag> flag;
  if (std::optional<http::Response> refused = GateChange(context, request, flag, false)) {
    return std::move(*refused);
  }
  const Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
  if (!form) return BareReply(400, kMessageBadRequest, form.error());
  const Result<const http::FormFile*> certificate = form->GetFile("certFile");
  if (!certificate) return BareReply(400, kMessageBadRequest, certificate.error());
  const Result<const http::FormFile*> key = form->GetFile("keyFile");
  if (!key) return BareReply(400, kMessageBadRequest, key.error());

  const std::unique_ptr<Reader> certificate_content = (*certificate)->Open();
  const std::unique_ptr<Reader> key_content = (*key)->Open();
  if (const Status installed =
          InstallCoordinatorCertFiles(*certificate_content, (*certificate)->Head().file_name,
                                      *key_content, (*key)->Head().file_name);
      !installed) {
    if (installed.error().Is(kErrUnusablePair)) {
      return BareReply(400, kMessageBadRequest, installed.error());
    }
    return BareReply(500, kMessageInternal, installed.error());
  }
  // Two empty files switch HTTPS off at the next start; until then the listener keeps its pair.
  if (GetCoordinatorSSL().enabled) context.registry.ShutdownHttpsServer(false);
  return Text(kMessageSuccess);
}

Result<http::Response> RevokeCoordinatorCertificate(const CertificateRoutesContext& context,
                                                    http::Request& request) {
  std::optional<CommandFlag> flag;
  if (std::optional<http::Response> refused = GateChange(context, request, flag, false)) {
    return std::move(*refused);
  }
  RevokeCoordinatorCertFiles().Ignore();
  // The listener goes on with the pair that a start lays down; without one it could not.
  if (const Status laid =
          LayDownShippedPair(context.listener_certificate_file, context.listener_key_file);
      !laid) {
    ServiceLog()->Print(fmt::format("fail to lay down the shipped certificate, {}", laid.error()));
  } else {
    context.registry.ShutdownHttpsServer(false);
  }
  return Text(kMessageSuccess);
}

Result<http::Response> InstallCoordinatorAcmeCertificates(const CertificateRoutesContext& context,
                                                          http::Request& request) {
  if (const AccessGate caller = RequireAdmin(context.access, request); !caller) {
    return caller.refusal;
  }
  Result<InstallAcmeRequest> asked = BindJson<InstallAcmeRequest>(request);
  if (asked && asked->domain.empty()) asked = Error("'domain' missing");
  // The name goes into the certificate request and becomes the hub's own name and host.
  if (asked) {
    if (const Status checked = CheckHostText("domain", asked->domain); !checked) {
      asked = checked.error();
    }
  }
  if (!asked) return BadBody(asked.error());
  // Once the order is under way it runs to its end, and the service then takes its new name,
  // whether or not the client waits.
  const Status installed = context.jobs.Run(
      request.GetContext(), kCertificatesJob,
      [&context, domain = asked->domain](const Context& job) -> Status {
        TRY(context.acme.InstallACMECertificates(job, domain));
        if (const Status refreshed = context.refresh_own_hub(job); !refreshed) {
          ServiceLog()->Println({"UpdateLocalManagedHub: ", refreshed.error().Text()});
        }
        if (const Status disabled = context.disable_default_admin(); !disabled) {
          ServiceLog()->Println({"DisableDefaultAdminUser: ", disabled.error().Text()});
        }
        context.registry.ShutdownHttpsServer(false);
        return {};
      });
  if (installed.Is(kErrJobRunning)) return JobRunningReply(kCertificatesJob);
  if (!installed) return BareReply(500, kMessageInternal, installed.error());
  return Text("OK");
}

Result<http::Response> UpdateCoordinatorUserCert(const CertificateRoutesContext& context,
                                                 http::Request& request) {
  Result<UserCertRequest> asked = BindJson<UserCertRequest>(request);
  if (asked && asked->username.empty()) asked = Error("'username' missing");
  if (!asked) return BadBody(asked.error());
  // The name, and the name with ".cer", become files of the user and client certificates.
  Status checked = CheckHostFileName("username", asked->username);
  if (checked) checked = CheckHostFileName("username", asked->username + ".cer");
  if (!checked) return BareReply(400, kMessageBadRequest, checked.error());
  const Result<std::string> subject = installation::UserCertificateSubject();
  if (!subject ||
      !coordinator::ProcessTokenChecks().Verify(request.GetContext(), request.ClientAddress(),
                                                *subject + asked->username, asked->access_token)) {
    return BareReply(400, "'accessToken' invalid", std::string("'accessToken' invalid"));
  }
  if (const Status updated = UpdateUserCert(asked->username, asked->deleted); !updated) {
    return BareReply(500, kMessageInternal, updated.error());
  }
  if (const HostCommandResult restarted =
          RunHostJob(context.jobs, request.GetContext(), kContainersJob,
                     [&containers = context.containers](const Context& job) {
                       return containers.RestartMarbeck(job);
                     });
      !restarted.status) {
    ServiceLog()->Print(restarted.output);
    return BareReply(500, kMessageInternal, restarted.status.error());
  }
  return Envelope(200, kMessageSuccess).Put();
}

}  // namespace

void AddCertificateRoutes(http::Router& api, const CertificateRoutesContext& context) {
  const auto bind = [&context](auto handler) {
    return [&context, handler](http::Request& request) { return handler(context, request); };
  };
  api.Get("/isClientCertEnabled", bind(IsClientCertEnabled));
  api.Post("/SetClientCert", bind(SetClientCertRoute));
  api.Get("/listClientCertFiles", bind(ListClientCertFilesRoute));
  api.Post("/installClientCertFile", bind(InstallClientCertFile));
  api.Post("/uninstallClientCertFile", bind(UninstallClientCertFile));
  api.Get("/getCoordinatorSSL", bind(GetCoordinatorSsl));
  api.Post("/installCoordinatorCert", bind(InstallCoordinatorCertificate));
  api.Get("/revokeCoordinatorCert", bind(RevokeCoordinatorCertificate));
  api.OutlivingClients().Post("/installCoordinatorACMECert",
                              bind(InstallCoordinatorAcmeCertificates));
  api.Post("/updateCoordinatorUserCert", bind(UpdateCoordinatorUserCert));
}

}  // namespace velmor::admin
