// The coordinator's routes of readings: the ingest of the rows that hubs push, their labels, the
// listing that programs stream, the tree of a hub's areas and layers, and the chart data.

#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"
#include "services/admin/store/sensor_data.h"

namespace velmor::admin {

// What the handlers share; it outlives the routes.
struct SensorApi {
  ServiceContext& service;
  Authentication& authentication;
  // The subject of the hubs' one-time tokens.
  std::string push_subject;
  // How long a body read may wait for a hub while the ingest is held for it.
  Duration body_idle_timeout = std::chrono::seconds(30);
  // How long a whole body may take while the ingest is held for it. Our hubs give each call to
  // their coordinator five minutes, and have given up on a push that takes longer.
  Duration body_timeout = std::chrono::minutes(5);
  // Serialises the ingest of all hubs.
  std::mutex ingest;
};

void AddSensorRoutes(http::Router& api, SensorApi& sensors);

struct IngestTerms {
  bool upsert = false;  // Rows of a known hub and row number update it.
  Duration body_idle_timeout = std::chrono::seconds(30);
  // A body that trickles in, each read within its idle limit, still ends here: the rows already
  // read are undone.
  Duration body_timeout = std::chrono::minutes(5);
  // Whether the caller may write the rows of a hub; one that may not fails the whole body (403).
  std::function<bool(std::string_view hub_id)> may_access;
};

// The ingest of a body that hubs push, once its caller is known: the rows, in any of the forms of
// sensor_ingest.h, go to `model` in one transaction, and the reply gives their count. A malformed
// start is answered with 400, a failure of a later row or of the store with 500, and either leaves
// no row stored. The caller serialises the ingests.
http::Response StoreIngestBody(const SensorDataModel& model, http::Request& request,
                               const IngestTerms& terms);

// The rows that `options` selects, as one JSON array written while they are read, gzip-compressed
// when `gzip`. A failure before the array has begun is answered with the envelope 500 "internal
// server error"; a later one breaks the reply off, so that no reader takes it for the whole array.
http::Response SensorDataListing(SensorDataModel model, SensorDataListOption options, bool gzip);

}  // namespace velmor::admin
