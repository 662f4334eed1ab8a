/*
 * Loads the TensorFlow library at run time and fills a table with its C functions, through which
 * all calls to it then go. Library calls that can fail write their outcome to a TfStatus, and
 * Check turns that into the program's own Status. Sessions keep a pointer to the table, so the
 * runtime that owns it has to outlive them.
 */
#include "devices/video/inference/tensorflow/runtime.h"

#include <cstdlib>

#include "devices/video/inference/installed_runtime.h"
#include "devices/video/inference/tensorflow/functions.h"

namespace velmor::inference {
namespace {

// Keeps the library's own log to warnings and errors, unless whoever started the program chose.
void QuietenLibraryLog() { setenv("TF_CPP_MIN_LOG_LEVEL", "2", /*overwrite=*/0); }

// Every function of the library that the runtime calls.
Status BindFunctions(const SharedLibrary& library, TensorFlowRuntime::Functions& calls) {
  // TRY leaves at the first name that is not found, so a library lacking even one of these
  // functions fails to open instead of failing later at a call. A function added to the table
  // needs its line here too, or its pointer is never filled in.
  TRY(library.Bind("TF_NewStatus", calls.new_status));
  TRY(library.Bind("TF_DeleteStatus", calls.delete_status));
  TRY(library.Bind("TF_GetCode", calls.get_code));
  TRY(library.Bind("TF_Message", calls.message));
  TRY(library.Bind("TF_NewGraph", calls.new_graph));
  TRY(library.Bind("TF_DeleteGraph", calls.delete_graph));
  TRY(library.Bind("TF_NewBufferFromString", calls.new_buffer_from_string));
  TRY(library.Bind("TF_DeleteBuffer", calls.delete_buffer));
  TRY(library.Bind("TF_NewImportGraphDefOptions", calls.new_import_options));
  TRY(library.Bind("TF_DeleteImportGraphDefOptions", calls.delete_import_options));
  TRY(library.Bind("TF_GraphImportGraphDef", calls.import_graph_def));
  TRY(library.Bind("TF_GraphOperationByName", calls.operation_by_name));
  TRY(library.Bind("TF_GraphNextOperation", calls.next_operation));
  TRY(library.Bind("TF_OperationOpType", calls.operation_type));
  TRY(library.Bind("TF_GraphGetTensorNumDims", calls.tensor_dimension_count));
  TRY(library.Bind("TF_GraphGetTensorShape", calls.tensor_shape));
  TRY(library.Bind("TF_NewOperation", calls.new_operation));
  TRY(library.Bind("TF_AddInput", calls.add_input));
  TRY(library.Bind("TF_SetAttrType", calls.set_attr_type));
  TRY(library.Bind("TF_SetAttrInt", calls.set_attr_int));
  TRY(library.Bind("TF_SetAttrTensor", calls.set_attr_tensor));
  TRY(library.Bind("TF_FinishOperation", calls.finish_operation));
  TRY(library.Bind("TF_NewSessionOptions", calls.new_session_options));
  TRY(library.Bind("TF_DeleteSessionOptions", calls.delete_session_options));
  TRY(library.Bind("TF_NewSession", calls.new_session));
  TRY(library.Bind("TF_CloseSession", calls.close_session));
  TRY(library.Bind("TF_DeleteSession", calls.delete_session));
  TRY(library.Bind("TF_SessionRun", calls.session_run));
  TRY(library.Bind("TF_AllocateTensor", calls.allocate_tensor));
  TRY(library.Bind("TF_DeleteTensor", calls.delete_tensor));
  TRY(library.Bind("TF_TensorType", calls.tensor_type));
  TRY(library.Bind("TF_NumDims", calls.dimension_count));
  TRY(library.Bind("TF_Dim", calls.dimension));
  TRY(library.Bind("TF_TensorByteSize", calls.tensor_byte_size));
  TRY(library.Bind("TF_TensorData", calls.tensor_data));
  // The encoded form of string tensors depends on these two, so a library without them is refused
  // like any other incomplete one.
  TRY(library.Bind("TF_StringEncode", calls.string_encode));
  TRY(library.Bind("TF_StringEncodedSize", calls.string_encoded_size));
  return {};
}

}  // namespace

// Runs when a TfSession that holds a session is destroyed or reset. The deletion follows even if
// closing failed, since it is what frees the session. Both calls need a status to write to, though
// it is not read.
void TfSessionCloser::operator()(TF_Session* session) const {
  const TfStatus status(*calls);
  calls->close_session(session, status.Get());
  calls->delete_session(session, status.Get());
}

// Reads the status as the last call left it, so check it before passing the same TfStatus to
// another call, which would overwrite the outcome.
Status TfStatus::Check() const {
  if (calls_.get_code(status_.get()) == TF_OK) return {};
  return Error(calls_.message(status_.get()));
}

Result<TfSession> NewSession(const TfFunctions& calls, TF_Graph* graph) {
  // The options are needed only while the session is made and are freed on every way out.
  const TfOwned<TF_SessionOptions> options =
      Own(calls.new_session_options(), calls.delete_session_options);
  const TfStatus status(calls);
  TF_Session* session = calls.new_session(graph, options.get(), status.Get());
  // A failed call gives no session, so nothing is left to close when this returns early.
  TRY(status.Check());
  // The closer stores the address of `calls`, so the caller must pass the runtime's lasting table
  // and not a local copy.
  return TfSession(session, TfSessionCloser{&calls});
}

TensorFlowRuntime::TensorFlowRuntime(std::unique_ptr<const Functions> functions)
    : functions_(std::move(functions)) {}

// Defined here because destroying the table needs its full definition, which functions.h gives.
TensorFlowRuntime::~TensorFlowRuntime() = default;

Result<std::shared_ptr<const TensorFlowRuntime>> TensorFlowRuntime::Installed() {
  // Passes only the file name, where Open takes a full path.
  return OpenInstalledRuntime<TensorFlowRuntime>("libtensorflow.so.1");
}

Result<std::shared_ptr<const TensorFlowRuntime>> TensorFlowRuntime::Open(const std::string& path) {
  // Comes before the library is loaded, so that the setting is in place when it first logs. It
  // changes the environment of the whole process.
  QuietenLibraryLog();
  // The library brings its own copies of OpenSSL, curl, RE2 and zlib, which must not take the
  // place of the program's. Its threads outlive any use of it, so it is never closed.
  return OpenRuntime<TensorFlowRuntime>(path, {.deep_bind = true, .keep_loaded = true},
                                        "TensorFlow library", BindFunctions);
}

}  // namespace velmor::inference
