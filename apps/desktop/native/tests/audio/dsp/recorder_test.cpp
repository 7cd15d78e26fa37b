/*
 * Tests WavWriter, which records float samples as a mono, 16-bit, 48000 Hz PCM WAV file, as the
 * header bytes checked below show. Each test gets its own temporary directory from the fixture,
 * makes a writer with create or create_new, writes samples and reads the raw bytes back. The
 * writer writes a zeroed 44-byte placeholder as soon as it is made and sends each sample straight
 * to the file. Only finalize, called on a moved writer, fills in the real header, so a writer
 * dropped without it leaves the placeholder in place. A sample limit refuses further writes and
 * warns once per recording.
 */
#include "audio/dsp/recorder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace plimo::audio {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, removed recursively in TearDown, so files from one test never
// meet another's.
class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer in place, so afterwards pattern holds the created
    // directory's path.
    std::string pattern = (fs::temp_directory_path() / "plimo-wav-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const char* name = "meeting.wav") const { return dir_ / name; }

  static std::vector<unsigned char> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // WAV fields are little-endian. The top byte is widened before the shift by 24, so a byte of
  // 0x80 or more stays out of int's sign bit. For example, 0x80 0xbb 0 0 reads as 48000.
  static std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
  }
  // The two bytes are joined, then read as signed. For example, 0x01 0xc0 gives 0xc001, which is
  // -16383.
  static std::int16_t i16_at(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
  }

  fs::path dir_;
};

// The RIFF size is the file length minus the 8 bytes of "RIFF" and the size field itself, so 44 -
// 8 = 36 with no data. The data size is 0.
TEST_F(WavWriterTest, EmptyRecordingIsA44ByteHeaderWithSizes36And0) {
  auto writer = WavWriter::create(path());
  ASSERT_TRUE(writer.has_value()) << writer.error().display();
  // finalize consumes the writer, hence the std::move out of the expected.
  ASSERT_TRUE(std::move(*writer).finalize().has_value());

  // The fmt chunk is 16 bytes long, with format 1 (PCM), 1 channel and 48000 Hz. The byte rate is
  // 48000 * 2 = 96000, the block align 2 and the sample width 16 bits.
  const std::vector<unsigned char> expected = {'R',  'I',  'F', 'F', 36,  0,   0,   0,   'W', 'A', 'V', 'E',
                                               'f',  'm',  't', ' ', 16,  0,   0,   0,   1,   0,   1,   0,
                                               0x80, 0xbb, 0,   0,  // 48000
                                               0x00, 0x77, 1,   0,  // 96000
                                               2,    0,    16,  0,   'd', 'a', 't', 'a', 0,   0,   0,   0};
  EXPECT_EQ(read_bytes(path()), expected);
}

TEST_F(WavWriterTest, FileIsCurrentBeforeFinalisationAndHeaderIsRightAfter) {
  auto writer = WavWriter::create(path());
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_sample(1.0f).has_value());
  ASSERT_TRUE(writer->write_sample(-0.5f).has_value());
  ASSERT_TRUE(writer->write_sample(0.0f).has_value());
  EXPECT_EQ(writer->samples_written(), 3u);

  // No buffering: another reader sees the zero placeholder and every sample so far.
  auto before = read_bytes(path());
  // 44 placeholder bytes plus 3 samples of 2 bytes each.
  ASSERT_EQ(before.size(), 44u + 6u);
  EXPECT_EQ(std::vector<unsigned char>(before.begin(), before.begin() + 44), std::vector<unsigned char>(44, 0));
  // 1.0 becomes 32767 (ff 7f), -0.5 becomes -16383 (01 c0) and 0.0 becomes 00 00.
  EXPECT_EQ(std::vector<unsigned char>(before.begin() + 44, before.end()),
            (std::vector<unsigned char>{0xff, 0x7f, 0x01, 0xc0, 0x00, 0x00}));

  ASSERT_TRUE(std::move(*writer).finalize().has_value());
  auto after = read_bytes(path());
  ASSERT_EQ(after.size(), 50u);
  EXPECT_EQ(std::string(after.begin(), after.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(after.begin() + 36, after.begin() + 40), "data");
  // 36 plus the 6 data bytes.
  EXPECT_EQ(u32_at(after, 4), 36u + 6u);
  EXPECT_EQ(u32_at(after, 40), 6u);
  // Finalising rewrites only the header; the sample bytes stay as they were.
  EXPECT_EQ(std::vector<unsigned char>(after.begin() + 44, after.end()),
            std::vector<unsigned char>(before.begin() + 44, before.end()));
}

TEST_F(WavWriterTest, OneSecondHasDataSizeEqualToByteRate) {
  auto writer = WavWriter::create(path());
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 48000; ++i) ASSERT_TRUE(writer->write_sample(0.25f).has_value());
  ASSERT_TRUE(std::move(*writer).finalize().has_value());
  auto bytes = read_bytes(path());
  EXPECT_EQ(bytes.size(), 44u + 96000u);
  // Offset 28 holds the byte rate and offset 40 the data size. One second is 48000 samples * 2
  // bytes = 96000 bytes.
  EXPECT_EQ(u32_at(bytes, 28), u32_at(bytes, 40));
  EXPECT_EQ(u32_at(bytes, 4), 36u + 96000u);
}

