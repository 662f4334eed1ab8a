// Certificates for the database libraries, which take them only as files.

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/memory_file.h"
#include "net/tls.h"

namespace velmor::sql {

// What a client adds to the TLS mode that its connection settings name.
struct TlsMaterial {
  std::optional<net::KeyPair> identity;
  // The PEM certificates to trust in place of the system's. A text without any trusts nobody.
  std::optional<std::string> roots;
};

// The material in memory files, so that no key reaches a disk. Copies share the files.
class TlsFiles {
 public:
  static Result<TlsFiles> Create(const TlsMaterial& material);

  // The client's certificates together with its key; empty when it has none.
  std::string IdentityPath() const { return identity_ ? identity_->Path() : ""; }

  // The material's roots, or else the system's.
  std::string RootsPath() const;

 private:
  std::shared_ptr<const MemoryFile> identity_;
  std::shared_ptr<const MemoryFile> roots_;
};

}  // namespace velmor::sql
