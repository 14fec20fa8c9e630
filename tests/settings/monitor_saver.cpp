// A process with a watching store that saves once, for the lost-update test:
//
//   monitor_saver FOLDER DELAY_MS NAME TEXT
//
// loads the per-user settings file of "App" into a watching store, creates FOLDER/ready-NAME,
// waits until FOLDER/go exists, waits DELAY_MS more, sets NAME to TEXT and saves. Exit code 0
// on success, 1 for bad arguments, 2 when the load failed, 3 when the start never came.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "settings/xml_settings.h"

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  const std::filesystem::path folder = argv[1];
  const int delay_ms = std::atoi(argv[2]);
  const std::string name = argv[3];
  const std::string text = argv[4];

  xmlsettings::TXMLSettings store(true);
  if (!store.Load(false, std::string("App"))) return 2;
  std::ofstream(folder / ("ready-" + name)).close();
  // Polled rather than signalled, the same way on every system; the test starts both savers
  // by one file, so they see it within a poll of each other.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(folder / "go")) {
    if (std::chrono::steady_clock::now() > give_up) return 3;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  store.SetString(name, text);
  store.SaveAll(std::string("App"));
  return 0;
}
