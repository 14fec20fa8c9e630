// kv_sync_marks: prints where kv_flash_tone's flashes and tones lie in a movie or an export, one
// line per flash: "flash <n> picture <ms> tone <ms>", milliseconds after the first picture, then
// "flashes <count> tones <count>". The screen's size defaults to 1280x720. With --frames, each
// picture's time and the square's mean gray come first: "frame <ms> <gray>".
// Usage: kv_sync_marks [--frames] <file> [<screen width> <screen height>]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync_marks.h"

int main(int argc, char** argv) {
  const bool frames = argc > 1 && std::string(argv[1]) == "--frames";
  if (frames) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: kv_sync_marks [--frames] <file> [<screen width> <screen height>]\n");
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 1280;
  const int height = argc == 4 ? std::atoi(argv[3]) : 720;
  const rectest::SyncMarks marks = rectest::ReadSyncMarks(argv[1], width, height);
  if (!marks.error.empty()) {
    std::fprintf(stderr, "kv_sync_marks: %s\n", marks.error.c_str());
    return 1;
  }
  for (size_t i = 0; frames && i < marks.frames_ms.size(); ++i) {
    std::printf("frame %.3f %d\n", marks.frames_ms[i], marks.square_gray[i]);
  }
  for (size_t i = 0; i < marks.flash_frames.size() && i < marks.tones_ms.size(); ++i) {
    std::printf("flash %zu picture %.3f tone %.3f\n", i + 1, marks.FlashMs(i), marks.tones_ms[i]);
  }
  std::printf("flashes %zu tones %zu\n", marks.flash_frames.size(), marks.tones_ms.size());
  return 0;
}
