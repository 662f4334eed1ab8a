#include "devices/video/inference/tensorflow/runtime.h"

#include <cstdlib>

#include "devices/video/inference/installed_runtime.h"
#include "devices/video/inference/tensorflow/functions.h"

namespace velmor::inference {
namespace {

constexpr std::string_view kWhat = "TensorFlow library";

// Keeps the library's own log to warnings and errors, unless whoever started the program chose.
void QuietenLibraryLog() { setenv("TF_CPP_MIN_LOG_LEVEL", "2", /*overwrite=*/0); }

}  // namespace

void TfSessionCloser::operator()(TF_Session* session) const {
  const TfStatus status(*calls);
  calls->close_session(session, status.Get());
  calls->delete_session(session, status.Get());
}

Status TfStatus::Check() const {
  if (calls_.get_code(status_.get()) == TF_OK) return {};
  return Error(calls_.message(status_.get()));
}

Result<TfSession> NewSession(const TfFunctions& calls, TF_Graph* graph) {
  const TfOwned<TF_SessionOptions> options =
      Own(calls.new_session_options(), calls.delete_session_options);
  const TfStatus status(calls);
  TF_Session* session = calls.new_session(graph, options.get(), status.Get());
  TRY(status.Check());
  return TfSession(session, TfSessionCloser{&calls});
}

TensorFlowRuntime::TensorFlowRuntime(std::unique_ptr<const Functions> functions)
    : functions_(std::move(functions)) {}

TensorFlowRuntime::~TensorFlowRuntime() = default;

Result<std::shared_ptr<const TensorFlowRuntime>> TensorFlowRuntime::Installed() {
  return OpenInstalledRuntime<TensorFlowRuntime>("libtensorflow.so.1");
}

Result<std::shared_ptr<const TensorFlowRuntime>> TensorFlowRuntime::Open(const std::string& path) {
  QuietenLibraryLog();
  // The library brings its own copies of OpenSSL, curl, RE2 and zlib, which must not take the
  // place of the program's. Its threads outlive any use of it, so it is never closed.
  SharedLibrary library =
      TRY(SharedLibrary::Open(path, {.deep_bind = true, .keep_loaded = true}), kWhat);
  auto functions = std::make_unique<Functions>(Functions{.library = std::move(library)});
  const SharedLibrary& found = functions->library;
  const auto find = [&found]<typename Function>(Function*& function, const char* name) -> Status {
    function = TRY(found.Find<Function>(name), kWhat);
    return {};
  };
  Functions& calls = *functions;
  TRY(find(calls.new_status, "TF_NewStatus"));
  TRY(find(calls.delete_status, "TF_DeleteStatus"));
  TRY(find(calls.get_code, "TF_GetCode"));
  TRY(find(calls.message, "TF_Message"));
  TRY(find(calls.new_graph, "TF_NewGraph"));
  TRY(find(calls.delete_graph, "TF_DeleteGraph"));
  TRY(find(calls.new_buffer_from_string, "TF_NewBufferFromString"));
  TRY(find(calls.delete_buffer, "TF_DeleteBuffer"));
  TRY(find(calls.new_import_options, "TF_NewImportGraphDefOptions"));
  TRY(find(calls.delete_import_options, "TF_DeleteImportGraphDefOptions"));
  TRY(find(calls.import_graph_def, "TF_GraphImportGraphDef"));
  TRY(find(calls.operation_by_name, "TF_GraphOperationByName"));
  TRY(find(calls.next_operation, "TF_GraphNextOperation"));
  TRY(find(calls.operation_type, "TF_OperationOpType"));
  TRY(find(calls.tensor_dimension_count, "TF_GraphGetTensorNumDims"));
  TRY(find(calls.tensor_shape, "TF_GraphGetTensorShape"));
  TRY(find(calls.new_operation, "TF_NewOperation"));
  TRY(find(calls.add_input, "TF_AddInput"));
  TRY(find(calls.set_attr_type, "TF_SetAttrType"));
  TRY(find(calls.set_attr_int, "TF_SetAttrInt"));
  TRY(find(calls.set_attr_tensor, "TF_SetAttrTensor"));
  TRY(find(calls.finish_operation, "TF_FinishOperation"));
  TRY(find(calls.new_session_options, "TF_NewSessionOptions"));
  TRY(find(calls.delete_session_options, "TF_DeleteSessionOptions"));
  TRY(find(calls.new_session, "TF_NewSession"));
  TRY(find(calls.close_session, "TF_CloseSession"));
  TRY(find(calls.delete_session, "TF_DeleteSession"));
  TRY(find(calls.session_run, "TF_SessionRun"));
  TRY(find(calls.allocate_tensor, "TF_AllocateTensor"));
  TRY(find(calls.delete_tensor, "TF_DeleteTensor"));
  TRY(find(calls.tensor_type, "TF_TensorType"));
  TRY(find(calls.dimension_count, "TF_NumDims"));
  TRY(find(calls.dimension, "TF_Dim"));
  TRY(find(calls.tensor_byte_size, "TF_TensorByteSize"));
  TRY(find(calls.tensor_data, "TF_TensorData"));
  TRY(find(calls.string_encode, "TF_StringEncode"));
  TRY(find(calls.string_encoded_size, "TF_StringEncodedSize"));
  return std::make_shared<const TensorFlowRuntime>(std::move(functions));
}

}  // namespace velmor::inference
