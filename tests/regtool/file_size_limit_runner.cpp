// file_size_limit_runner BYTES PROGRAM [ARGS...]: runs PROGRAM with RLIMIT_FSIZE set to BYTES
// and SIGXFSZ ignored, so that writing past BYTES fails with EFBIG. Root ignores permission
// bits, so this is how the tests make a save fail while the folder stays writable.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_size_limit_runner BYTES PROGRAM [ARGS...]\n");
    return 125;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
  limit.rlim_cur = std::strtoull(argv[1], nullptr, 10);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 125;
  std::signal(SIGXFSZ, SIG_IGN);
  execv(argv[2], argv + 2);
  return 127;
}
