// The threads of a hung Windows test, each with its stack: stopped one at a time, walked with
// dbghelp, and named by function: the system's from dbghelp, the test program's own from the
// COFF symbol table that mingw-w64 leaves in it (dbghelp under wine reads no such table; the
// build has no other debug information).
#include <cxxabi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/win32.hpp"
#include "support/watchdog.hpp"
// win32.hpp first: these expect its types.
#include <dbghelp.h>
#include <tlhelp32.h>

namespace qx::test {
namespace {

// Bounds the walk in WalkStack, so deep recursion prints only its 48 innermost frames.
constexpr int kMaxFrames = 48;

// The functions of the program's own image, by their offsets in it, read from its file.
class OwnSymbols {
 public:
  // Any failure here leaves functions_ short or empty; Find then returns false for what it lacks
  // and PrintFrame falls back to dbghelp.
  OwnSymbols() {
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    Read(file);
    // Find's binary search needs this order: by offset, then by name.
    std::sort(functions_.begin(), functions_.end());
  }

  // The function that holds `offset` (from the image's start) and how far into it; false when
  // the table has none before it.
  bool Find(uint64_t offset, std::string& name, uint64_t& displacement) const {
    // Pairs compare by offset first, and "\xff" sorts after ordinary names, so a function starting
    // exactly at `offset` still counts as before it. With functions at 0x1000 and 0x1400, offset
    // 0x1400 gives the second +0x0 and 0x13F0 gives the first +0x3F0.
    auto it = std::upper_bound(functions_.begin(), functions_.end(),
                               std::make_pair(offset, std::string("\xff")));
    if (it == functions_.begin()) return false;
    --it;
    name = it->second;
    displacement = offset - it->first;
    return true;
  }

 private:
  // Copies instead of casting, because 18-byte records leave their fields unaligned. On false,
  // `value` keeps what it had.
  template <typename T>
  static bool At(const std::vector<char>& file, size_t offset, T& value) {
    if (offset + sizeof(T) > file.size()) return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
  }

  void Read(const std::vector<char>& file) {
    IMAGE_DOS_HEADER dos{};
    IMAGE_FILE_HEADER header{};
    // The 4 skips the PE signature that stands before the file header.
    if (!At(file, 0, dos) || !At(file, static_cast<size_t>(dos.e_lfanew) + 4, header)) return;
    const size_t sections = static_cast<size_t>(dos.e_lfanew) + 4 + sizeof(IMAGE_FILE_HEADER) +
                            header.SizeOfOptionalHeader;
    std::vector<uint32_t> sectionStart;
    for (size_t i = 0; i < header.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!At(file, sections + i * sizeof(section), section)) return;
      sectionStart.push_back(section.VirtualAddress);
    }
    // 18-byte records, then the string table with the longer names.
    constexpr size_t kRecord = 18;
    const size_t table = header.PointerToSymbolTable;
    // String offsets count from here, the table's own length field included.
    const size_t strings = table + static_cast<size_t>(header.NumberOfSymbols) * kRecord;
    for (size_t i = 0; i < header.NumberOfSymbols; ++i) {
      const size_t at = table + i * kRecord;
      uint32_t value = 0;
      int16_t section = 0;
      uint16_t type = 0;
      uint8_t auxiliary = 0;
      // A record cut off by the file's end stops the reading; the functions found so far stay
      // usable.
      if (!At(file, at + 8, value) || !At(file, at + 12, section) || !At(file, at + 14, type) ||
          !At(file, at + 17, auxiliary)) {
        return;
      }
      // Auxiliary records fill whole slots after their symbol and must not be read as symbols.
      // This comes before the filter so that skipped symbols pass over theirs too: record 5 with
      // one auxiliary makes i 6, and the loop goes on at 7.
      i += auxiliary;
      // Functions only (the derived type "function" in the type's high nibble).
      if ((type & 0xF0) != 0x20 || section <= 0 ||
          static_cast<size_t>(section) > sectionStart.size()) {
        // Section numbers count from 1; zero and negative ones mark symbols without a section,
        // which have no offset in the image.
        continue;
      }
      std::string name;
      uint32_t zeros = 0, offset = 0;
      At(file, at, zeros);
      // Four zero bytes mean that the name is in the string table; otherwise the name itself fills
      // the record's first eight bytes.
      if (zeros == 0 && At(file, at + 4, offset) && strings + offset < file.size()) {
        name = file.data() + strings + offset;
      } else {
        // A name of exactly eight characters has no terminator, hence the bound.
        name.assign(file.data() + at, strnlen(file.data() + at, 8));
      }
      int status = 0;
      // Null for a name that is not mangled, such as a C function's, which then stays as it is.
      // The result is malloc'd, so it is freed here.
      if (char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
        name = plain;
        std::free(plain);
      }
      // A symbol's value counts from its section: a section at 0x1000 and value 0x450 give 0x1450,
      // comparable with PrintFrame's `address - base`.
      functions_.emplace_back(sectionStart[static_cast<size_t>(section) - 1] + value, name);
    }
  }

