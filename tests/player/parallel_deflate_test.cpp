// The SWF body deflated in pieces on several threads is one zlib stream that inflates to the
// very bytes, whatever the length (empty, one piece, many pieces, several rounds), the level
// and the number of threads, and it compresses about as tightly as deflate in one piece.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "player/output_file.h"
#include "player/parallel_deflate.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace playertest {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class ParallelDeflateTest : public testsupport::TempEnvTest {
 protected:
  // Deflates `body` (stored after a prefix that must be left out) into a file of its own and
  // returns that file's bytes.
  std::string Deflate(const std::string& body, int level, int workers) {
    const std::string prefix = "PREFIX..";
    const std::string source = PathIn("source.bin");
    WriteFileBytes(source, prefix + body);
    const int fd = ::open(source.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::unique_ptr<player::OutputFile> out;
    EXPECT_TRUE(player::OutputFile::Create(PathIn("packed.z"), &out).ok());
    const player::Status status = player::DeflateFileRange(
        fd, static_cast<off_t>(prefix.size()), static_cast<off_t>(prefix.size() + body.size()),
        level, workers, out.get());
    ::close(fd);
    EXPECT_TRUE(status.ok()) << status.reason();
    EXPECT_TRUE(out->Commit().ok());
    return ReadFileBytes(PathIn("packed.z"));
  }
};

std::string Inflate(const std::string& packed, std::size_t expected_size, int* result) {
  std::string body(expected_size + 1, '\0');
  uLongf size = static_cast<uLongf>(body.size());
  *result = uncompress(reinterpret_cast<Bytef*>(body.data()), &size,
                       reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
  body.resize(size);
  return body;
}

// Text that repeats with changes, so that matches reach back across piece boundaries.
std::string Body(std::size_t size) {
  std::string body;
  body.reserve(size);
  uint32_t state = 12345;
  while (body.size() < size) {
    state = state * 1103515245u + 12345u;
    body += "frame " + std::to_string(state % 97) + " of the movie; ";
    if (state % 7 == 0) body.push_back(static_cast<char>(state >> 24));
  }
  body.resize(size);
  return body;
}

TEST_F(ParallelDeflateTest, InflatesToTheSameBytesForEveryLengthLevelAndThreadCount) {
  struct Case {
    std::size_t size;
    int level;
    int workers;
  };
  const Case cases[] = {
      {0, 9, 2},              // an empty body is still a whole stream
      {1000, 9, 4},           // shorter than a piece: one piece
      {3u << 20, 9, 2},       // one round in two pieces
      {3u << 20, 6, 7},       // pieces of uneven length
      {3u << 20, 0, 3},       // stored blocks
      {(17u << 20) + 5, 1, 4},  // three rounds: each round's first piece starts from the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", level " + std::to_string(c.level) +
                 ", " + std::to_string(c.workers) + " threads");
    const std::string body = Body(c.size);
    const std::string packed = Deflate(body, c.level, c.workers);
    int result = Z_OK;
    const std::string back = Inflate(packed, body.size(), &result);
    EXPECT_EQ(result, Z_OK);  // the header and the Adler-32 check are right too
    EXPECT_TRUE(back == body);
  }
}

TEST_F(ParallelDeflateTest, PiecesCompressAboutAsTightlyAsOneStream) {
  const std::string body = Body(6u << 20);
  uLongf one_size = compressBound(static_cast<uLong>(body.size()));
  std::string one(one_size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(one.data()), &one_size,
                      reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9),
            Z_OK);
  const std::string packed = Deflate(body, 9, 4);
  EXPECT_LT(static_cast<double>(packed.size()), 1.01 * static_cast<double>(one_size));
}

}  // namespace
}  // namespace playertest
