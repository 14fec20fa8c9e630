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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  return ::close(fd) == 0 && ok;
}

bool RenameIntoPlace(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  return WriteFile(temp, text) && ::rename(temp.c_str(), path.c_str()) == 0;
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
      ok = WriteFile(path, text.substr(0, half));
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ok = ok && fd >= 0 && WriteAll(fd, text.substr(half));
      if (fd >= 0 && ::close(fd) != 0) ok = false;
    }
  } else {
    return 1;
  }
  if (!ok) std::perror(path.c_str());
  return ok ? 0 : 2;
}
