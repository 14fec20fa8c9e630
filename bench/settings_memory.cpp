// Heap memory per value of a loaded settings tree and the peak while loading it, against
// libxml2's DOM and pugixml parsing the same bytes (for information). Goals: at most the file's
// own size in heap per loaded value, and a peak while loading at most 1.5 times the finished
// tree. The
// counts do not depend on the machine's load, so one run gives them; exit code 1 when a goal
// is missed.
//
// The program replaces malloc and its relatives with counting wrappers around the C library's
// own allocator, so every allocation is seen: operator new's, libxml2's and pugixml's alike.
// For each corpus size it prints the peak bytes above the starting point while loading, and
// what stays allocated afterwards (the loaded tree), divided by the number of values.
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "platform/files.h"
#include "settings/xml_settings.h"
#include "settings_corpus.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_blocks{0};

void Count(void* pointer) {
  if (pointer == nullptr) return;
  g_blocks.fetch_add(1);
  long long live = g_live.fetch_add(static_cast<long long>(malloc_usable_size(pointer))) +
                   static_cast<long long>(malloc_usable_size(pointer));
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

void Uncount(void* pointer) {
  if (pointer != nullptr) g_blocks.fetch_sub(1);
  if (pointer != nullptr) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  void* pointer = __libc_malloc(size);
  Count(pointer);
  return pointer;
}

void* calloc(size_t count, size_t size) {
  void* pointer = __libc_calloc(count, size);
  Count(pointer);
  return pointer;
}

void* realloc(void* pointer, size_t size) {
  Uncount(pointer);
  void* result = __libc_realloc(pointer, size);
  // On failure the old block stays allocated.
  Count(result != nullptr || size == 0 ? result : pointer);
  return result;
}

void free(void* pointer) {
  Uncount(pointer);
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  Count(pointer);
  return pointer;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

namespace {

struct Usage {
  long long peak = 0;      // highest live bytes above the start while running
  long long retained = 0;  // live bytes above the start when it returned
  long long blocks = 0;    // live heap blocks above the start when it returned
};

// Runs `work` and measures its heap use; `work` may keep what it built alive in its capture.
Usage Measure(const std::function<void()>& work) {
  long long start = g_live.load();
  long long start_blocks = g_blocks.load();
  g_peak.store(start);
  work();
  return {g_peak.load() - start, g_live.load() - start, g_blocks.load() - start_blocks};
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kv-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path folder = pattern;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", folder.c_str(), 1);
  fs::create_directories(folder / "Nortwick");
  xmlInitParser();
  { xmlsettings::TXMLSettings warm_up(false); }  // process-wide folders and attributes

  constexpr double kPeakGoal = 1.5;  // peak / finished tree
  bool met = true;
  std::printf("| values | file bytes/value | tree bytes/value (goal <= file) | Load peak bytes/value |"
              " peak / tree (goal <= %.1fx) | | heap blocks/value | libxml2 DOM peak bytes/value | pugixml peak bytes/value |\n"
              "|---:|---:|---:|---:|---:|---|---:|---:|---:|\n",
              kPeakGoal);
  for (int size : bench::kCorpusSizes) {
    const std::string bytes = bench::CorpusFile(size);
    const std::string name = "memory-" + std::to_string(size);
    if (platform::WriteFileAtomically((folder / "Nortwick" / (name + ".xml")).string(), bytes)) {
      return 2;
    }

    // The store is made first, so that what stays is the loaded tree alone.
    auto store = std::make_unique<xmlsettings::TXMLSettings>(false);
    Usage load = Measure([&] {
      if (!store->Load(false, name)) std::fprintf(stderr, "Load failed for %d values\n", size);
    });
    store.reset();

    Usage libxml2 = Measure([&] {
      xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml",
                                    nullptr, XML_PARSE_NONET);
      xmlFreeDoc(doc);
    });
    Usage pugixml = Measure([&] {
      pugi::xml_document doc;
      doc.load_buffer(bytes.data(), bytes.size());
    });

    const double n = size;
    const double file = static_cast<double>(bytes.size()) / n;
    const double tree = static_cast<double>(load.retained) / n;
    const double peak = static_cast<double>(load.peak) / n;
    const bool row_met = tree <= file && peak <= kPeakGoal * tree;
    met = met && row_met;
    std::printf("| %d | %.0f | %.0f | %.0f | %.2fx | %s | %.1f | %.0f | %.0f |\n", size, file, tree, peak, peak / tree, row_met ? "met" : "MISSED",
                static_cast<double>(load.blocks) / n,
                static_cast<double>(libxml2.peak) / n, static_cast<double>(pugixml.peak) / n);
  }

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return met ? 0 : 1;
}
