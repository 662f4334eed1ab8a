#include "devices/serial/cli/dongle_session.h"

#include "base/file.h"
#include "devices/serial/zigbee/v2/file_transfer.h"
#include "platform/log/log.h"

namespace velmor::serial_cli {
namespace {

using zigbee_v2::Command;
using zigbee_v2::Request;

constexpr int kAttempts = 5;
constexpr size_t kChunksPerProgressLine = 100;

// A pipe or a device at the path is refused rather than waited on.
Result<std::string> ReadImage(std::string_view path) {
  Result<std::string> image = ReadRegularFile(path, zigbee_v2::kMaxFileSize);
  if (image.Is(kErrTooLarge)) {
    return Errorf(kErrTooLarge, "firmware file {} is too large: the limit is {} bytes", path,
                  zigbee_v2::kMaxFileSize);
  }
  return image;
}

}  // namespace

template <typename Expected>
Result<Expected> DongleSession::Ask(const Context& context, const Request& request) {
  for (int attempt = 1;; ++attempt) {
    late_replies_ = attempt - 1;
    Result<Expected> reply = module_.Query<Expected>(context.WithTimeout(reply_limit_), request);
    if (reply.Is(zigbee::kErrUnmatchPayload)) return reply.error().WithText("unmatch payload");
    if (!reply.Is(kErrDeadlineExceeded) || attempt == kAttempts) return reply;
  }
}

Status DongleSession::Send(const Context& context, const Request& request) {
  TRY(Ask<zigbee_v2::RawData>(context, request));
  // The messages of a transfer share a command, and the dongle answers each one that it got, in
  // order: the reply to an attempt that was sent again must not be taken for the next message's.
  // One that never came costs the wait of an attempt.
  for (; late_replies_ > 0; --late_replies_) {
    if (!module_.AwaitReply(context.WithTimeout(reply_limit_), request.command)) break;
  }
  return {};
}

// A dongle that answered an earlier message of the transfer twice still has its verdict on the file
// to give when the checksum's reply comes: its last reply is that verdict. This costs the wait of
// an attempt at every upgrade. Replies are taken for two reply limits of each attempt at most, so
// that a dongle that repeats its verdict without end holds the upgrade no longer.
Status DongleSession::SendChecksum(const Context& context, const Request& request) {
  for (int attempt = 1;; ++attempt) {
    const Status sent = module_.SendToLastReply(context.WithTimeout(2 * reply_limit_), request,
                                                reply_limit_, reply_limit_);
    if (!sent.Is(kErrDeadlineExceeded) || attempt == kAttempts) return sent;
  }
}

Result<std::string> DongleSession::ReadVersion(const Context& context) {
  return TRY(Ask<zigbee_v2::Versions>(context, {Command::kVersion})).software.String();
}

Status DongleSession::UpgradeFirmware(const Context& context, std::string_view path) {
  const std::string image = TRY(ReadImage(path));

  // The dongle may still be in a transfer that was broken off.
  TRY(Send(context, zigbee_v2::FileTransferEnd()));

  if (Status transferred = Transfer(context, image); !transferred) {
    Send(context, zigbee_v2::FileTransferEnd()).Ignore();  // The first error says more.
    return transferred;
  }

  // A dongle may restart before it has answered.
  Ask<zigbee_v2::Empty>(context, {Command::kHardwareRestart}).Ignore();
  return {};
}

Status DongleSession::Transfer(const Context& context, std::string_view image) {
  const zigbee_v2::FileTransfer transfer = zigbee_v2::PlanFileTransfer(image);
  TRY(Send(context, transfer.header));

  size_t sent = 0;
  for (const Request& chunk : transfer.chunks) {
    TRY(Send(context, chunk));
    ++sent;
    if (sent == 1 || sent % kChunksPerProgressLine == 0 || sent == transfer.chunks.size()) {
      log::Info("Upgrade in progress: {}/{}", sent, transfer.chunks.size());
    }
  }

  TRY(SendChecksum(context, transfer.checksum));
  log::Info("SUCCESS");
  return {};
}

}  // namespace velmor::serial_cli
