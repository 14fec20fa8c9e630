// Each export of the real player against the ffmpeg command line doing the same conversion
// (same movie, codec, size and settings), interleaved run by run. Prints the median time and
// range of each, the ratio player / ffmpeg of each run pair (median and range; goal: at most 0.6)
// and the seconds of export per minute of movie (goal for AVI: less than 60, faster than real
// time). Exits 1 when a goal is missed.
//
// Usage: player_bench [runs] [movie seconds]   (default 5 runs of a 20 s 1280x720 movie at 10 fps)
// ffmpeg is told to write every frame (-fps_mode cfr), as the player does: left to itself it
// writes repeated frames into AVI as empty chunks. The player runs in this process, as inside KVCmd; ffmpeg as a separate process, its start-up
// included.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player_client.h"
#include "test_movie.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The wall-clock seconds of `work`; its processor seconds (of this process, or of its children
// for a program it runs) are added to `*cpu`.
double Seconds(const std::function<bool()>& work, bool* ok, int who, double* cpu) {
  const double cpu_start = CpuSeconds(who);
  auto start = Clock::now();
  *ok = work() && *ok;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  *cpu += CpuSeconds(who) - cpu_start;
  return wall;
}

bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    execv("/usr/bin/ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Case {
  const char* name;
  std::function<int32_t(playertest::PlayerClient&, const std::string& out)> player;
  std::vector<std::string> ffmpeg;  // arguments after the input
  const char* extension;
  std::vector<double> ours;
  std::vector<double> theirs;
  double our_cpu = 0;  // processor seconds over all runs
  double their_cpu = 0;
  std::uintmax_t our_bytes = 0;  // the files of the last run: like for like, the sizes are close
  std::uintmax_t their_bytes = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int movie_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  char folder_template[] = "/tmp/player-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 2;
  const std::string folder = folder_template;
  setenv("KV_PLAYER_LOG", (folder + "/player.log").c_str(), 1);

  playertest::TestMovie movie;
  movie.width = 1280;
  movie.height = 720;
  movie.frame_rate = 10;
  movie.frames = movie_seconds * 10;
  for (int i = 0; i < movie.frames; ++i) {
    if (i % 10 >= 6) movie.left_out.insert(i);  // an idle part of every second, as recorded
  }
  movie.key_interval = 50;  // the recorder's default KeyFramesFrequency
  const std::string kvr = folder + "/movie.kvr";
  std::string error;
  if (!playertest::WriteTestMovie(kvr, movie, &error)) {
    std::fprintf(stderr, "cannot write the movie: %s\n", error.c_str());
    return 2;
  }
  const std::string no_compression = folder + "/flash.xml";
  {
    FILE* f = std::fopen(no_compression.c_str(), "w");
    std::fputs("<?xml version=\"1.0\"?><Application Name=\"x\"><Program Name=\"\"><Configuration>"
               "<Value Name=\"MXCompression\" Type=\"Boolean\"><Contents>false</Contents></Value>"
               "</Configuration></Program></Application>\n", f);
    std::fclose(f);
  }

  // The templates' defaults, as ffmpeg options: AVI Microsoft Video 1 at the movie's size and
  // rate; WMV8 at constant quality 80 % (q 8: the player gives each frame that quantiser, as
  // ffmpeg does with -q:v); Flash Sorenson at 1500 kbit/s, a key frame every 30 frames, fitted
  // into 1920 x 1200 on white. The last column shows the two files' sizes: like for like, they
  // are close.
  std::vector<Case> cases = {
      {"AVI (MSVC, template)", [](auto& p, auto& out) { return p.ExportAVI(out); },
       {"-c:v", "msvideo1", "-pix_fmt", "rgb555le", "-r", "10", "-fps_mode", "cfr", "-f", "avi"}, "avi", {}, {}},
      {"WMV (wmv2, template)", [](auto& p, auto& out) { return p.ExportWMV(out); },
       {"-c:v", "wmv2", "-q:v", "8", "-r", "10", "-fps_mode", "cfr", "-f", "asf"}, "wmv", {}, {}},
      {"SWF (flv1, template, uncompressed)",
       [&](auto& p, auto& out) { return p.ExportFlash(out, no_compression); },
       {"-vf", "scale=1920:1080,pad=1920:1200:0:60:white", "-c:v", "flv", "-b:v", "1500k", "-g",
        "30", "-r", "10", "-fps_mode", "cfr", "-f", "swf"},
       "swf", {}, {}},
      {"SWF (flv1, template, CWS)", [](auto& p, auto& out) { return p.ExportFlash(out); },
       {"-vf", "scale=1920:1080,pad=1920:1200:0:60:white", "-c:v", "flv", "-b:v", "1500k", "-g",
        "30", "-r", "10", "-fps_mode", "cfr", "-f", "swf"},
       "swf", {}, {}},
  };

  double load_start[1] = {0};
  getloadavg(load_start, 1);
  bool ok = true;
  playertest::PlayerClient player;
  if (!player.ok() || player.Start() != 0 || player.Open(kvr) != 0) {
    std::fprintf(stderr, "the player cannot open the movie\n");
    return 2;
  }
  for (int run = 0; run < runs; ++run) {
    for (Case& c : cases) {
      const std::string ours = folder + "/ours." + c.extension;
      const std::string theirs = folder + "/theirs." + c.extension;
      std::vector<std::string> args = {"ffmpeg", "-y", "-v", "error", "-i", kvr};
      args.insert(args.end(), c.ffmpeg.begin(), c.ffmpeg.end());
      args.push_back(theirs);
      auto player_run = [&] { return c.player(player, ours) == 0; };
      auto ffmpeg_run = [&] { return RunFfmpeg(args); };
      // Alternate which goes first, so neither always meets a warm or a cold cache.
      auto time_ours = [&] { c.ours.push_back(Seconds(player_run, &ok, RUSAGE_SELF, &c.our_cpu)); };
      auto time_theirs = [&] {
        c.theirs.push_back(Seconds(ffmpeg_run, &ok, RUSAGE_CHILDREN, &c.their_cpu));
      };
      if (run % 2 == 0) {
        time_ours();
        time_theirs();
      } else {
        time_theirs();
        time_ours();
      }
      std::error_code ec;
      c.our_bytes = fs::file_size(ours, ec);
      c.their_bytes = fs::file_size(theirs, ec);
    }
  }
  player.CloseMovie();
  player.Close();
  if (!ok) {
    std::fprintf(stderr, "an export failed; see %s/player.log\n", folder.c_str());
    return 2;
  }

  double load_end[1] = {0};
  getloadavg(load_end, 1);
  std::printf("Movie: %d s, 1280x720, 10 fps (4 of 10 frames left out), %d interleaved runs; "
              "load average %.1f at the start, %.1f at the end\n\n",
              movie_seconds, runs, load_start[0], load_end[0]);
  std::printf("%-36s %20s %20s %22s %16s %16s %18s\n", "export", "player s (range)", "ffmpeg s (range)",
              "ratio (range) (goal)", "s per movie min", "KB player/ffmpeg", "cpu/wall pl/ff");
  constexpr double kGoal = 0.6;
  bool met = true;
  for (const Case& c : cases) {
    const double ours = Median(c.ours);
    const double theirs = Median(c.theirs);
    // Each run pairs the two conversions made one after the other: their ratio is the figure.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < c.ours.size(); ++i) ratios.push_back(c.ours[i] / c.theirs[i]);
    const double ratio = Median(ratios);
    const double per_minute = ours * 60 / movie_seconds;
    const bool real_time = c.extension != std::string("avi") || per_minute < 60;
    const bool missed = ratio > kGoal || !real_time;
    met = met && !missed;
    char ours_text[64];
    char theirs_text[64];
    char ratio_text[64];
    std::snprintf(ours_text, sizeof ours_text, "%.3f (%.3f-%.3f)", ours,
                  *std::min_element(c.ours.begin(), c.ours.end()),
                  *std::max_element(c.ours.begin(), c.ours.end()));
    std::snprintf(theirs_text, sizeof theirs_text, "%.3f (%.3f-%.3f)", theirs,
                  *std::min_element(c.theirs.begin(), c.theirs.end()),
                  *std::max_element(c.theirs.begin(), c.theirs.end()));
    std::snprintf(ratio_text, sizeof ratio_text, "%.2f (%.2f-%.2f) (%.1f)", ratio,
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()), kGoal);
    // Processor seconds per wall-clock second: the cores each kept busy (on a busy machine, the
    // share of the processor it got).
    auto sum = [](const std::vector<double>& v) {
      double total = 0;
      for (double x : v) total += x;
      return total;
    };
    std::printf("%-36s %20s %20s %22s%s %10.2f %10ju/%ju %9.2f/%.2f\n", c.name, ours_text, theirs_text,
                ratio_text, missed ? " MISSED" : "", per_minute, c.our_bytes / 1024, c.their_bytes / 1024,
                c.our_cpu / sum(c.ours), c.their_cpu / sum(c.theirs));
  }
  if (std::getenv("KV_BENCH_KEEP") == nullptr) fs::remove_all(folder);
  return met ? 0 : 1;
}
