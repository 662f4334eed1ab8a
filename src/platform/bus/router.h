// Gathers handlers under common base topics, to be registered at once.
//
//   bus::Router router;
//   bus::Router& jobs = router.Base("/jobs");
//   jobs.Handle("/start", start, {.values = {{"Method", "POST"}}});
//   TRY(client.Handle(context, router));

#pragma once

#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/message.h"
#include "platform/bus/registration.h"

namespace velmor::bus {

struct Route {
  std::string topic;
  Handler handler;
  Conditions conditions;
};

class Router {
 public:
  // A router below this one, which lives as long as this one does.
  Router& Base(std::string_view base);

  void Handle(std::string_view topic, Handler handler, Conditions conditions = {});

  // The routes of the routers below, then its own, each with its whole topic.
  std::vector<Route> Routes() const;

 private:
  std::string prefix_ = "/";
  std::list<Router> routers_;
  std::vector<Route> routes_;
};

}  // namespace velmor::bus
