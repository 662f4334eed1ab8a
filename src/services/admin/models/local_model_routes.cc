/*
 * Serves the HTTP routes that create, update, read, upload, export and delete the model packages
 * in the local folder. Creates and updates check the request, claim the path of the package to be
 * written, make a scratch file and hand both to StartBuild, which replies at once while the build
 * runs on. Two records in `api.operations` keep requests apart: the names with an operation under
 * way, and the package paths claimed for writing. A claim must be released on each way out, by the
 * handler until StartBuild takes over and by StartBuild or its build after that. An upload
 * finishes within its request and releases its claim itself.
 */
#include <memory>

#include "base/file.h"
#include "base/handle.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "net/http/form.h"
#include "net/http/media_type.h"
#include "platform/rest/body_bounds.h"
#include "services/admin/models/inference_model.h"
#include "services/admin/models/model_routes.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/folders.h"

namespace velmor::admin {
namespace {

// Read and write for owner, group and others. Only uploads pass a mode to ScratchFile::Create;
// builds call it without one.
constexpr mode_t kUploadedPackageMode = 0666;

// The JSON body of a change that brings no files. `name` and `version` say which package to
// change, `config` what it becomes, so `config.model_name` may differ from `name`.
struct UpdateModelRequest {
  std::string name;
  int64_t version = 0;
  InfModelParams config;

  static constexpr auto kFields = Fields(Field("name", &UpdateModelRequest::name),
                                         Field("version", &UpdateModelRequest::version).OmitEmpty(),
                                         Field("config", &UpdateModelRequest::config));
};

// Decides which files of a form are read and required, and which generator builds a new package.
enum class Kind { kStandard, kLite };

// A submitted form whose files outlive the request, for the build that runs after the reply.
struct ModelForm {
  // Owns the files that the pointers below refer to. It has to be in its final place before they
  // are set, and the whole struct is then shared by pointer, not copied or moved.
  http::Form form;
  InfModelParams params;
  // Of `form.files`; null when not given or not read.
  const http::FormFile* meta = nullptr;
  const http::FormFile* pb = nullptr;
  const http::FormFile* tflite = nullptr;
  const http::FormFile* edge = nullptr;
  const http::FormFile* label = nullptr;
  // On updates: the package to change.
  std::string name;
  // Stays 1 when the form's version is not a number.
  int64_t version = 1;

  // Adds up the files that were given; a null entry counts as nothing, so callers can list
  // optional files without checking them.
  int64_t SizeOf(std::initializer_list<const http::FormFile*> files) const {
    int64_t size = 0;
    for (const http::FormFile* file : files) {
      if (file != nullptr) size += static_cast<int64_t>(file->Size());
    }
    return size;
  }
};

// The readers of a form's files while a build runs.
struct OpenFiles {
  std::unique_ptr<Reader> meta, pb, tflite, edge, label;

  // Opened inside the build, not while the request is handled. A file that was not given yields a
  // null reader, which ModelFiles passes on as not given.
  explicit OpenFiles(const ModelForm& form) {
    const auto open = [](const http::FormFile* file) {
      return file != nullptr ? file->Open() : nullptr;
    };
    meta = open(form.meta);
    pb = open(form.pb);
    tflite = open(form.tflite);
    edge = open(form.edge);
    label = open(form.label);
  }

