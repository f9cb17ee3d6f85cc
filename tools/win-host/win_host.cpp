// krv-win-host: a small console host that loads the plug-in at run time and
// drives it through every export, the way a Windows host application does.
//
// The same source builds for Windows (LoadLibraryA/GetProcAddress, the DLL)
// and for Linux (dlopen/dlsym, the shared library), and both builds print
// exactly the same bytes for the same library behaviour, so that the DLL
// running under wine can be compared byte for byte with the Linux library.
//
// Usage:
//   krv-win-host [--library PATH] process TABLEDIR REQUESTS
//   krv-win-host [--library PATH] explain TABLEDIR REQUESTS
//   krv-win-host [--library PATH] compare OLDDIR NEWDIR REQUESTS
//   krv-win-host [--library PATH] schema [TABLEDIR]
//   krv-win-host [--library PATH] reload TABLEDIR OTHERDIR REQUESTS
//
// Without --library the plug-in is loaded from the directory of the program.
// TABLEDIR is passed to CS_Prepare unchanged, so it must end with the path
// separator. REQUESTS holds one request per line (a trailing CR is dropped);
// every line, an empty one included, is one request. Standard output gets the
// descriptive exports, the result of CS_Prepare with its message, then one
// response per line (process), one explain document per line (explain,
// through CS_Explain), the requests whose responses differ between two table
// sets with both responses (compare) or the schema document (schema). Only '\n' ends
// lines, on Windows too.
//
// reload prepares each directory alone and keeps its answers to REQUESTS, then
// answers REQUESTS on four threads while the main thread prepares the two
// directories by turns: every answer must be that of one whole set, every
// CS_Prepare must return what it returned alone, and right after each one the
// main thread must get that set's answers. It prints what CS_Prepare returned
// for each directory and one line saying whether every answer was whole.
//
// Exit status: 0 on success, 1 when a request or the schema could not be
// answered or the class interface disagreed with the C exports, 2 on a usage
// error, a library that does not load or an export that is missing.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#define KRV_NO_PROTOTYPES
#include "processor_krv.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
constexpr const char kLibraryName[] = "ProcessorKRV_2021.dll";
constexpr char kPathSeparator = '\\';
#else
constexpr const char kLibraryName[] = "libProcessorKRV_2021.so";
constexpr char kPathSeparator = '/';
#endif

// Every export of the plug-in. A host that cannot resolve one of them is
// looking at a library built wrongly, so all are required.
enum Export {
  kGetVersion,
  kGetPlugin,
  kInfo,
  kPluginName,
  kVersionMjr,
  kVersionMnr,
  kProtocolFormat,
  kDescription,
  kGetSchema,
  kPrepare,
  kLastPrepareMessage,
  kProcess,
  kExplain,
  kExportCount
};

constexpr const char* kExportNames[kExportCount] = {
    "GetVersion",        "GetPlugin",     "Info",          "CS_PluginName",
    "CS_VersionMjr",     "CS_VersionMnr", "CS_ProtocolFormat", "CS_Description",
    "CS_GetSchema",      "CS_Prepare",    "CS_LastPrepareMessage", "CS_Process",
    "CS_Explain"};

// A resolved symbol before it is given its real type. void(*)(void) converts
// to any other function pointer type without a cast-function-type warning.
using Symbol = void (*)(void);

// The loaded plug-in: loads the library, resolves every export, and keeps the
// library loaded for the object's lifetime.
class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin() {
#if defined(_WIN32)
    if (module_ != nullptr) FreeLibrary(module_);
#else
    if (module_ != nullptr) dlclose(module_);
#endif
  }

  // False, after a message on stderr naming the library or every missing
  // export, when the library does not load or lacks an export.
  bool Load(const std::string& path) {
#if defined(_WIN32)
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
      std::fprintf(stderr, "krv-win-host: cannot load %s (error %lu)\n", path.c_str(),
                   static_cast<unsigned long>(GetLastError()));
      return false;
    }
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
      std::fprintf(stderr, "krv-win-host: cannot load %s (%s)\n", path.c_str(), dlerror());
      return false;
    }
#endif
    bool complete = true;
    for (int i = 0; i < kExportCount; ++i) {
      symbols_[i] = Resolve(kExportNames[i]);
      if (symbols_[i] == nullptr) {
        std::fprintf(stderr, "krv-win-host: %s does not export %s\n", path.c_str(),
                     kExportNames[i]);
        complete = false;
      }
    }
    return complete;
  }

  template <typename Function>
  Function Get(Export which) const {
    return reinterpret_cast<Function>(symbols_[which]);
  }

 private:
  Symbol Resolve(const char* name) const {
    Symbol symbol = nullptr;
#if defined(_WIN32)
    FARPROC address = GetProcAddress(module_, name);
#else
    void* address = dlsym(module_, name);
#endif
    static_assert(sizeof address == sizeof symbol, "a symbol must fit a function pointer");
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
  }

