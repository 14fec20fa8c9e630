// Speed of the settings store's file operations against floors measured in the same run:
//   Load     against libxml2 parsing the same bytes into its DOM and freeing it (the conformant
//            reference; goal: at most 1.0 times) and against pugixml doing the same;
//   SaveAll  against writing the same, precomputed bytes the same way (an atomic replacement
//            of the file; goal: at most 1.5 times).
// After the benchmarks a table of the ratios is printed; the exit code is 1 when a goal is
// missed. Any Google Benchmark flag works (--benchmark_repetitions=5 gives medians).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "platform/files.h"
#include "ratio_table.h"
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

void SetBytesCounter(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["file_KiB"] = static_cast<double>(bytes) / 1024;
}

void LoadStore(benchmark::State& state) {
  const std::string& bytes = Corpus(state.range(0));
  const std::u16string application = ApplicationName("load", state.range(0));
  for (auto _ : state) {
    TXMLSettings store(false);
    if (!store.Load(false, application)) state.SkipWithError("Load failed");
    benchmark::DoNotOptimize(store.GetRoot());
  }
  SetBytesCounter(state, bytes.size());
}

void LoadLibxml2(benchmark::State& state) {
  const std::string& bytes = Corpus(state.range(0));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml",
                                  nullptr, XML_PARSE_NONET);
    if (doc == nullptr) state.SkipWithError("libxml2 rejected the corpus");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  SetBytesCounter(state, bytes.size());
}

void LoadPugixml(benchmark::State& state) {
  const std::string& bytes = Corpus(state.range(0));
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size());
    if (!result) state.SkipWithError("pugixml rejected the corpus");
    benchmark::DoNotOptimize(doc.first_child());
  }
  SetBytesCounter(state, bytes.size());
}

// The stores the save benchmarks write: each loaded from its corpus file at the start, as a
// program loads its settings before it saves them (the tree then lies in the heap as a load
// leaves it, which decides how fast it can be walked).
std::map<int64_t, std::unique_ptr<TXMLSettings>> g_loaded;

TXMLSettings& LoadedStore(int64_t size) { return *g_loaded.at(size); }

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

void SaveStore(benchmark::State& state) {
  TXMLSettings& store = LoadedStore(state.range(0));
  const std::u16string application = ApplicationName("save", state.range(0));
  for (auto _ : state) store.SaveAll(application);
  SetBytesCounter(state, Corpus(state.range(0)).size());
}

void SaveRawWrite(benchmark::State& state) {
  const std::string& bytes = Corpus(state.range(0));
  const std::string path = UserFile(ApplicationName("raw", state.range(0)));
  for (auto _ : state) {
    if (platform::WriteFileAtomically(path, bytes, platform::FileAccess::kOwnerOnly)) {
      state.SkipWithError("cannot write");
    }
  }
  SetBytesCounter(state, bytes.size());
}

// The writer alone, into memory: how much of SaveAll is turning the tree into text.
void SaveWriterOnly(benchmark::State& state) {
  const xmlsettings::TXMLKey& root = *LoadedStore(state.range(0)).GetRoot();
  std::string out;
  const xmlsettings::SettingsXmlSink sink = [&out](std::string_view bytes) { out.append(bytes); };
  for (auto _ : state) {
    out.clear();  // keeps the capacity: what is measured is the writer, not the allocator
    xmlsettings::StreamSettingsXml(root, u"", u"", sink);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytesCounter(state, out.size());
}

void Register(const char* name, void (*function)(benchmark::State&)) {
  auto* benchmark = benchmark::RegisterBenchmark(name, function);
  for (int size : bench::kCorpusSizes) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond);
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

  Register("Load/TXMLSettings", LoadStore);
  Register("Load/libxml2-dom", LoadLibxml2);
  Register("Load/pugixml", LoadPugixml);
  Register("Save/SaveAll", SaveStore);
  Register("Save/raw-write", SaveRawWrite);
  Register("Save/writer-only", SaveWriterOnly);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<int> sizes(std::begin(bench::kCorpusSizes), std::end(bench::kCorpusSizes));
  bool met = bench::PrintRatioTable(
      std::cout, reporter,
      {{"Load / libxml2 DOM", "Load/TXMLSettings", "Load/libxml2-dom", 1.0},
       {"Load / pugixml", "Load/TXMLSettings", "Load/pugixml", 0},
       {"SaveAll / raw write", "Save/SaveAll", "Save/raw-write", 1.5},
       {"writer / raw write", "Save/writer-only", "Save/raw-write", 0}},
      sizes);

  g_loaded.clear();
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);
  xmlCleanupParser();
  return met ? 0 : 1;
}