  // Lends plain pointers to the readers held here, so this object has to outlive the call that
  // uses the result.
  ModelFiles Files() const {
    return {.meta = meta.get(),
            .pb = pb.get(),
            .tflite = tflite.get(),
            .edge = edge.get(),
            .label = label.get()};
  }
};

// `message` goes into the reply, `cause` only to the log, which keeps details such as file errors
// out of the answer.
http::Response Refuse(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message).Log(cause).Put();
}

// For refusals of a form that are sent through BareReply, without the Envelope that Refuse puts
// around its message.
http::Response BareRefusal(std::string_view message, const Detail& cause = {}) {
  return BareReply(400, message, cause);
}

// The one answer to a request for a name that has an operation under way, whether found by a first
// look or at registration.
http::Response InProcessing() {
  return Refuse(403, kMessageForbidden, std::string("model file in processing"));
}

// The local list, as GET "/api/listLocalModels" gives it here, as the reply of a change that has
// been made: the change is not undone, nor answered as failed, when the control manager cannot
// say what it has deployed; the entries are then all unmarked, and the log says why.
http::Response LocalList(http::Request& request, ModelApi& api) {
  // A folder that cannot be listed is the one case answered with 500, and even then the change
  // itself stays made.
  Result<std::vector<ModelItem>> items = ListLocalModelFiles(api.Folder());
  if (!items) return Refuse(500, kMessageInternal, items.error());
  if (const Status marked = FinishModelList(request.GetContext(), api.control, *items); !marked) {
    // Built only to write the log entry; it is never sent.
    Envelope::Failure(500, kMessageInternal).Log(marked.error());
  }
  return SuccessReply(*items);
}

// A file that is absent and one that GetFile fails on both become null, so callers need one check,
// and an optional file in error is treated as not given.
const http::FormFile* FileOf(const http::Form& form, std::string_view name) {
  const Result<const http::FormFile*> file = form.GetFile(name);
  return file ? *file : nullptr;
}

// Reads the form of a create (`update` false) or an update; on failure `refusal` holds the answer.
std::unique_ptr<ModelForm> BindModelForm(http::Request& request, Kind kind, bool update,
                                         std::optional<http::Response>& refusal) {
  // Works in a fixed order: read the form, fill and validate the parameters, pick the files for
  // the kind, then read which package an update is about. The first failure sets `refusal` and
  // returns null, so callers test `refusal` before they use the result.
  Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
  if (!form) {
    // The envelope serves only to compose the message from the error; the reply goes out bare.
    refusal = BareRefusal(Envelope::Failure(400, kMessageBadRequest, form.error()).Message());
    return nullptr;
  }
  auto bound = std::make_unique<ModelForm>();
  // Moved to its final place before any FileOf call below, because those pointers refer into this
  // form.
  bound->form = std::move(*form);
  const auto value = [&](std::string_view key) {
    return http::FormValue(request, bound->form, key);
  };
  InfModelParams& params = bound->params;
  params.model_name = value("modelName");
  params.recognition_task = value("recognitionTask");
  // Set before the comparison that follows, so a form without a task is handled as object
  // detection throughout.
  if (params.recognition_task.empty()) params.recognition_task = kTaskObjectDetection;
  const bool classification = params.recognition_task == kTaskImageClassification;
  // For classification the method stays unset, and one sent in the form is ignored.
  if (!classification) params.method = value("method");
  params.output_format = value("outputFormat");
  params.confidence = value("confidence");
  // Text that does not parse as a boolean, an absent field included, counts as false rather than
  // as an error.
  params.include_detection_values = ParseBool(value("includeDetectionValues")).value_or(false);
  if (const Status valid = params.Validate(); !valid) {
    refusal = BareRefusal(Envelope::Failure(400, kMessageBadRequest, valid.error()).Message());
    return nullptr;
  }
  // The name becomes part of a file name in the package folder, so it may not lead to another
  // folder. Validate has already refused an empty one.
  if (!IsSingleFileName(params.model_name)) {
    refusal = Refuse(400, kMessageBadRequest);
    return nullptr;
  }

  const http::Form& files = bound->form;
  if (kind == Kind::kStandard) {
    bound->pb = FileOf(files, "pbFile");
    if (classification) {
      if (!update) bound->label = FileOf(files, "labelFile");
    } else {
      bound->meta = FileOf(files, "metaFile");
    }
    // Files are required only on a create; an update without them keeps those of the old package.
    // Meta is checked before the graph, so a detection form without either is answered "metaFile
    // missing".
    if (!update && !classification && bound->meta == nullptr) {
      refusal = BareRefusal("metaFile missing");
      return nullptr;
    }
    if (!update && bound->pb == nullptr) {
      refusal = BareRefusal("pbFile missing");
      return nullptr;
    }
  } else {
    bound->tflite = FileOf(files, "tfFile");
    bound->label = FileOf(files, "labelFile");
    bound->edge = FileOf(files, "edgeFile");
    // Only the model itself is required; labels and the edge model may be left out of a create.
    if (!update && bound->tflite == nullptr) {
      refusal = BareRefusal("tfFile missing");
      return nullptr;
    }
  }

  // `name` and `version` identify the package to change, while `modelName` above says what it is
  // to be called afterwards.
  if (update) {
    bound->name = value("name");
    if (bound->name.empty()) {
      refusal = Refuse(400, "name missing");
      return nullptr;
    }
    if (!IsSingleFileName(bound->name)) {
      refusal = Refuse(400, kMessageBadRequest);
      return nullptr;
    }
    const std::string version = value("version");
    // Only a number is judged: "3" selects version 3, "0" is refused with "invalid version, 0",
    // and "abc" or an absent field leaves the default 1.
    if (const Result<int64_t> number = ParseInt(version)) {
      if (*number <= 0) {
        refusal = Refuse(400, "invalid version, " + version);
        return nullptr;
      }
      bound->version = *number;
    }
  }
  return bound;
}

// Registers a build of `name` into `work`, which is to become the package `package`, and runs it
// after the reply. `package` has been claimed by the caller, and is released when the build ends
// or does not start.
http::Response StartBuild(ModelApi& api, const std::string& name, const std::string& package,
                          ScratchFile work, int64_t expected_size,
                          std::function<Status(ScratchFile work)> build) {
  // Checked again here, at once with the registration: two requests for one name may both have
  // passed the first look, and the later build would then replace the earlier one's package.
  if (!api.operations.RegisterIfAbsent(name, {.operation = std::string(kOperationGenerating),
                                              .target_filepath = work.Path(),
                                              .target_size = expected_size})) {
    api.operations.ReleasePackage(package);
    return InProcessing();
  }
  // Moved only after the registration above has read its path. Through the shared pointer the
  // lambda can move the file out although its captures are const.
  auto scratch = std::make_shared<ScratchFile>(std::move(work));
  const Status started = api.operations.RunBuild(
      name, [&operations = api.operations, package, scratch, build = std::move(build)] {
        // The claim is held until the build has returned. Released earlier, another request could
        // find neither the package nor a claim and start writing the same path. `operations` is
        // captured by reference and so has to outlive the build.
        Status built = build(std::move(*scratch));
        operations.ReleasePackage(package);
        return built;
      });
  // The lambda never runs in this case, so the release inside it does not happen; the name and the
  // path are both given back here.
  if (!started) {
    api.operations.Unregister(name);
    api.operations.ReleasePackage(package);
    return Refuse(500, kMessageInternal, started.error());
  }
  // Says that the build has started, not that the package exists.
  return Envelope(200, kMessageSuccess).Put();
}

// Starts the next version of the package `versioned`, with `form`'s files when given.
http::Response UpdateLocalModel(ModelApi& api, const std::string& versioned,
                                const InfModelParams& params, std::shared_ptr<ModelForm> form) {
  // An early answer before the package is opened; the registration in StartBuild is what decides
  // between two requests at once.
  if (api.operations.Has(versioned)) return InProcessing();
  const std::string old_package = api.PackagePath(versioned);
  const Result<velmor::FileInfo> old = Stat(old_package);
  if (!old || !old->IsRegular()) {
    // Stat can succeed on something that is not a regular file, a folder for instance. There is no
    // error to log then, so one is made.
    return Refuse(400, "no such file", old ? Error("not a file") : old.error());
  }
  Result<InfModelConfig> settings = ExtractConfigFromModel(old_package);
  if (!settings) return Refuse(500, kMessageInternal, settings.error());
  // Settles the target: the same model name moves to the next version, a new name begins again at
  // version 1.
  if (const Status set = settings->SetParams(params); !set) {
    return Refuse(500, kMessageInternal, set.error());
  }
  // A version that another build is writing counts as taken, as one already stored does.
  std::string package;
  // Runs until a path is both unused on disk and claimed. If people.zip is updated while
  // people.2.zip exists and another build holds people.3.zip, the version rises from 2 to 4. The
  // claim is tried only on a free path, and the loop is left with that one claim held.
  while (true) {
    const Result<std::string> stem = settings->ModelNameWithVersion();
    if (!stem) return Refuse(500, kMessageInternal, stem.error());
    package = api.PackagePath(*stem);
    if (!PathExists(package) && api.operations.ClaimPackage(package)) break;
    settings->IncrementVersion();
  }
  // Created in the package folder itself, so that it can take its final name there by a rename.
  // From here on a failure has to release the claim.
  Result<ScratchFile> work = ScratchFile::Create(api.Folder(), kPackageScratch);
  if (!work) {
    api.operations.ReleasePackage(package);
    return Refuse(500, kMessageInternal, work.error());
  }

  // An estimate for the progress, not a limit. With an old package of 10,000,000 bytes and a new
  // graph of 12,000,000 it is the graph plus the settings template; a small labels file alone
  // leaves it at the old size.
  int64_t expected = static_cast<int64_t>(old->size);
  if (form) {
    expected = std::max(
        expected, static_cast<int64_t>(SettingsTemplateSize()) +
                      form->SizeOf({form->meta, form->pb, form->tflite, form->edge, form->label}));
  }
  // Registered under the old version's name but claiming the new version's path, so the package
  // being read is marked as busy as well. The lambda has its own reference to the form, which
  // keeps the uploaded files alive after the reply.
  return StartBuild(api, versioned, package, std::move(*work), expected,
                    [old_package, settings = std::move(*settings), form](ScratchFile scratch) {
                      // A change of settings alone: the model files all come from the old package.
                      if (!form) {
                        return UpdateConfigInModel(old_package, std::move(scratch), settings, {});
                      }
                      const OpenFiles files(*form);
                      return UpdateConfigInModel(old_package, std::move(scratch), settings,
                                                 files.Files());
                    });
}

http::Response CreateLocalModel(http::Request& request, ModelApi& api, Kind kind) {
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  std::optional<http::Response> refusal;
  std::shared_ptr<ModelForm> form = BindModelForm(request, kind, false, refusal);
  if (refusal) return std::move(*refusal);
  // Refers into `form`, which this function holds until StartBuild has returned.
  const std::string& name = form->params.model_name;
  if (api.operations.Has(name)) return InProcessing();
  const std::string package = api.PackagePath(name);
  // A change of another model that renames it to this one may be writing the package already.
  if (PathExists(package) || !api.operations.ClaimPackage(package)) {
    return Refuse(403, kMessageForbidden, std::string("model file already exists"));
  }
  Result<ScratchFile> work = ScratchFile::Create(api.Folder(), kPackageScratch);
  if (!work) {
    api.operations.ReleasePackage(package);
    return Refuse(500, kMessageInternal, work.error());
  }
  const int64_t expected = kind == Kind::kStandard
                               ? form->SizeOf({form->meta, form->pb})
                               : form->SizeOf({form->tflite, form->label, form->edge});
  // Captures `form` as a shared pointer by value: the request is over when the build reads the
  // files, and this reference keeps them.
  return StartBuild(
      api, name, package, std::move(*work), expected, [package, form, kind](ScratchFile scratch) {
        const OpenFiles files(*form);
        if (kind == Kind::kStandard) {
          return GenerateStdInfModel(package, std::move(scratch), form->params, files.Files());
        }
        return GenerateLiteInfModel(package, std::move(scratch), form->params, files.Files());
      });
}

http::Response UpdateLocalModelWithFiles(http::Request& request, ModelApi& api, Kind kind) {
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  std::optional<http::Response> refusal;
  std::shared_ptr<ModelForm> form = BindModelForm(request, kind, true, refusal);
  if (refusal) return std::move(*refusal);
  // Read before the form is handed on: the order in which arguments are made is not fixed.
  const InfModelParams params = form->params;
  // Names the package to change; the new name, if there is one, is in `params`.
  const std::string versioned = ModelWithVersion(form->name, form->version);
  return UpdateLocalModel(api, versioned, params, std::move(form));
}

http::Response UpdateLocalModelConfig(http::Request& request, ModelApi& api) {
  Result<UpdateModelRequest> body = BindJson<UpdateModelRequest>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  if (const Status valid = body->config.Validate(); !valid) {
    return Refuse(400, kMessageBadRequest, valid.error());
  }
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  // Both names end up in paths: the first finds the old package, the second forms the new one.
  if (!IsSingleFileName(body->name) || !IsSingleFileName(body->config.model_name)) {
    return Refuse(400, kMessageBadRequest);
  }
  // Without a form the build changes the settings and copies everything else.
  return UpdateLocalModel(api, ModelWithVersion(body->name, body->version), body->config, nullptr);
}

http::Response GetLocalModelConfig(http::Request& request, ModelApi& api) {
  Result<ModelOperationRequest> body = BindJson<ModelOperationRequest>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  if (!IsSingleFileName(body->name)) return Refuse(400, kMessageBadRequest);
  const std::string versioned = ModelWithVersion(body->name, body->version);
  // Asked before the package is opened, so settings are not read while an operation is registered
  // for that version.
  if (api.operations.Has(versioned)) return InProcessing();
  if (!api.HasPackage(versioned)) return Refuse(400, "no such file");
  Result<InfModelConfig> settings = ExtractConfigFromModel(api.PackagePath(versioned));
  if (!settings) return Refuse(500, kMessageInternal, settings.error());
  Result<InfModelParams> params = settings->GetParams();
  if (!params) return Refuse(500, kMessageInternal, params.error());
  return SuccessReply(*params);
}

http::Response UploadModelFile(http::Request& request, ModelApi& api) {
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  Result<http::Form> form = http::ReadMultipartForm(request, kFormMemoryLimit);
  if (!form) return Refuse(400, kMessageBadRequest, form.error());
  const http::FormFile* model = FileOf(*form, "model");
  if (model == nullptr) return Refuse(400, kMessageBadRequest, std::string("model missing"));
  // The file name comes from the client and may carry folders; only its last part is used.
  const std::string name = BaseName(model->Head().file_name);
  if (!name.ends_with(".zip") || !IsPlainName(name)) {
    return Refuse(400, kMessageBadRequest, std::string("model must be .zip"));
  }
  const std::string package = JoinPath(api.Folder(), name);
  // A build that has been answered may be writing that version: it keeps the name.
  if (PathExists(package) || !api.operations.ClaimPackage(package)) {
    return Refuse(403, kMessageForbidden, std::string("model file already exists"));
  }
  // Covers every return below, the successful one included, because no build takes the claim over
  // here.
  const ScopeExit release([&] { api.operations.ReleasePackage(package); });
  // Has to come before the scratch file, which is created inside this folder.
  if (const Status made = MakeStoreFolder(api.Folder()); !made) {
    return Refuse(500, kMessageInternal, made.error());
  }
  // Written beside its place and renamed into it only if the name is still free: half a package
  // would list as a model, and of two uploads of one name at once only the first may take it.
  const auto copy = [&]() -> Status {
    ScratchFile file =
        TRY(ScratchFile::Create(api.Folder(), kPackageScratch, kUploadedPackageMode));
    const std::unique_ptr<Reader> content = model->Open();
    TRY(Copy(file.Get(), *content));
    return file.RenameToNew(package);
  };
  if (const Status copied = copy(); !copied) {
    // The name can be taken between the check above and the rename, so it gets the same answer as
    // a name that was taken from the start.
    if (copied.Is(kErrExists)) {
      return Refuse(403, kMessageForbidden, std::string("model file already exists"));
    }
    return Refuse(500, kMessageInternal, copied.error());
  }
  return LocalList(request, api);
}

http::Response ExportLocalModel(http::Request& request, ModelApi& api) {
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  const std::string name = request.QueryValue("name");
  if (name.empty()) return Refuse(400, kMessageBadRequest, std::string("missing name"));
  if (!IsSingleFileName(name)) return Refuse(400, kMessageBadRequest);
  // Unlike in the update forms, a version of zero or below is not refused: it counts as 1, as does
  // one that is missing or not a number.
  const Result<int64_t> number = ParseInt(request.QueryValue("version"));
  const std::string versioned = ModelWithVersion(name, number && *number > 0 ? *number : 1);
  if (api.operations.Has(versioned)) return InProcessing();
  Result<File> file = api.OpenPackage(versioned);
  if (file.Is(kErrNotFound) || file.Is(kErrNotRegularFile)) {
    return Refuse(400, "no such file", file.error());
  }
  if (!file) return BareReply(500, kMessageInternal, file.error());
  // Asked of the open file, not of the path, so the length belongs to the file that is sent even
  // if the package is deleted or replaced meanwhile.
  Result<velmor::FileInfo> info = file->Stat();
  if (!info) return BareReply(500, kMessageInternal, info.error());
  // The body is written after this function has returned, so the lambda has to share ownership of
  // the open file.
  auto shared = std::make_shared<File>(std::move(*file));
  http::Response response =
      http::StreamResponse("application/zip", [shared](http::BodyWriter& writer) -> Status {
        TRY(Copy(writer, *shared));
        return {};
      });
  response.length = info->size;
  response.headers.Set("Content-Description", "File Transfer");
  response.headers.Set("Content-Transfer-Encoding", "binary");
  response.headers.Set("Content-Disposition", "attachment; filename=" + versioned + ".zip");
  return response;
}

http::Response DeleteLocalModel(http::Request& request, ModelApi& api) {
  if (AccessGate caller = RequireModelEditor(api.service.access, request); !caller) {
    return std::move(caller.refusal);
  }
  Result<ModelOperationRequest> body = BindJson<ModelOperationRequest>(request);
  if (!body) return Refuse(400, kMessageBadRequest, body.error());
  // An empty name has a message of its own, so it is tested before the general check of the name.
  if (body->name.empty()) return Refuse(400, "missing name");
  if (!IsSingleFileName(body->name)) return Refuse(400, kMessageBadRequest);
  const std::string versioned = ModelWithVersion(body->name, body->version);
  // Comes before the file is touched, so that an operation registered for this version is told to
  // stop before its package is removed.
  api.operations.Cancel(versioned);
  const std::string package = api.PackagePath(versioned);
  if (!FileExists(package)) return Refuse(400, "no such file");
  if (const Status removed = Remove(package); !removed) {
    return Refuse(500, kMessageInternal, removed.error());
  }
  return LocalList(request, api);
}

}  // namespace

