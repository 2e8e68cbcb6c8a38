// The block deflate behind TAR.GZ and ZIP creation: a gzip member made of independently
// deflated blocks must be one standard stream (gzip reads it back byte for byte), whatever the
// number of workers and wherever the input's size falls against the block size.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/archives/parallel_deflate.h"
#include "platform/process/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane::archives::DeflateJob;
using corvane::archives::DeflatePool;
using corvane::archives::GzipBlockWriter;
using corvane::archives::kDeflateBlockBytes;

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return out;
}

corvane::platform::process::RunResult run(const std::vector<std::string>& argv) {
  return corvane::platform::process::run(argv, {});
}

// Writes `input` through a GzipBlockWriter in pieces of `piece` bytes; answers the file.
std::string gzip_blocks(const fs::path& path, const std::string& input, int level, unsigned workers,
                        std::size_t piece = 10240) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  {
    GzipBlockWriter writer(fd, level, workers);
    for (std::size_t at = 0; at < input.size(); at += piece)
      EXPECT_TRUE(writer.write(input.data() + at, std::min(piece, input.size() - at)));
    EXPECT_TRUE(writer.finish()) << writer.error();
  }
  ::close(fd);
  return qrv_test::read_file(path);
}

// The content of a gzip file that is exactly one member (zlib checks its CRC-32 and length);
// nullopt when it is not.
std::optional<std::string> gunzip_one_member(const std::string& packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  std::vector<unsigned char> buffer(65536);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

TEST(GzipBlockWriter, EverySizeAndWorkerCountGivesOneStandardMember) {
  qrv_test::TempDir dir;
  const std::size_t block = kDeflateBlockBytes;
  const std::vector<std::size_t> sizes = {0, 1, 100, block - 1, block, block + 1, 2 * block, 5 * block + 12345};
  for (const unsigned workers : {0u, 1u, 3u}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", size " + std::to_string(size));
      const std::string input = qrv_test::mixed_bytes(size);
      const auto file = dir / "out.gz";
      const std::string packed = gzip_blocks(file, input, 6, workers, size % 7 == 0 ? 4096 : 10240);
      ASSERT_GE(packed.size(), 18u);
      EXPECT_EQ(packed.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // one member, no name
      EXPECT_EQ(static_cast<unsigned char>(packed[9]), 3u);                  // Unix
      const auto unpacked = gunzip_one_member(packed);
      ASSERT_TRUE(unpacked) << "not one whole gzip member";
      EXPECT_TRUE(*unpacked == input) << "content differs, " << unpacked->size() << " bytes back";
      if (size == sizes.back()) {  // and gzip itself agrees
        const auto tested = run({"gzip", "-t", file.string()});
        EXPECT_EQ(tested.exit_code, 0) << tested.stderr_text;
        const auto by_gzip = run({"gzip", "-dc", file.string()});
        EXPECT_TRUE(by_gzip.exit_code == 0 && by_gzip.stdout_text == input) << by_gzip.stderr_text;
      }
    }
  }
}

// The level means what it means for one stream: 0 stores, higher levels compress harder, and
// each block sees the 32 KiB before it (a repeated random piece costs its bytes once, not once
// per block).
TEST(GzipBlockWriter, LevelsKeepTheirMeaningAndBlocksSeeTheirPredecessor) {
  qrv_test::TempDir dir;
  const std::string text = qrv_test::mixed_bytes(8 * kDeflateBlockBytes);
  const auto size_at = [&](int level, const std::string& input) {
    return gzip_blocks(dir / ("l" + std::to_string(level) + ".gz"), input, level, 2).size();
  };
  EXPECT_GT(size_at(0, text), text.size());
  EXPECT_GE(size_at(1, text), size_at(6, text));
  EXPECT_GE(size_at(6, text), size_at(9, text));
  EXPECT_EQ(static_cast<unsigned char>(qrv_test::read_file(dir / "l9.gz")[8]), 2u);  // XFL: slowest
  EXPECT_EQ(static_cast<unsigned char>(qrv_test::read_file(dir / "l1.gz")[8]), 4u);  // XFL: fastest

  const std::string piece = random_bytes(20000, 99);
  std::string repeated;
  while (repeated.size() < 8 * kDeflateBlockBytes) repeated += piece;
  const auto blocks = size_at(6, repeated);
  uLongf single = compressBound(static_cast<uLong>(repeated.size()));
  std::vector<Bytef> one(single);
  ASSERT_EQ(compress2(one.data(), &single, reinterpret_cast<const Bytef*>(repeated.data()),
                      static_cast<uLong>(repeated.size()), 6),
            Z_OK);
  EXPECT_LT(blocks, single + 4096) << "a block started without the window before it";
}

TEST(GzipBlockWriter, AFailedWriteIsReportedWithItsCause) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "/dev/full is missing here: " << std::strerror(errno);
  const std::string input = random_bytes(6 * kDeflateBlockBytes, 5);
  GzipBlockWriter writer(fd, 6, 2);
  bool written = true;
  for (std::size_t at = 0; at < input.size() && written; at += 65536) written = writer.write(input.data() + at, 65536);
  EXPECT_FALSE(written && writer.finish());
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_FALSE(writer.write("x", 1));  // stays failed
  ::close(fd);
}

// The pool hands blocks back in submission order, failures in their place, and never holds
// more than its bound.
TEST(DeflatePool, BlocksComeBackInOrderWithFailuresInTheirPlace) {
  for (const unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    DeflatePool pool(6, workers, 3);
    std::vector<std::uint64_t> tags;
    std::uint64_t submitted = 0;
    const auto take_one = [&] {
      auto block = pool.take();
      ASSERT_TRUE(block);
      tags.push_back(block->tag);
      if (block->tag == 5) {
        ASSERT_TRUE(block->failure);
        EXPECT_EQ(block->failure->text(), "read failed");
      } else {
        EXPECT_FALSE(block->failure);
        EXPECT_EQ(block->input_size, 1000 * block->tag);
      }
    };
    for (; submitted < 12; ++submitted) {
      if (pool.full()) take_one();
      EXPECT_LT(pool.in_flight(), 3u);
      DeflateJob job;
      job.tag = submitted;
      if (submitted == 5)
        job.failure = corvane::CoreError::Io("read failed");
      else
        job.input.assign(1000 * submitted, 'a');
      job.last = true;
      ASSERT_TRUE(pool.submit(std::move(job)));
    }
    while (pool.in_flight() > 0) take_one();
    EXPECT_EQ(tags, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    pool.close();
    EXPECT_FALSE(pool.submit(DeflateJob{}));
    EXPECT_FALSE(pool.take());
  }
}

}  // namespace
