#include "base/call_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "base/handle.h"
#include "base/program_path.h"

namespace velmor {
namespace {

std::string Demangle(const char* symbol) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(symbol);
}

// A read-only view of an object file's static symbol table.
class SymbolTable {
 public:
  static std::optional<SymbolTable> Open(const char* path) {
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.Get(), &status) != 0 || status.st_size < 1) return std::nullopt;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.Get(), 0);
    if (data == MAP_FAILED) return std::nullopt;
    return SymbolTable(static_cast<const char*>(data), size);
  }

  SymbolTable(SymbolTable&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;
  ~SymbolTable() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }

  // The mangled name of the function that covers `offset` (an address less the object's load
  // bias), or null. The file is checked before each read: it may be anything.
  const char* FunctionAt(ElfW(Addr) offset) const {
    const auto* header = Read<ElfW(Ehdr)>(0);
    if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != (sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header->e_shentsize != sizeof(ElfW(Shdr))) {
      return nullptr;
    }
    for (std::size_t index = 0; index < header->e_shnum; ++index) {
      const auto* section = Read<ElfW(Shdr)>(header->e_shoff + index * sizeof(ElfW(Shdr)));
      if (section == nullptr) return nullptr;
      if (section->sh_type != SHT_SYMTAB || section->sh_link >= header->e_shnum) continue;
      const auto* names = Read<ElfW(Shdr)>(header->e_shoff + section->sh_link * sizeof(ElfW(Shdr)));
      if (names == nullptr || names->sh_offset > size_ || names->sh_size > size_ - names->sh_offset)
        return nullptr;
      for (std::size_t at = 0; at + sizeof(ElfW(Sym)) <= section->sh_size;
           at += sizeof(ElfW(Sym))) {
        const auto* symbol = Read<ElfW(Sym)>(section->sh_offset + at);
        if (symbol == nullptr) return nullptr;
        if (ELF64_ST_TYPE(symbol->st_info) != STT_FUNC || symbol->st_shndx == SHN_UNDEF ||
            offset < symbol->st_value || offset - symbol->st_value >= symbol->st_size ||
            symbol->st_name >= names->sh_size) {
          continue;
        }
        const char* name = data_ + names->sh_offset + symbol->st_name;
        // The name must end inside its table.
        if (std::memchr(name, '\0', names->sh_size - symbol->st_name) == nullptr) return nullptr;
        return name;
      }
    }
    return nullptr;
  }

 private:
  SymbolTable(const char* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  const T* Read(std::size_t offset) const {
    if (offset > size_ || sizeof(T) > size_ - offset) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

  const char* data_;
  std::size_t size_;
};

}  // namespace

// Not inlined, so that its return address marks its caller's frame. A sanitizer's interceptor of
// backtrace() adds a frame of its own, so the frames to drop are found, not counted.
[[gnu::noinline]] CallStack CaptureCallStack() {
  constexpr int kSpare = 4;
  std::array<void*, kCallStackDepth + kSpare> frames{};
  const int depth = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  const void* const in_caller = __builtin_return_address(0);
  int first = 2;  // This function's frame and its caller's, when the mark is not found.
  for (int index = 0; index < depth; ++index) {
    if (frames[index] == in_caller) {
      first = index + 1;
      break;
    }
  }
  CallStack stack{};
  for (int index = first; index < depth && index - first < std::ssize(stack); ++index) {
    stack[index - first] = frames[index];
  }
  return stack;
}

std::vector<CodeAddress> ResolveCallStack(std::span<const void* const> addresses) {
  // Each object's table is mapped once for the whole stack; null when it cannot be read.
  std::map<const link_map*, std::optional<SymbolTable>> tables;
  std::vector<CodeAddress> resolved;
  resolved.reserve(addresses.size());
  for (const void* address : addresses) {
    CodeAddress& code = resolved.emplace_back();
    // A return address may lie just past the end of a call that never returns; the call itself
    // lies one byte before it.
    const auto* call = static_cast<const char*>(address) - 1;
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr ||
        ::dladdr1(call, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
      continue;
    }
    // The program itself has no name in the loader's list.
    const bool is_program = map->l_name == nullptr || map->l_name[0] == '\0';
    if (is_program) {
      code.object = ProgramPath().value_or(info.dli_fname != nullptr ? info.dli_fname : "");
    } else {
      code.object = map->l_name;
    }
    if (info.dli_sname != nullptr) {
      code.function = Demangle(info.dli_sname);
      continue;
    }
    auto table = tables.find(map);
    if (table == tables.end()) {
      // The running program's own file, even when an update has replaced it on disk.
      table =
          tables.emplace(map, SymbolTable::Open(is_program ? "/proc/self/exe" : map->l_name)).first;
    }
    if (!table->second) continue;
    const char* name = table->second->FunctionAt(reinterpret_cast<ElfW(Addr)>(call) - map->l_addr);
    if (name != nullptr) code.function = Demangle(name);
  }
  return resolved;
}

}  // namespace velmor
