/*
 * Keeps TLS material in memory files and gives out their paths, or the system bundle's when no
 * roots were set.
 */
#include "net/sql/tls_files.h"

namespace velmor::sql {
namespace {

constexpr std::string_view kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

Result<std::shared_ptr<const MemoryFile>> Keep(std::string_view content) {
  return std::make_shared<const MemoryFile>(TRY(MemoryFile::Create(content)));
}

}  // namespace

Result<TlsFiles> TlsFiles::Create(const TlsMaterial& material) {
  TlsFiles files;
  if (const auto& identity = material.identity) {
    // The added newline starts the key on its own line even if the certificate lacks a final one.
    files.identity_ = TRY(Keep(identity->certificate + "\n" + identity->key));
  }
  if (material.roots) files.roots_ = TRY(Keep(*material.roots));
  return files;
}

std::string TlsFiles::RootsPath() const {
  return roots_ ? roots_->Path() : std::string(kSystemRoots);
}

}  // namespace velmor::sql
