// Another process that rewrites a watched settings file, for the change monitor's tests.
//
//   monitor_file_writer rename PATH TEXT         write PATH.new, then rename it over PATH
//   monitor_file_writer inplace PATH TEXT        truncate PATH and write TEXT into it
//   monitor_file_writer loop PATH COUNT TEXT     COUNT renames into place; each "#" in TEXT
//                                                becomes the number of the round
//   monitor_file_writer halves PATH COUNT TEXT   COUNT rewrites in place, each in two opens:
//                                                the first half of TEXT (the file is closed
//                                                half-written), then the rest; "#" as for loop
// Exit code 0 on success, 1 for bad arguments, 2 when a file operation failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Tries `step` a few times: where a reader's open keeps others from writing (Windows), the
// watching store may be reading the file at that moment.
template <class Step>
bool Retried(const Step& step) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (step()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Writes `text` into `path` (created, or truncated first), or appends it; true when the file
// was written and closed without an error.
bool WriteFile(const std::string& path, const std::string& text,
               std::ios::openmode mode = std::ios::trunc) {
  return Retried([&] {
    std::ofstream out(path, std::ios::binary | std::ios::out | mode);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
  });
}

// A rename over the old file, which replaces it in one step on every system.
bool RenameIntoPlace(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  return WriteFile(temp, text) && Retried([&] {
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    return !error;
  });
}

std::string Numbered(const std::string& text, long round) {
  std::string out;
  for (char c : text) {
    if (c == '#') {
      out += std::to_string(round);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const std::string mode = argv[1];
  const std::string path = argv[2];
  bool ok = false;
  if (mode == "rename" && argc == 4) {
    ok = RenameIntoPlace(path, argv[3]);
  } else if (mode == "inplace" && argc == 4) {
    ok = WriteFile(path, argv[3]);
  } else if (mode == "loop" && argc == 5) {
    long count = std::strtol(argv[3], nullptr, 10);
    ok = true;
    for (long round = 0; ok && round < count; ++round) {
      ok = RenameIntoPlace(path, Numbered(argv[4], round));
    }
  } else if (mode == "halves" && argc == 5) {
    long count = std::strtol(argv[3], nullptr, 10);
    ok = true;
    for (long round = 0; ok && round < count; ++round) {
      const std::string text = Numbered(argv[4], round);
      const std::size_t half = text.size() / 2;
      ok = WriteFile(path, text.substr(0, half)) && WriteFile(path, text.substr(half), std::ios::app);
    }
  } else {
    return 1;
  }
  if (!ok) std::perror(path.c_str());
  return ok ? 0 : 2;
}