#if defined(_WIN32)
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
  Symbol symbols_[kExportCount] = {};
};

// The directory of this program, with its trailing separator, or "" when it
// cannot be found.
std::string ProgramDirectory() {
  std::string path;
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return "";
  path.assign(buffer, length);
#else
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
  path.assign(buffer, static_cast<size_t>(length));
#endif
  size_t end = path.find_last_of(kPathSeparator);
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

void PrintText(const char* label, const char* text) {
  std::printf("%s: %s\n", label, text == nullptr ? "(null)" : text);
}

void PrintDescriptions(const Plugin& plugin) {
  std::printf("GetVersion: %d\n", static_cast<int>(plugin.Get<KrvGetVersionFn>(kGetVersion)()));
  PluginInfo info;
  std::memset(&info, 0, sizeof info);
  if (plugin.Get<KrvInfoFn>(kInfo)(&info) != &info) {
    std::printf("Info: did not return its argument\n");
  } else {
    std::printf("Info: %d %d %s %s %s %s\n", static_cast<int>(info.versionMajor),
                static_cast<int>(info.versionMinor), info.pluginName, info.pluginKind,
                info.protocolFormat, info.description);
  }
  PrintText("CS_PluginName", plugin.Get<KrvTextFn>(kPluginName)());
  std::printf("CS_VersionMjr: %d\n", static_cast<int>(plugin.Get<KrvIntFn>(kVersionMjr)()));
  std::printf("CS_VersionMnr: %d\n", static_cast<int>(plugin.Get<KrvIntFn>(kVersionMnr)()));
  PrintText("CS_ProtocolFormat", plugin.Get<KrvTextFn>(kProtocolFormat)());
  PrintText("CS_Description", plugin.Get<KrvTextFn>(kDescription)());
  std::printf("GetPlugin: %s\n",
              plugin.Get<KrvGetPluginFn>(kGetPlugin)() == nullptr ? "null" : "an instance");
}

// Prints the result of CS_Prepare and its message, one line of the message
// per output line, each indented by two spaces.
void PrintPrepare(const Plugin& plugin, const char* directory) {
  bool prepared = plugin.Get<KrvPrepareFn>(kPrepare)(directory);
  std::printf("CS_Prepare: %s\n", prepared ? "true" : "false");
  std::printf("CS_LastPrepareMessage:\n");
  const char* message = plugin.Get<KrvTextFn>(kLastPrepareMessage)();
  if (message == nullptr) return;
  while (*message != '\0') {
    const char* end = std::strchr(message, '\n');
    size_t length = end == nullptr ? std::strlen(message) : static_cast<size_t>(end - message);
    std::printf("  %.*s\n", static_cast<int>(length), message);
    message += length;
    if (*message == '\n') ++message;
  }
}

// Calls a buffer-filling export with a buffer that grows until the whole
// document and its terminator fit. `fill` returns the export's count: the
// length + 1 when it fit, else the length, with the first capacity - 1 bytes
// and a NUL in the buffer. Returns a message saying what went wrong, or
// nullptr when the document was filled and every truncated attempt held
// exactly the beginning of it.
template <typename Fill>
const char* FillGrowing(Fill fill, std::vector<char>* buffer, size_t* length) {
  // A correct export settles by the second call; the limit only keeps a
  // broken one from growing the buffer forever.
  constexpr int kMaxAttempts = 4;
  std::vector<char> truncated;
  uint32_t truncatedCount = 0;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t count = fill(buffer->data(), static_cast<int32_t>(buffer->size()));
    if (count == 0) return "the export answered 0";
    // A count equal to the capacity is ambiguous (a document that just fitted,
    // or one that lost its last byte): ask again with room to spare.
    if (count >= buffer->size()) {
      if (count > buffer->size()) {
        truncated = *buffer;
        truncatedCount = count;
      }
      buffer->assign(static_cast<size_t>(count) + 2, '\0');
      continue;
    }
    *length = count - 1;
    if ((*buffer)[*length] != '\0') return "the document is not NUL-terminated";
    if (!truncated.empty()) {
      size_t kept = truncated.size() - 1;
      if (truncatedCount != *length || truncated[kept] != '\0' ||
          std::memcmp(truncated.data(), buffer->data(), kept) != 0) {
        return "a truncated answer is not the beginning of the whole document";
      }
    }
    return nullptr;
  }
  return "the export never settled on a length";
}

// The smallest capacity CS_Process accepts; starting there exercises the
// truncated answer and the retry on every response longer than it.
constexpr size_t kInitialCapacity = 256;

