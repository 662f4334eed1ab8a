// The TensorFlow functions that the core calls, found in the library by name, and owners for what
// they make. The library's headers give their declarations.

#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/shared_library.h"
#include "devices/video/inference/tensorflow/runtime.h"
#include "tensorflow/c/c_api.h"

namespace velmor::inference {

struct TensorFlowRuntime::Functions {
  SharedLibrary library;

  decltype(&TF_NewStatus) new_status;
  decltype(&TF_DeleteStatus) delete_status;
  decltype(&TF_GetCode) get_code;
  decltype(&TF_Message) message;

  decltype(&TF_NewGraph) new_graph;
  decltype(&TF_DeleteGraph) delete_graph;
  decltype(&TF_NewBufferFromString) new_buffer_from_string;
  decltype(&TF_DeleteBuffer) delete_buffer;
  decltype(&TF_NewImportGraphDefOptions) new_import_options;
  decltype(&TF_DeleteImportGraphDefOptions) delete_import_options;
  decltype(&TF_GraphImportGraphDef) import_graph_def;
  decltype(&TF_GraphOperationByName) operation_by_name;
  decltype(&TF_GraphNextOperation) next_operation;
  decltype(&TF_OperationOpType) operation_type;
  decltype(&TF_GraphGetTensorNumDims) tensor_dimension_count;
  decltype(&TF_GraphGetTensorShape) tensor_shape;

  decltype(&TF_NewOperation) new_operation;
  decltype(&TF_AddInput) add_input;
  decltype(&TF_SetAttrType) set_attr_type;
  decltype(&TF_SetAttrInt) set_attr_int;
  decltype(&TF_SetAttrTensor) set_attr_tensor;
  decltype(&TF_FinishOperation) finish_operation;

  decltype(&TF_NewSessionOptions) new_session_options;
  decltype(&TF_DeleteSessionOptions) delete_session_options;
  decltype(&TF_NewSession) new_session;
  decltype(&TF_CloseSession) close_session;
  decltype(&TF_DeleteSession) delete_session;
  decltype(&TF_SessionRun) session_run;

  decltype(&TF_AllocateTensor) allocate_tensor;
  decltype(&TF_DeleteTensor) delete_tensor;
  decltype(&TF_TensorType) tensor_type;
  decltype(&TF_NumDims) dimension_count;
  decltype(&TF_Dim) dimension;
  decltype(&TF_TensorByteSize) tensor_byte_size;
  decltype(&TF_TensorData) tensor_data;
  decltype(&TF_StringEncode) string_encode;
  decltype(&TF_StringEncodedSize) string_encoded_size;
};

using TfFunctions = TensorFlowRuntime::Functions;

// Calls the library's own function for deleting a thing of type T.
template <typename T>
struct TfDeleter {
  void (*destroy)(T*) = nullptr;
  void operator()(T* thing) const { destroy(thing); }
};

template <typename T>
using TfOwned = std::unique_ptr<T, TfDeleter<T>>;

template <typename T>
TfOwned<T> Own(T* thing, void (*destroy)(T*)) {
  return TfOwned<T>(thing, TfDeleter<T>{destroy});
}

// A session is closed before it is deleted; the library's complaints then are of no use.
struct TfSessionCloser {
  const TfFunctions* calls = nullptr;
  void operator()(TF_Session* session) const;
};
using TfSession = std::unique_ptr<TF_Session, TfSessionCloser>;

// Where each call puts its outcome.
class TfStatus {
 public:
  explicit TfStatus(const TfFunctions& calls)
      : calls_(calls), status_(Own(calls.new_status(), calls.delete_status)) {}

  TF_Status* Get() const { return status_.get(); }

  // Fails with the library's own words for the last call's failure.
  Status Check() const;

 private:
  const TfFunctions& calls_;
  TfOwned<TF_Status> status_;
};

// A session over `graph` with the default options.
Result<TfSession> NewSession(const TfFunctions& calls, TF_Graph* graph);

}  // namespace velmor::inference
