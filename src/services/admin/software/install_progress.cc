/*
 * Turns the lines of an install script into percentages by counting them: each reader matches
 * fixed phrases, keeps its tallies between lines and sends the resulting ratio to the command
 * state. PullOutputReader covers the images and works from a base, done_, that moves on by a share
 * when another image follows; ComposeErrorReader covers the stopping and creating of containers.
 * Lines have to arrive whole and in order, since a ratio rests on the announcements counted so
 * far.
 */
#include "services/admin/software/install_progress.h"

#include "base/text.h"

namespace velmor::admin {
namespace {

// The bands of the overall progress.
constexpr int kStopBand = 10;
// This, kCreateStart and the sum of kStopBand and kImageBandAfterStop must stay equal, so that the
// images end where the creation begins.
constexpr int kImageBand = 80;
constexpr int kImageBandAfterStop = 70;
constexpr int kCreateStart = 80;
constexpr int kCreateStartWithFirmware = 90;

}  // namespace

PullOutputReader::PullOutputReader(AsyncCommandState& state, int operation, int max_pull)
    : state_(state),
      max_pull_(max_pull),
      share_((operation & kOpeStop) != 0 ? kImageBandAfterStop : kImageBand),
      done_((operation & kOpeStop) != 0 ? kStopBand : 0) {
  // 70 over three images gives 23 each; the one percent lost to rounding is not handed out.
  if (max_pull_ > 1) share_ /= max_pull_;
}

// Multiplies before it divides, so that little is lost to rounding: 10 + 70 * 1 / 12 is 15, while
// 1 / 12 taken first would add nothing.
int PullOutputReader::ImageProgress(int steps, int of) const { return done_ + share_ * steps / of; }

void PullOutputReader::FinishImage(bool forget_name) {
  ++images_done_;
  // The last image keeps its counts and done_. With a single image, a status line after the last
  // "Pull complete" thus still finds pulling_ above 0 and reports the same end of the band again.
  if (images_done_ >= max_pull_) return;
  pulling_ = downloaded_ = pulled_ = 0;
  done_ += share_;
  if (forget_name) image_.clear();
}

void PullOutputReader::Read(std::string_view line) {
  if (Contains(line, "Pulling from") || Contains(line, "Loaded image:")) {
    // Tested before "loomix", so a line that holds both names counts as the coordinator. A line
    // with none of the three names leaves image_ as it was.
    if (Contains(line, "coordinator")) {
      image_ = "coordinator";
    } else if (Contains(line, "loomix")) {
      image_ = "loomix";
    } else if (Contains(line, "mosquitto")) {
      image_ = "mosquitto";
    }
    if (Contains(line, "Loaded image:")) {
      state_.UpdateDownloadProgress(image_, (loaded_ + 1) * 100 / max_pull_);
      state_.UpdateProgress(done_ + share_ * (loaded_ + 1) / max_pull_);
      ++images_done_;
      if (images_done_ < max_pull_) done_ += share_;
      ++loaded_;
    }
  } else if (line.ends_with("Pulling fs layer")) {
    if (downloaded_ > 0) {
      // The layer being announced is not in pulling_ yet, hence the + 1.
      const int steps = 2 * (pulling_ + 1);
      state_.UpdateDownloadProgress(image_, (downloaded_ + pulled_) * 100 / steps);
      state_.UpdateProgress(ImageProgress(downloaded_, steps));
    }
    ++pulling_;
  } else if (line.ends_with("Download complete") || line.ends_with("Pull complete")) {
    const bool extracted = line.ends_with("Pull complete");
    // Without an announced layer the division below would be by zero; the line is still counted.
    if (pulling_ > 0) {
      // Each layer counts twice: once downloaded, once extracted.
      const int steps = 2 * pulling_;
      const int reached = pulled_ + downloaded_ + 1;
      state_.UpdateDownloadProgress(image_, reached * 100 / steps);
      state_.UpdateProgress(ImageProgress(reached, steps));
    }
    if (!extracted) {
      ++downloaded_;
    } else if (++pulled_ == pulling_) {
      FinishImage(false);
    }
  } else if (Contains(line, "Status: Image is up to date") ||
             Contains(line, "Status: Downloaded newer image")) {
    if (pulling_ > 0) {
      state_.UpdateDownloadProgress(image_, 100);
      state_.UpdateProgress(done_ + share_);
    }
    FinishImage(true);
  }
}

void ComposeErrorReader::Read(std::string_view line) {
  if (line.starts_with("Stopping")) {
    if (line.ends_with("done")) {
      ++stopped_;
    } else {
      ++stopping_;
    }
    // A "done" may come before any announcement, so both tallies are awaited, which also keeps the
    // divisor above zero.
    if (stopped_ > 0 && stopping_ > 0) {
      state_.UpdateStopProgress(stopped_ * 100 / stopping_);
      state_.UpdateProgress(stopped_ * kStopBand / stopping_);
    }
  } else if (line.starts_with("Creating")) {
    if (line.ends_with("done")) {
      ++created_;
    } else if (line.ends_with("... ")) {
      ++creating_;
    }
    if (created_ > 0 && creating_ > 0) {
      // With one of two containers created, the overall value is 80 + 20 * 1 / 2 = 90, or 90 + 10
      // * 1 / 2 = 95 after the firmware line.
      const int start = firmware_updating_ ? kCreateStartWithFirmware : kCreateStart;
      state_.UpdateStartProgress(created_ * 100 / creating_);
      state_.UpdateProgress(start + (100 - start) * created_ / creating_);
    }
  } else if (Contains(line, "Restoring Zigbee")) {
    firmware_updating_ = true;
  }
}

}  // namespace velmor::admin