// Answers each request with CS_Process, or with CS_Explain when `explain`.
int ProcessRequests(const Plugin& plugin, const char* requestsPath, bool explain) {
  std::ifstream requests(requestsPath, std::ios::binary);
  if (!requests) {
    std::fprintf(stderr, "krv-win-host: cannot open %s\n", requestsPath);
    return 2;
  }
  KrvProcessFn process = explain ? plugin.Get<KrvExplainFn>(kExplain) : plugin.Get<KrvProcessFn>(kProcess);
  const char* exportName = explain ? "CS_Explain" : "CS_Process";
  // The class interface has no explain operation.
  IProcessor* instance = explain ? nullptr : plugin.Get<KrvGetPluginFn>(kGetPlugin)();
  int status = 0;
  std::string line;
  std::vector<char> buffer;
  std::vector<char> viaClass;
  for (int number = 1; std::getline(requests, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buffer.assign(kInitialCapacity, '\0');
    size_t length = 0;
    const char* failure = FillGrowing(
        [&](char* out, int32_t capacity) { return process(0, line.c_str(), out, capacity); },
        &buffer, &length);
    if (failure != nullptr) {
      std::fprintf(stderr, "krv-win-host: request %d: %s: %s\n", number, exportName, failure);
      std::printf("\n");
      status = 1;
      continue;
    }
    std::fwrite(buffer.data(), 1, length, stdout);
    std::fputc('\n', stdout);

    // The class interface must answer exactly as the C export does.
    if (instance != nullptr) {
      viaClass.assign(kInitialCapacity, '\0');
      size_t classLength = 0;
      const char* classFailure = FillGrowing(
          [&](char* out, int32_t capacity) {
            return instance->Process(0, line.c_str(), out, capacity);
          },
          &viaClass, &classLength);
      if (classFailure != nullptr || classLength != length ||
          std::memcmp(viaClass.data(), buffer.data(), length) != 0) {
        std::fprintf(stderr, "krv-win-host: request %d: IProcessor::Process differs from CS_Process\n",
                     number);
        status = 1;
      }
    }
  }
  return status;
}

// Every request answered under OLDDIR, then under NEWDIR; prints each request
// whose responses differ (its line number and both responses), then a count.
int CompareRequests(const Plugin& plugin, const char* before, const char* after, const char* requestsPath) {
  std::ifstream requests(requestsPath, std::ios::binary);
  if (!requests) {
    std::fprintf(stderr, "krv-win-host: cannot open %s\n", requestsPath);
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(requests, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  KrvProcessFn process = plugin.Get<KrvProcessFn>(kProcess);
  std::vector<std::string> answers[2];
  const char* directories[2] = {before, after};
  for (int set = 0; set < 2; ++set) {
    PrintPrepare(plugin, directories[set]);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<char> buffer(kInitialCapacity, '\0');
      size_t length = 0;
      const char* failure = FillGrowing(
          [&](char* out, int32_t capacity) { return process(0, lines[i].c_str(), out, capacity); }, &buffer,
          &length);
      if (failure != nullptr) {
        std::fprintf(stderr, "krv-win-host: request %zu: CS_Process: %s\n", i + 1, failure);
        return 1;
      }
      answers[set].emplace_back(buffer.data(), length);
    }
  }
  size_t differing = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (answers[0][i] == answers[1][i]) continue;
    ++differing;
    std::printf("request %zu differs\n  old: %s\n  new: %s\n", i + 1, answers[0][i].c_str(), answers[1][i].c_str());
  }
  std::printf("%zu of %zu requests differ\n", differing, lines.size());
  return 0;
}

int PrintSchema(const Plugin& plugin) {
  KrvGetSchemaFn getSchema = plugin.Get<KrvGetSchemaFn>(kGetSchema);
  uint32_t size = getSchema(nullptr, 0);
  std::printf("CS_GetSchema size: %u\n", static_cast<unsigned>(size));
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  size_t length = 0;
  const char* failure =
      FillGrowing([&](char* out, int32_t capacity) { return getSchema(out, capacity); }, &buffer,
                  &length);
  if (failure != nullptr) {
    std::fprintf(stderr, "krv-win-host: CS_GetSchema: %s\n", failure);
    return 1;
  }
  std::fwrite(buffer.data(), 1, length, stdout);
  std::fputc('\n', stdout);
  int status = length == size ? 0 : 1;
  if (status != 0) std::fprintf(stderr, "krv-win-host: the size query disagrees with the schema\n");

  IProcessor* instance = plugin.Get<KrvGetPluginFn>(kGetPlugin)();
  if (instance != nullptr) {
    std::vector<char> viaClass(buffer.size(), '\0');
    uint32_t count = instance->GetSchema(viaClass.data(), static_cast<int32_t>(viaClass.size()));
    if (count != length + 1 || std::memcmp(viaClass.data(), buffer.data(), length) != 0) {
      std::fprintf(stderr, "krv-win-host: IProcessor::GetSchema differs from CS_GetSchema\n");
      status = 1;
    }
  }
  return status;
}

// The lines of a requests file, each a request (a trailing CR dropped).
bool ReadRequests(const char* path, std::vector<std::string>* lines) {
  std::ifstream requests(path, std::ios::binary);
  if (!requests) {
    std::fprintf(stderr, "krv-win-host: cannot open %s\n", path);
    return false;
  }
  std::string line;
  while (std::getline(requests, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

// One whole answer of CS_Process, or "" when it could not be had. The buffer
// starts large enough for every answer of the test requests: a reload between
// a truncated call and its retry may rightly change the answer.
std::string Answer(KrvProcessFn process, const std::string& request) {
  std::vector<char> buffer(size_t{1} << 16, '\0');
  size_t length = 0;
  if (FillGrowing([&](char* out, int32_t capacity) { return process(0, request.c_str(), out, capacity); },
                  &buffer, &length) != nullptr) {
    return "";
  }
  return std::string(buffer.data(), length);
}

int ReloadWhileProcessing(const Plugin& plugin, const char* directories[2], const char* requestsPath) {
  std::vector<std::string> requests;
  if (!ReadRequests(requestsPath, &requests)) return 2;
  if (requests.empty()) {
    std::fprintf(stderr, "krv-win-host: %s holds no request\n", requestsPath);
    return 2;
  }
  KrvPrepareFn prepare = plugin.Get<KrvPrepareFn>(kPrepare);
  KrvProcessFn process = plugin.Get<KrvProcessFn>(kProcess);
  bool prepared[2];
  std::vector<std::string> answers[2];
  for (int set = 0; set < 2; ++set) {
    prepared[set] = prepare(directories[set]);
    for (const std::string& request : requests) answers[set].push_back(Answer(process, request));
    std::printf("reload: CS_Prepare of set %d: %s\n", set + 1, prepared[set] ? "true" : "false");
  }

  constexpr int kReaders = 4;
  constexpr int kReloads = 40;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); !done.load(); ++i) {
        const size_t r = i % requests.size();
        const std::string answer = Answer(process, requests[r]);
        if (answer != answers[0][r] && answer != answers[1][r]) ++wrong;
      }
    });
  }
  int wrongReloads = 0;
  for (int reload = 0; reload < kReloads; ++reload) {
    const int set = reload % 2;
    if (prepare(directories[set]) != prepared[set] || Answer(process, requests[0]) != answers[set][0]) {
      ++wrongReloads;
    }
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  if (wrong.load() != 0 || wrongReloads != 0) {
    std::printf("reload: %d answers beside the reloads and %d reloads were wrong\n", wrong.load(), wrongReloads);
    return 1;
  }
  std::printf("reload: %d reloads beside %d threads: every answer was that of a whole set\n", kReloads,
              kReaders);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: krv-win-host [--library PATH] process TABLEDIR REQUESTS\n"
               "       krv-win-host [--library PATH] explain TABLEDIR REQUESTS\n"
               "       krv-win-host [--library PATH] compare OLDDIR NEWDIR REQUESTS\n"
               "       krv-win-host [--library PATH] schema [TABLEDIR]\n"
               "       krv-win-host [--library PATH] reload TABLEDIR OTHERDIR REQUESTS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Text mode would write "\r\n"; the output must match the Linux twin.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  int next = 1;
  std::string library;
  if (next + 1 < argc && std::strcmp(argv[next], "--library") == 0) {
    library = argv[next + 1];
    next += 2;
  } else {
    library = ProgramDirectory() + kLibraryName;
  }
  if (next >= argc) return Usage();
  const std::string mode = argv[next++];
  const int operands = argc - next;
  const bool requests = mode == "process" || mode == "explain";
  if (!((requests && operands == 2) || (mode == "schema" && operands <= 1) ||
        ((mode == "reload" || mode == "compare") && operands == 3))) {
    return Usage();
  }

  Plugin plugin;
  if (!plugin.Load(library)) return 2;
  if (mode == "reload") {
    const char* directories[2] = {argv[next], argv[next + 1]};
    const int status = ReloadWhileProcessing(plugin, directories, argv[next + 2]);
    std::fflush(stdout);
    return status;
  }
  PrintDescriptions(plugin);
  int status = 0;
  if (mode == "compare") {
    status = CompareRequests(plugin, argv[next], argv[next + 1], argv[next + 2]);
  } else {
    if (operands >= 1) PrintPrepare(plugin, argv[next]);
    status = requests ? ProcessRequests(plugin, argv[next + 1], mode == "explain") : PrintSchema(plugin);
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "krv-win-host: cannot write the output\n");
    return 1;
  }
  return status;
}
