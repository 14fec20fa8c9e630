// The pipeline that writes a settings text on a second thread while the writer goes on: pieces
// arrive whole and in order although the writer refills its buffers, and a text of one piece
// starts no thread.
#include "settings/piece_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "settings/xml_tree.h"
#include "settings/xml_writer.h"

namespace xmlsettings {
namespace {

struct Consumed {
  std::string bytes;
  std::vector<std::thread::id> threads;  // one per piece
};

PiecePipeline::Consumer Recording(Consumed& consumed, std::chrono::microseconds pause = {}) {
  return [&consumed, pause](std::string_view piece) {
    std::this_thread::sleep_for(pause);  // a slow disk: Put must wait before a buffer is refilled
    consumed.bytes.append(piece);
    consumed.threads.push_back(std::this_thread::get_id());
  };
}

TEST(PiecePipelineTest, TwoBuffersFilledInTurnArriveWholeAndInOrder) {
  Consumed consumed;
  std::string expected;
  {
    PiecePipeline pipeline(Recording(consumed, std::chrono::microseconds(200)));
    std::string buffers[2];
    for (int i = 0; i < 40; ++i) {
      std::string& buffer = buffers[i % 2];
      buffer.assign(1000 + i, static_cast<char>('a' + i % 26));
      expected += buffer;
      pipeline.Put(buffer);
    }
    pipeline.Finish();
    EXPECT_EQ(consumed.bytes.size(), expected.size());
  }
  EXPECT_TRUE(consumed.bytes == expected);
  ASSERT_EQ(consumed.threads.size(), 40u);
  EXPECT_EQ(consumed.threads[0], std::this_thread::get_id());
  EXPECT_NE(consumed.threads[1], std::this_thread::get_id());
}

TEST(PiecePipelineTest, OnePieceIsConsumedOnTheCallersThread) {
  Consumed consumed;
  PiecePipeline pipeline(Recording(consumed));
  pipeline.Put("the only piece");
  pipeline.Finish();
  pipeline.Finish();  // twice is harmless, as is the destructor's
  EXPECT_EQ(consumed.bytes, "the only piece");
  EXPECT_EQ(consumed.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// The writer refills its two buffers in turn and frees them when it returns: what the pipeline
// writes must still be exactly the file.
TEST(PiecePipelineTest, TheWritersPiecesMakeTheSameFile) {
  TXMLKey root(u"Configuration");
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "v" + std::to_string(i);
    root.AddValue(std::u16string(name.begin(), name.end()), u"a text of some length, <escaped>");
  }
  Consumed consumed;
  PiecePipeline pipeline(Recording(consumed, std::chrono::microseconds(100)));
  StreamSettingsXml(
      root, u"A", u"P", [&pipeline](std::string_view bytes) { pipeline.Put(bytes); }, nullptr,
      [&pipeline] { pipeline.Finish(); });
  EXPECT_GT(consumed.threads.size(), 2u);
  EXPECT_TRUE(consumed.bytes == WriteSettingsXml(root, u"A", u"P"));  // megabytes: no dump on failure
}

}  // namespace
}  // namespace xmlsettings
