// krv-bench-memory: the resident memory that the loaded tables take, against
// the plain-text size of the six files, and the time of the first CS_Prepare.
// Run it as a fresh process: the figure is the growth of the resident set
// from just before CS_Prepare to just after it (with the allocator's free
// memory returned to the system first, so that only live tables count).
//
//   krv-bench-memory TABLE_DIR
//
// Prints one JSON object. Exit status 1 when the tables do not prepare.

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "processor_krv.h"
#include "tables/reference_data.h"
#include "tables/table_file_writer.h"
#include "tables/table_key.h"

namespace {

// Bytes handed out by malloc, including the large blocks it maps on its own.
size_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

long ResidentBytes() {
  long size = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident < 0 ? -1 : resident * ::sysconf(_SC_PAGESIZE);
}

// The decrypted text of a table file without the writer's zero padding.
size_t PlainBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string encrypted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return krv::DecryptTableText(encrypted, krv::kTableKey).size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: krv-bench-memory TABLE_DIR\n", stderr);
    return 2;
  }
  std::string directory = argv[1];
  if (directory.back() != '/') directory.push_back('/');

  malloc_trim(0);
  const long before = ResidentBytes();
  const size_t heapBefore = HeapBytes();
  const auto start = std::chrono::steady_clock::now();
  const bool prepared = CS_Prepare(directory.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  malloc_trim(0);
  const long after = ResidentBytes();
  const size_t heapAfter = HeapBytes();
  if (!prepared) {
    std::fprintf(stderr, "krv-bench-memory: cannot prepare \"%s\":\n%s", directory.c_str(), CS_LastPrepareMessage());
    return 1;
  }

  size_t plain = 0;
  for (std::string_view file : krv::ReferenceData::kTableFiles) {
    plain += PlainBytes(directory + std::string(file));
  }
  std::printf(
      "{\"resident_bytes\":%ld,\"heap_bytes\":%zu,\"plain_bytes\":%zu,\"resident_ratio\":%.3f,"
      "\"heap_ratio\":%.3f,\"first_prepare_seconds\":%.4f}\n",
      after - before, heapAfter - heapBefore, plain, static_cast<double>(after - before) / static_cast<double>(plain),
      static_cast<double>(heapAfter - heapBefore) / static_cast<double>(plain), seconds);
  return 0;
}
