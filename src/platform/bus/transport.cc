/*
 * Opens connections between clients and the broker and introduces the client. Connect dials and
 * writes the header; on the broker's side Listen opens the socket or port, and Greet finishes an
 * accepted connection with a TLS handshake, where the network asks for one, and ReadHeader.
 * WriteHeader and ReadHeader must agree on the layout: mark, four-byte length, body.
 */
#include "platform/bus/transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "platform/installation/paths.h"
#include "value/msgpack.h"

namespace velmor::bus {
namespace {

constexpr std::string_view kMark = "MB1\n";
constexpr char kNameKey[] = "N";
constexpr uint32_t kMaxHeaderSize = 65536;
constexpr size_t kMaxDecodedHeaderSize = 4 * kMaxHeaderSize;  // Bytes of nil may be many values.
constexpr Duration kGreetingLimit = 10s;

constexpr ErrorKind kErrUnknownNetwork{"unknown network"};

bool IsSecure(const Address& address) {
  return address.network == "tls" || address.network == "ssl";
}

Result<std::unique_ptr<net::Stream>> Dial(const Context& context, const Address& address) {
  net::DialOptions options;
  // A default TLS context is made only for a secure network, so a plain connection cannot fail
  // over it.
  if (IsSecure(address)) {
    options.tls = address.tls ? *address.tls : TRY(net::TlsContext::ForClient());
  }
  return address.network == "unix" ? net::DialUnix(context, address.location)
                                   : net::Dial(context, address.location, options);
}

bool IsKnown(const Address& address) {
  return address.network == "unix" || address.network == "tcp" || IsSecure(address);
}

// Reads one part of the header. One that has begun and is not whole fails with `when_short`.
Result<std::string> ReadPart(Reader& connection, size_t size, std::string_view what,
                             std::string_view when_short) {
  Result<std::string> part = ReadExactly(connection, size);
  // A part cut short yields `when_short` alone, without a cause; another failure keeps its cause
  // behind `what`.
  if (part.Is(kErrUnexpectedEnd)) return Error(std::string(when_short));
  if (!part) return part.error().Wrap("{}", what);
  return part;
}

Result<std::string> ReadHeader(Reader& connection) {
  constexpr std::string_view kBadMark = "invalid connection header mark";
  constexpr std::string_view kBadSize = "invalid connection header size";
  if (TRY(ReadPart(connection, kMark.size(), kBadMark, "invalid header mark")) != kMark) {
    return Error(std::string(kBadMark));
  }

  const std::string length = TRY(ReadPart(connection, sizeof(uint32_t), kBadSize, kBadSize));
  const uint32_t size = ByteReader(length, ByteOrder::kBig).Uint32();
  // Checked before the body is read, so an announced length of nearly 4 GiB is refused without
  // reading on; exactly 65536 still passes.
  if (size > kMaxHeaderSize) return Error(kErrTooLarge).Wrap("{}", kBadSize);
  const std::string body = TRY(ReadPart(connection, size, kBadSize, kBadSize));

  msgpack::Budget budget(kMaxDecodedHeaderSize);
  const Value header = TRY(msgpack::Decode(body, budget), "invalid connection header");
  if (const std::string* name = header[kNameKey].IfText()) return *name;
  return Error("invalid connection header: no name");
}

Status WriteHeader(Writer& connection, std::string_view name) {
  const std::string body =
      TRY(msgpack::Encode(Value(Object{{kNameKey, name}})), "failed to create connection header");
  TRY(connection.Write(kMark), "failed to send connection header mark");
  // The length counts the body only: 300 bytes are announced as 00 00 01 2C.
  TRY(connection.Write(ByteWriter(ByteOrder::kBig).Uint32(body.size()).Data()),
      "failed to send connection header size");
  TRY(connection.Write(body), "failed to send connection header");
  return {};
}

}  // namespace

std::string DefaultSocketPath() { return installation::Path("/var/run/velmor/mbroker.sock"); }

Result<std::unique_ptr<net::Stream>> Connect(const Context& context, const Address& address,
                                             std::string_view client_name) {
  // Dial takes whatever is not "unix" for TCP, so unknown names must be stopped first.
  if (!IsKnown(address)) return kErrUnknownNetwork;
  std::unique_ptr<net::Stream> connection = TRY(Dial(context, address), "failed to dial");
  TRY(WriteHeader(*connection, client_name));
  return connection;
}

Result<net::Listener> Listen(const Address& address) {
  if (!IsKnown(address)) return kErrUnknownNetwork;
  // Greet dereferences the address's TLS context without a check, so it must be given an address
  // that has passed here.
  if (IsSecure(address) && !address.tls) return Error("no certificate");
  if (address.network != "unix") return net::Listener::Tcp(address.location);

  // A socket is left to the listener, which replaces it only when nobody listens there any more: a
  // second broker must not take the socket of one that runs, as it cannot take its port.
  struct stat found {};
  // lstat judges a link itself and not its target, which suits unlink, since that removes the link
  // too. When nothing lies at the path, lstat fails and there is nothing to remove.
  if (lstat(address.location.c_str(), &found) == 0 && !S_ISSOCK(found.st_mode)) {
    unlink(
        address.location.c_str());  // If this fails for a reason that matters, so does listening.
  }
  return net::Listener::Unix(address.location);
}

Result<std::string> Greet(net::Stream& connection, const Address& address) {
  // Set before the handshake, so that TLS and the header share the ten seconds.
  connection.SetDeadline(DeadlineAfter(kGreetingLimit));
  // A client that fails the handshake is reported with the words for a wrong mark.
  if (IsSecure(address)) TRY(connection.AcceptTls(*address.tls), "invalid connection header mark");
  return ReadHeader(connection);
}

}  // namespace velmor::bus
