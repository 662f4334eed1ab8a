// The routes below "/layout/blobs".

#pragma once

#include "net/http/router.h"
#include "services/control/blobs/blob_store.h"

namespace velmor::control {

// `blobs` must outlive the router.
void AddBlobRoutes(const http::Router& api, BlobStore& blobs);

}  // namespace velmor::control
