// The progress of an install, read from the install script's two outputs: the container engine's
// pull and load lines on the standard output, and the compose tool's stop and create lines on the
// error output. Each reader turns the lines it recognises into raising updates of the command
// state, in integer arithmetic, so that the progress only ever rises:
//
//   0 to 10 while the containers stop (when the command stops them), 10 to 80 while the images
//   download or load, 80 to 100 (90 to 100 once the script restores the Zigbee dongle's firmware)
//   while the containers are created.
//
// A phase's own progress is raised before the overall one, so that whoever sees the overall value
// sees the phase that goes with it. A reader belongs to one run and one thread; the two readers of
// a run may run at the same time.

#pragma once

#include <string>
#include <string_view>

#include "services/admin/containers/async_command.h"

namespace velmor::admin {

class PullOutputReader {
 public:
  // `operation` holds the command's bits; `max_pull` is the number of images it pulls or loads.
  PullOutputReader(AsyncCommandState& state, int operation, int max_pull);

  void Read(std::string_view line);

 private:
  // The image's layers are done: the next image begins, when one is still to come.
  void FinishImage(bool forget_name);
  int ImageProgress(int steps, int of) const;

  AsyncCommandState& state_;
  const int max_pull_;
  int pulling_ = 0;      // Layers announced.
  int downloaded_ = 0;   // Layers downloaded.
  int pulled_ = 0;       // Layers extracted.
  int images_done_ = 0;  // Images finished.
  int loaded_ = 0;       // Images loaded.
  std::string image_;    // "loomix", "coordinator" or "mosquitto", once a line has named it.
  int share_;            // Of the progress, for each image.
  int done_;             // Of the progress, before the current image.
};

class ComposeErrorReader {
 public:
  explicit ComposeErrorReader(AsyncCommandState& state) : state_(state) {}

  void Read(std::string_view line);

 private:
  AsyncCommandState& state_;
  int stopped_ = 0;
  int stopping_ = 0;
  int created_ = 0;
  int creating_ = 0;
  bool firmware_updating_ = false;  // The script has said that it restores the dongle's firmware.
};

}  // namespace velmor::admin
