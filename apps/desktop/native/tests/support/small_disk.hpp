#pragma once
// Test helper: a 64 KiB tmpfs mounted on a folder while it lives, to meet a full
// disk for real. Needs the right to mount (root in the test container); tests skip
// with the reason otherwise.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace plimo::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  explicit operator bool() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes every free byte with a file of its own.
  void fill() {
    std::ofstream filler(folder_ / kFiller, std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  // What lies on the disk besides the filler.
  std::vector<std::filesystem::path> recordings() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename() != kFiller) found.push_back(entry.path());
    return found;
  }

 private:
  static constexpr const char* kFiller = "filler";
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace plimo::testing