  std::vector<std::pair<uint64_t, std::string>> functions_;
};

// The return addresses of `thread`'s stack, innermost first. The thread is stopped meanwhile.
std::vector<DWORD64> WalkStack(HANDLE process, HANDLE thread) {
  std::vector<DWORD64> frames;
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return frames;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (GetThreadContext(thread, &context)) {
    STACKFRAME64 frame{};
#if defined(_M_X64) || defined(__x86_64__)
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context.Rip;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrStack.Offset = context.Rsp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context.Eip;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrStack.Offset = context.Esp;
#endif
    frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;
    // Each call moves `frame` and `context` one caller outwards; the first yields the current
    // instruction itself. A zero address marks the stack's end.
    while (frames.size() < kMaxFrames &&
           StackWalk64(machine, process, thread, &frame, &context, nullptr,
                       SymFunctionTableAccess64, SymGetModuleBase64, nullptr) &&
           frame.AddrPC.Offset != 0) {
      frames.push_back(frame.AddrPC.Offset);
    }
  }
  // Reached also when the context could not be read, or the thread would stay stopped. Names are
  // looked up and printed only after this, since that may need locks the thread holds.
  ResumeThread(thread);
  return frames;
}

void PrintFrame(std::FILE* out, HANDLE process, const OwnSymbols& own, DWORD64 address) {
  std::string module = "?";
  DWORD64 base = SymGetModuleBase64(process, address);
  if (base != 0) {
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(reinterpret_cast<HMODULE>(base), path, MAX_PATH) != 0) {
      module = path;
      const size_t slash = module.find_last_of("\\/");
      if (slash != std::string::npos) module.erase(0, slash + 1);
    }
  }
  std::string name;
  uint64_t into = 0;
  // OwnSymbols knows the main executable only; an offset into a DLL would match an unrelated
  // function.
  if (base != 0 && reinterpret_cast<HMODULE>(base) == GetModuleHandleW(nullptr) &&
      own.Find(address - base, name, into)) {
    std::fprintf(out, "    %s!%s+0x%" PRIx64 "\n", module.c_str(), name.c_str(), into);
    return;
  }
  // SYMBOL_INFO ends in the name's first character; the extra bytes hold the rest.
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 256] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (SymFromAddr(process, address, &displacement, symbol)) {
    std::fprintf(out, "    %s!%s+0x%" PRIx64 "\n", module.c_str(), symbol->Name,
                 static_cast<uint64_t>(displacement));
  } else {
    // With no module found, base is 0 and this prints "?" with the full address.
    std::fprintf(out, "    %s+0x%" PRIx64 "\n", module.c_str(),
                 static_cast<uint64_t>(address - base));
  }
}

}  // namespace

void PrintThreadStacks(std::FILE* out) {
  const HANDLE process = GetCurrentProcess();
  // Read before any thread is stopped, since it allocates and reads a file.
  const OwnSymbols own;
  SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
  SymInitialize(process, nullptr, TRUE);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds the whole system's threads. The caller must be skipped: once suspended,
    // it could never resume itself.
    if (entry.th32OwnerProcessID != GetCurrentProcessId() ||
        entry.th32ThreadID == GetCurrentThreadId()) {
      continue;
    }
    std::fprintf(out, "  thread %lu:\n", static_cast<unsigned long>(entry.th32ThreadID));
    const HANDLE thread =
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                   entry.th32ThreadID);
    // The thread may have ended since the snapshot; its id then stands without frames.
    if (thread == nullptr) continue;
    for (const DWORD64 address : WalkStack(process, thread)) PrintFrame(out, process, own, address);
    CloseHandle(thread);
    // Hands on each finished thread, in case a later walk never returns.
    std::fflush(out);
  }
  CloseHandle(snapshot);
  SymCleanup(process);
}

}  // namespace qx::test
