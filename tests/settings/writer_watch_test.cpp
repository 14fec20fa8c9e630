// A watching store saving the file it watches: its own write is not merged back into it, and
// the watch is active again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "settings/change_monitor.h"
#include "settings/text_helpers.h"
#include "writer_fixture.h"

namespace xmlsettings {
namespace {

using writertest::SaveAllTest;

// The watching store's own save does not make it reload its file; afterwards the watch is
// active again and a change by someone else is merged.
TEST_F(SaveAllTest, OwnSaveIsNotReloadedAndTheWatchStaysActive) {
  constexpr auto kGuard = std::chrono::seconds(60);  // only against a hang
  {
    TXMLSettings writer(false);
    writer.SetString(u"v", u"first");
    writer.SaveAll(u"Watched");
  }
  TXMLSettings store(true);
  ASSERT_TRUE(store.Load(false, u"Watched"));
  ASSERT_EQ(WideToAnsi(store.WatchedPath()), UserFile("Watched"));
  ASSERT_TRUE(SyncChangeMonitor(kGuard));
  const uint64_t merges_before = ChangeMonitorMergeCount();

  store.SetString(u"v", u"second");
  store.SaveAll(u"Watched");
  ASSERT_TRUE(SyncChangeMonitor(kGuard));
  EXPECT_EQ(ChangeMonitorMergeCount(), merges_before);

  {
    TXMLSettings other(false);
    ASSERT_TRUE(other.Load(false, u"Watched"));
    other.SetString(u"w", u"from elsewhere");
    other.SaveAll(u"Watched");
  }
  ASSERT_TRUE(WaitForChangeMonitorMerges(merges_before + 1, kGuard));
  EXPECT_EQ(store.GetString(u"w", u"missing"), u"from elsewhere");
  EXPECT_EQ(store.GetString(u"v", u""), u"second");
}

}  // namespace
}  // namespace xmlsettings
