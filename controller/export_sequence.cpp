/*
 * Drives the player through start, open, exports and close, one call after another. Every call's
 * result passes through Succeeded, which reports a failure and tells RunExportSequence whether the
 * steps that depend on it may run.
 */
#include "controller/export_sequence.h"

#include "controller/console_output.h"
#include "controller/player_binding.h"
#include "controller/unique_file_name.h"

namespace kvcmd {
namespace {

// Runs one player call and reports a failure; true when it succeeded.
bool Succeeded(int32_t result) {
  // Zero is success; any other result is handed to ReportPlayerError.
  if (result == 0) return true;
  ReportPlayerError(result);
  return false;
}

// Succeeded's answers are ignored here, which is what lets the next format run after a failure.
// Each file name is made unique just before its own export.
void ExportMovie(TKVPLAYERAPI& player, const KVCmdOptions& options) {
  if (options.SaveAVI()) {
    std::string path = MakeUniqueFileName(options.GetAVIFile());
    PrintInfo("Save AVI file: " + path);
    Succeeded(player.ExportAVI(path, options.AVIConfigFile()));
  }
  if (options.SaveWMV()) {
    std::string path = MakeUniqueFileName(options.GetWMVFile());
    PrintInfo("Save WMV file:" + path);
    Succeeded(player.ExportWMV(path, options.WMVConfigFile()));
  }
  if (options.SaveSWF()) {
    std::string path = MakeUniqueFileName(options.GetSWFFile());
    PrintInfo("Save Flash file:" + path);
    Succeeded(player.ExportFlash(path, options.SWFConfigFile()));
  }
}

}  // namespace

void RunExportSequence(const KVCmdOptions& options, const std::string& movie_path,
                       void* console_window) {
  PrintInfo("Initialize Kavrel Player");
  TKVPLAYERAPI player;
  // Without a started player there is nothing to close, so this return skips ClosePlayer.
  if (!Succeeded(player.StartPlayer(0, console_window, 1))) return;

  PrintInfo("Open movie: " + movie_path);
  if (Succeeded(player.OpenMovie(movie_path))) {
    ExportMovie(player, options);
    Succeeded(player.CloseMovie());
  }
  // Runs whether or not the movie opened, pairing with the successful StartPlayer; CloseMovie
  // pairs with OpenMovie inside the branch.
  Succeeded(player.ClosePlayer());
}

}  // namespace kvcmd