// The handlers keep a reference to `models`, which therefore has to outlive the router.
void AddLocalModelRoutes(http::Router& api, ModelApi& models) {
  // Turns a function of request and ModelApi into the one-argument handler that the router takes.
  // The function pointer is captured by value, as `bind` and its argument are gone when requests
  // arrive.
  const auto bind = [&models](http::Response (*handler)(http::Request&, ModelApi&)) {
    return [&models, handler](http::Request& request) { return handler(request, models); };
  };
  api.Post("/getLocalModelConfig", bind(GetLocalModelConfig));
  api.Post("/updateLocalModelConfig", bind(UpdateLocalModelConfig));
  // The routes that take files are added through this router, which has a body limit of its own;
  // the others stay on `api`.
  http::Router uploads = api.WithBodyLimit(kMaxUploadBody);
  uploads.Post("/uploadModelFile", bind(UploadModelFile));
  api.Post("/deleteLocalModel", bind(DeleteLocalModel));
  api.Get("/exportLocalModel", bind(ExportLocalModel));
  // Does nothing but the access check, so a client can learn beforehand whether a create would be
  // let through.
  api.Get("/canCreateInfModel", [&models](http::Request& request) {
    AccessGate caller = RequireModelEditor(models.service.access, request);
    if (!caller) return std::move(caller.refusal);
    return Envelope(200, kMessageSuccess).Put();
  });
  for (const auto& [path, kind, update] :
       {std::tuple{"/createLocalModelStd", Kind::kStandard, false},
        std::tuple{"/updateLocalModelStd", Kind::kStandard, true},
        std::tuple{"/createLocalModelLite", Kind::kLite, false},
        std::tuple{"/updateLocalModelLite", Kind::kLite, true}}) {
    // `kind` and `update` are captured by value because the table they come from ends with the
    // loop.
    uploads.Post(path, [&models, kind, update](http::Request& request) {
      return update ? UpdateLocalModelWithFiles(request, models, kind)
                    : CreateLocalModel(request, models, kind);
    });
  }
}

}  // namespace velmor::admin