TEST_F(WavWriterTest, SamplesBecomeTruncatedClampedSixteenBitValues) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each sample is scaled by 32767, truncated toward zero and clamped to ±32767, so -32768 never
  // appears. For example, 0.5 gives 16383.5, then 16383, and 0.99/32767 gives 0.99, then 0.
  // Infinities clamp, and NaN comes out as -32767.
  const Case cases[] = {
      {1.0f, 32767},   {-1.0f, -32767},       {0.5f, 16383},          {-0.5f, -16383},      {2.0f, 32767},
      {-2.0f, -32767}, {inf, 32767},          {-inf, -32767},         {nan, -32767},        {0.0f, 0},
      {-0.0f, 0},      {0.99f / 32767.0f, 0}, {-0.99f / 32767.0f, 0}, {2.0f / 32767.0f, 2},
  };
  auto writer = WavWriter::create(path());
  ASSERT_TRUE(writer.has_value());
  for (const auto& c : cases) ASSERT_TRUE(writer->write_sample(c.in).has_value());
  // The file is read unfinalised; this works because every sample is already on disk.
  auto bytes = read_bytes(path());
  ASSERT_EQ(bytes.size(), 44u + 2u * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(i16_at(bytes, 44 + 2 * i), cases[i].out) << "sample " << cases[i].in;
  }
}

// create truncates an existing file down to the 44-byte placeholder. The new file's mode must
// follow the process umask: 027 has to leave 0640.
TEST_F(WavWriterTest, CreateEmptiesAnExistingFileAndHonoursTheUmask) {
  { std::ofstream(path(), std::ios::binary) << std::string(1000, 'x'); }
  ::chmod(path().c_str(), 0600);
  auto existing = WavWriter::create(path());
  ASSERT_TRUE(existing.has_value());
  EXPECT_EQ(fs::file_size(path()), 44u);

  const mode_t old_mask = ::umask(027);
  auto fresh = WavWriter::create(path("new.wav"));
  ::umask(old_mask);
  ASSERT_TRUE(fresh.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path("new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(WavWriterTest, CreationFailuresAnswerTheSystemError) {
  // Failures show the system's error text followed by "(os error N)".
  auto missing_dir = WavWriter::create(dir_ / "no-such-folder" / "x.wav");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error().display(), "No such file or directory (os error 2)");

  // The placeholder write fails on a full device.
  if (fs::exists("/dev/full")) {
    // /dev/full opens, but every write to it fails with ENOSPC, so create fails at the placeholder
    // write.
    auto full = WavWriter::create("/dev/full");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().display(), "No space left on device (os error 28)");
  }
}

// A recording never takes over a name that is there already: an existing file keeps
// its bytes, and a link (dangling or not) is not followed.
TEST_F(WavWriterTest, CreateNewLeavesWhatIsThereAlone) {
  { std::ofstream(path("older.wav"), std::ios::binary) << "older recording"; }
  fs::create_symlink(dir_ / "elsewhere.wav", path("dangling.wav"));
  fs::create_symlink(path("older.wav"), path("link.wav"));
  for (const char* name : {"older.wav", "dangling.wav", "link.wav"}) {
    SCOPED_TRACE(name);
    // There are two levels of result: the outer one holds system errors, and the inner one is
    // empty when the name already exists.
    auto created = WavWriter::create_new(path(name));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_FALSE(created->has_value()) << "the name is taken";
  }
  const auto older = read_bytes(path("older.wav"));
  EXPECT_EQ(std::string(older.begin(), older.end()), "older recording");
  // The dangling link's target must not be created through the link.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.wav"));
  EXPECT_TRUE(fs::is_symlink(path("dangling.wav")));

  auto fresh = WavWriter::create_new(path("fresh.wav"));
  ASSERT_TRUE(fresh.has_value() && fresh->has_value());
  EXPECT_EQ(fs::file_size(path("fresh.wav")), 44u);
}

TEST_F(WavWriterTest, StopsAtTheSizeLimitWithAValidHeaderAndWarnsOnce) {
  // The real limit is the largest n for which 36 + 2n still fits 32 bits.
  static_assert(36ull + 2ull * WavWriter::kMaxSamples <= UINT32_MAX);
  static_assert(36ull + 2ull * (WavWriter::kMaxSamples + 1ull) > UINT32_MAX);

  testing::LogCapture log;
  // The second argument lowers the limit to 3 samples.
  auto writer = WavWriter::create(path(), 3);
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write_sample(0.5f).has_value());
  // Every refused write returns the error, but only the first one logs the warning.
  for (int i = 0; i < 4; ++i) {
    auto refused = writer->write_sample(0.5f);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "recording reached the WAV size limit");
  }
  EXPECT_EQ(writer->samples_written(), 3u);
  // Refused samples never reach the file: 44 + 3 * 2 bytes.
  EXPECT_EQ(fs::file_size(path()), 44u + 6u);
  ASSERT_TRUE(std::move(*writer).finalize().has_value());

  auto bytes = read_bytes(path());
  EXPECT_EQ(u32_at(bytes, 4), 42u);
  EXPECT_EQ(u32_at(bytes, 40), 6u);
  int warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.find("[plimo_desktop_lib::audio::recorder][WARN] recording reached the WAV size limit; later samples "
                  "are not written") != std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);

  // The next recording warns again.
  auto next = WavWriter::create(path("next.wav"), 0);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->write_sample(0.0f).has_value());
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(WavWriterTest, ReleasedWithoutFinalisingKeepsThePlaceholder) {
  {
    auto writer = WavWriter::create(path());
    ASSERT_TRUE(writer.has_value());
    // Both the moved-from writer and moved are destroyed at the closing brace. The file must still
    // hold the zero placeholder and the one sample, so neither destructor writes a header.
    WavWriter moved = std::move(*writer);
    ASSERT_TRUE(moved.write_sample(1.0f).has_value());
  }
  auto bytes = read_bytes(path());
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(u32_at(bytes, 0), 0u);
  EXPECT_EQ(i16_at(bytes, 44), 32767);
}

}  // namespace
}  // namespace plimo::audio
