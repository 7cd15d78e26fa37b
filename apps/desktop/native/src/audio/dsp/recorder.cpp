/*
 * Writes a mono 16-bit PCM WAV file one sample at a time. Creating a writer opens the file and
 * reserves a zeroed 44-byte header. `write_sample` then appends each sample as two little-endian
 * bytes. `update_header` and `finalize` rewrite the header with the current sample count. The
 * writer alone owns its descriptor: a move hands it over and leaves -1 behind, and destruction or
 * `finalize` closes it.
 */
#include "audio/dsp/recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "common/log.hpp"

namespace plimo::audio {
namespace {

constexpr const char* kTarget = "plimo_desktop_lib::audio::recorder";
constexpr std::size_t kHeaderSize = 44;

// Writes all of `size` bytes, continuing partial and interrupted writes: at the
// file's offset, or at `at` (the file's offset then stays where it is).
Status write_all(int fd, const unsigned char* data, std::size_t size, std::optional<off_t> at = std::nullopt) {
  std::size_t done = 0;
  while (done < size) {
    // With `at`, pwrite leaves the file offset where it is, so later plain writes keep appending
    // after the data.
    const ssize_t n = at ? ::pwrite(fd, data + done, size - done, *at + static_cast<off_t>(done))
                         : ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    // A zero-byte write would otherwise repeat forever without progress.
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void put_u16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v & 0xff);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

std::array<unsigned char, kHeaderSize> make_header(std::uint32_t sample_rate, std::uint32_t n) {
  std::array<unsigned char, kHeaderSize> h{};
  // Two bytes per mono sample: 48000 samples give 96000 data bytes and a RIFF size of 96036. The
  // cap in `write_sample` keeps these sums from wrapping.
  const std::uint32_t data_size = 2u * n;
  std::copy_n("RIFF", 4, h.begin());
  put_u32(&h[4], 36u + data_size);
  std::copy_n("WAVE", 4, h.begin() + 8);
  std::copy_n("fmt ", 4, h.begin() + 12);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);  // mono
  put_u32(&h[24], sample_rate);
  // Byte rate is sample rate times block align (1 channel × 2 bytes), so 48000 Hz gives 96000.
  put_u32(&h[28], sample_rate * 2u);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::copy_n("data", 4, h.begin() + 36);
  put_u32(&h[40], data_size);
  return h;
}

// fmaxf/fminf return the other operand for a NaN, so NaN lands on -1.0 here.
std::int16_t to_pcm16(float m) {
  const float s = std::fmin(std::fmax(m, -1.0f), 1.0f);
  const float v = s * 32767.0f;
  // The cast truncates toward zero: 0.5 gives 16383.5, stored as 16383. Since the scale is 32767,
  // -1.0 gives -32767, so -32768 never comes out.
  const long i = std::clamp(static_cast<long>(v), -32768L, 32767L);
  return static_cast<std::int16_t>(i);
}

}  // namespace

Result<WavWriter> WavWriter::create(const std::filesystem::path& path) { return create(path, kMaxSamples); }

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t max_samples) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_os(errno);
  // A caller may lower the limit but never raise it above kMaxSamples.
  WavWriter writer(fd, std::min(max_samples, kMaxSamples));
  const std::array<unsigned char, kHeaderSize> placeholder{};
  if (auto written = write_all(fd, placeholder.data(), placeholder.size()); !written) {
    // The file stays on disk, truncated. Only `create_new` removes what it made.
    return std::unexpected(std::move(written).error());  // the writer closes the file
  }
  return writer;
}

Result<std::optional<WavWriter>> WavWriter::create_new(const std::filesystem::path& path) {
  // O_EXCL also refuses a dangling link, which would otherwise write elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // An existing file is not an error: the result is an empty optional, and the existing file is
    // left untouched.
    if (errno == EEXIST) return std::optional<WavWriter>();
    return fail_os(errno);
  }
  WavWriter writer(fd, kMaxSamples);
  const std::array<unsigned char, kHeaderSize> placeholder{};
  if (auto written = write_all(fd, placeholder.data(), placeholder.size()); !written) {
    writer.close_file();
    ::unlink(path.c_str());  // ours and without content: nothing to keep
    return std::unexpected(std::move(written).error());
  }
  return std::optional<WavWriter>(std::move(writer));
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sample_rate_(other.sample_rate_),
      samples_written_(other.samples_written_),
      max_samples_(other.max_samples_),
      limit_logged_(other.limit_logged_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // The target's own descriptor is closed first, so overwriting `fd_` cannot leak it.
    close_file();
    fd_ = std::exchange(other.fd_, -1);
    sample_rate_ = other.sample_rate_;
    samples_written_ = other.samples_written_;
    max_samples_ = other.max_samples_;
    limit_logged_ = other.limit_logged_;
  }
  return *this;
}

WavWriter::~WavWriter() { close_file(); }

void WavWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status WavWriter::write_sample(float sample) {
  // Past this point the header sizes would wrap and the file would stop being a valid WAV.
  if (samples_written_ >= max_samples_) {
    // The warning is logged once, but every call past the limit still returns the failure.
    if (!limit_logged_) {
      limit_logged_ = true;
      log::warn(kTarget, "recording reached the WAV size limit; later samples are not written");
    }
    return fail("recording reached the WAV size limit");
  }
  const auto value = static_cast<std::uint16_t>(to_pcm16(sample));
  const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>(value >> 8)};
  if (auto written = write_all(fd_, bytes, sizeof bytes); !written) return written;
  ++samples_written_;
  return {};
}

Status WavWriter::update_header() {
  const auto header = make_header(sample_rate_, samples_written_);
  // Rewriting at offset 0 through pwrite keeps the append position at the end, so recording can
  // continue after each refresh.
  return write_all(fd_, header.data(), header.size(), 0);
}

Status WavWriter::finalize() && {
  Status result;
  const auto header = make_header(sample_rate_, samples_written_);
  // The rvalue qualifier consumes the writer. The descriptor is closed whether the seek or the
  // write fails, and the first failure is what gets returned.
  if (::lseek(fd_, 0, SEEK_SET) < 0) {
    result = fail_os(errno);
  } else {
    result = write_all(fd_, header.data(), header.size());
  }
  close_file();
  return result;
}

}  // namespace plimo::audio
