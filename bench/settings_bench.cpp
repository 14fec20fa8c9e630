// Speed of the settings store's file operations against floors timed in the same loop (paired:
// each iteration runs the operation and its floors one after the other, rotating the order):
//   Load     against libxml2's SAX parser with handlers that do nothing, reading the same file
//            and fed the bytes exactly as the store feeds them, streamed as they are read
//            (goal: at most 1.5 times), and
//            against pugixml parsing the same file into its DOM (for information);
//   SaveAll  against writing the same bytes the same way, an atomic replacement of the file
//            (goal: at most 1.25 times); the writer alone, into memory, for information.
// After the benchmarks a table gives per row the goal, the median and range of the ratios over
// the repetitions, and met/missed; the exit code is 1 when a goal is missed.
// Any Google Benchmark flag works (--benchmark_repetitions=7 gives seven ratios per row).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "platform/files.h"
#include "ratio_table.h"
#include "settings/xml_feed.h"
#include "settings/xml_settings.h"
#include "settings/xml_writer.h"
#include "settings_corpus.h"

namespace {

namespace fs = std::filesystem;
using xmlsettings::TXMLSettings;

// A scratch folder that the settings folders point into, removed at the end.
fs::path g_folder;

std::u16string ApplicationName(const char* purpose, int64_t size) {
  std::string name = std::string(purpose) + "-" + std::to_string(size);
  return std::u16string(name.begin(), name.end());
}

const std::string& Corpus(int64_t size) {
  static std::map<int64_t, std::string> files;
  auto& file = files[size];
  if (file.empty()) file = bench::CorpusFile(static_cast<int>(size));
  return file;
}

std::string UserFile(const std::u16string& application) {
  return (g_folder / "Nortwick" / (std::string(application.begin(), application.end()) + ".xml"))
      .string();
}

std::string ReadOrFail(benchmark::State& state, const std::string& path) {
  auto read = platform::ReadWholeFile(path);
  if (!read) {
    state.SkipWithError("cannot read the corpus file");
    return {};
  }
  return std::move(read).value();
}

// ---- Load ----

void NoStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {}
void NoEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void NoCharacters(void*, const xmlChar*, int) {}
void NoError(void*, xmlErrorPtr) {}

// The store's handler slots, each doing nothing: the parser does the same work for them.
xmlSAXHandler NoOpHandler() {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = NoStart;
  handler.endElementNs = NoEnd;
  handler.characters = NoCharacters;
  handler.ignorableWhitespace = NoCharacters;
  handler.cdataBlock = NoCharacters;
  handler.serror = NoError;
  return handler;
}

void Load(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::u16string application = ApplicationName("load", size);
  const std::string path = UserFile(application);
  const xmlSAXHandler handler = NoOpHandler();
  bench::RunPaired(
      state,
      {{"TXMLSettings",
        [&] {
          TXMLSettings store(false);
          if (!store.Load(false, application)) state.SkipWithError("Load failed");
          benchmark::DoNotOptimize(store.GetRoot());
        }},
       {"libxml2-sax",
        [&] {
          // Read as the store reads, streamed into the parser as the store feeds it.
          xmlsettings::SettingsParserFeed feed(handler, nullptr, nullptr);
          if (platform::ReadRegularFilePieces(path, platform::kMaxReadBytes,
                                              [&feed](std::string_view part) { return feed.Feed(part); }) ||
              !feed.Finish()) {
            state.SkipWithError("libxml2 rejected the corpus");
          }
        }},
       {"pugixml", [&] {
          const std::string bytes = ReadOrFail(state, path);
          pugi::xml_document doc;
          if (!doc.load_buffer(bytes.data(), bytes.size())) state.SkipWithError("pugixml rejected the corpus");
          benchmark::DoNotOptimize(doc.first_child());
        }}});
  state.counters["file_KiB"] = static_cast<double>(Corpus(size).size()) / 1024;
}

// ---- SaveAll ----

// The stores the save benchmarks write: each loaded from its corpus file at the start, as a
// program loads its settings before it saves them (the tree then lies in the heap as a load
// leaves it, which decides how fast it can be walked).
std::map<int64_t, std::unique_ptr<TXMLSettings>> g_loaded;

bool LoadEveryCorpus() {
  for (int size : bench::kCorpusSizes) {
    const std::u16string application = ApplicationName("load", size);
    if (platform::WriteFileAtomically(UserFile(application), Corpus(size))) return false;
    auto store = std::make_unique<TXMLSettings>(false);
    if (!store->Load(false, application)) return false;
    g_loaded[size] = std::move(store);
  }
  return true;
}

void Save(benchmark::State& state) {
  const int64_t size = state.range(0);
  TXMLSettings& store = *g_loaded.at(size);
  const std::u16string application = ApplicationName("save", size);
  const std::string& bytes = Corpus(size);
  const std::string raw_path = UserFile(ApplicationName("raw", size));
  std::string out;
  const xmlsettings::SettingsXmlSink sink = [&out](std::string_view piece) { out.append(piece); };
  bench::RunPaired(
      state, {{"SaveAll", [&] { store.SaveAll(application); }},
              {"raw-write",
               [&] {
                 if (platform::WriteFileAtomically(raw_path, bytes, platform::FileAccess::kOwnerOnly)) {
                   state.SkipWithError("cannot write");
                 }
               }},
              {"writer-only", [&] {
                 out.clear();  // keeps the capacity: what is measured is the writer, not the allocator
                 xmlsettings::StreamSettingsXml(*store.GetRoot(), u"", u"", sink);
                 benchmark::DoNotOptimize(out.data());
               }}});
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024;
}

void Register(const char* name, void (*function)(benchmark::State&)) {
  auto* benchmark = benchmark::RegisterBenchmark(name, function);
  for (int size : bench::kCorpusSizes) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMillisecond)->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "kv-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot create a scratch folder\n";
    return 2;
  }
  g_folder = pattern;
  fs::create_directories(g_folder / "Nortwick");
  setenv("XDG_CONFIG_HOME", g_folder.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", g_folder.c_str(), 1);
  xmlInitParser();
  if (!LoadEveryCorpus()) {
    std::cerr << "cannot write or load the corpus files\n";
    return 2;
  }

  Register("Load", Load);
  Register("Save", Save);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<bench::RatioRow> rows;
  for (int size : bench::kCorpusSizes) {
    const std::string n = std::to_string(size);
    rows.push_back({"Load " + n + " values", "Load/" + n, "libxml2-sax", 1.5});
    rows.push_back({"Load " + n + " values", "Load/" + n, "pugixml", 0});
  }
  for (int size : bench::kCorpusSizes) {
    const std::string n = std::to_string(size);
    rows.push_back({"SaveAll " + n + " values", "Save/" + n, "raw-write", 1.25});
    rows.push_back({"SaveAll " + n + " values", "Save/" + n, "writer-only", 0});
  }
  const bool met = bench::PrintRatioTable(std::cout, reporter, rows);

  g_loaded.clear();
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);
  xmlCleanupParser();
  return met ? 0 : 1;
}
