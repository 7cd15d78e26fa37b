/*
 * Finds the driver bundle and installs or removes the virtual microphone. The search builds up to
 * five candidate paths from three optional roots and takes the first one that exists. On macOS the
 * install is a shell command with the bundle path single-quoted, escaped again for an AppleScript
 * string and run by osascript behind an administrator prompt; a failure reports a fixed prefix and
 * the trimmed standard error. On other systems the same search feeds the per-user steps of
 * user_install.
 */
#include "installer/installer.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/utf8.hpp"
#include "framework/paths.hpp"
#include "installer/user_install.hpp"
#include "os/process.hpp"

namespace plimo::installer {
namespace {

namespace fs = std::filesystem;

// The scan resumes after each inserted copy, so `to` is never searched again: replacing ' with
// '\'' in a'b gives a'\''b.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(to);
    at = found + from.size();
  }
}

// The Unicode white space a trim removes: ASCII's, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // Bytes past the end read as 0, which matches no byte tested below, so a sequence cut off at the
  // end of the text counts as no white space.
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  const unsigned char b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned char b2 = byte(2);
    // E2 80 then 80..8A is U+2000..U+200A, A8 and A9 are U+2028 and U+2029, and AF is U+202F;
    // U+2009 arrives as E2 80 89 and gives 3.
    if (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Valid UTF-8 here: step back over continuation bytes to each character's start.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = white_space_at(text, start);
    // The character must be white space and end exactly at `end`, else trimming stops. For x
    // followed by C2 A0, start steps back from A0 to C2 at 1, the length is 2 and 1 + 2 = 3, so
    // end becomes 1 and x remains.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Step 1 of the administrator shell: backslashes first, so that the ones added
// before double quotes are not doubled again.
std::string applescript_escape(std::string_view text) {
  return replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"");
}

std::optional<std::string> executable_dir() {
  std::error_code error;
  // Where /proc/self/exe cannot be read, as on systems without a /proc file system, this root
  // stays absent and its two candidates are skipped.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path().string();
}

}  // namespace

std::string join(std::string_view left, std::string_view piece) {
  std::string out(left);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(piece);
  return out;
}

std::string display(std::string_view path) { return utf8::to_lossy(path); }

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> project_directory() {
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (error) return fail_os(error.value());
  const char* value = std::getenv(kProjectDirVariable);
  if (value && utf8::is_valid(value)) return std::string(value);
  return working.string();
}

BundleSearch current_bundle_search() {
  BundleSearch search;
  if (auto resources = framework::PathResolver::resource_dir()) search.resource_dir = resources->string();
  // A failing project-directory lookup is dropped here: the root stays absent and the search goes
  // on.
  if (auto project = project_directory()) search.project_dir = std::move(*project);
  search.executable_dir = executable_dir();
  return search;
}

// Up to five candidates, in this order: the resource folder's driver/ then the folder itself, the
// project's target/driver/, then the executable folder's driver/ and ../Resources/driver/, whose
// ".." the file system resolves.
std::vector<std::string> bundle_candidates(const BundleSearch& search) {
  std::vector<std::string> candidates;
  if (search.resource_dir) {
    candidates.push_back(join(join(*search.resource_dir, "driver"), kBundleName));
    candidates.push_back(join(*search.resource_dir, kBundleName));
  }
  if (search.project_dir) {
    candidates.push_back(join(join(join(*search.project_dir, "target"), "driver"), kBundleName));
  }
  if (search.executable_dir) {
    candidates.push_back(join(join(*search.executable_dir, "driver"), kBundleName));
    candidates.push_back(join(*search.executable_dir, "../Resources/driver/PlimoMic.driver"));
  }
  return candidates;
}

std::optional<std::string> find_bundle(const BundleSearch& search) {
  for (auto& candidate : bundle_candidates(search)) {
    if (exists(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::string shell_quote(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

// Every candidate ends in PlimoMic.driver, so copying into the HAL folder yields the path the
// chown and chmod steps name; && stops at the first failing step, so a failed copy restarts no
// daemon.
std::string install_command(std::string_view bundle_path) {
  // The bundle path is quoted for the shell, so that "$", a backquote, a double
  // quote or a backslash in it is copied as itself and runs nothing.
  return std::string("rm -rf /Library/Audio/Plug-Ins/HAL/PlimoMic.driver") + " && cp -R " + shell_quote(bundle_path) +
         " " + kHalPluginFolder + " && chown -R root:wheel /Library/Audio/Plug-Ins/HAL/PlimoMic.driver" +
         " && chmod -R 755 /Library/Audio/Plug-Ins/HAL/PlimoMic.driver" + " && killall -9 coreaudiod";
}

// The escaped command sits in an AppleScript string literal that gives back the original text: a"b
// is written a\"b.
std::string administrator_script(std::string_view command) {
  return "do shell script \"" + applescript_escape(command) + "\" with administrator privileges";
}

// When osascript cannot be started, its system error passes through without the prefix; only a run
// that starts and fails gets the prefix and the trimmed standard error.
Status run_administrator_shell(std::string_view command, std::string_view failure_prefix) {
  auto ended = os::run_to_end("osascript", {"-e", administrator_script(command)});
  if (!ended) return std::unexpected(ended.error());
  if (ended->succeeded()) return {};
  return fail(std::string(failure_prefix) + trim(utf8::to_lossy(ended->standard_error)));
}

Status administrator_install(const BundleSearch& search) {
  const auto bundle = find_bundle(search);
  if (!bundle) return fail(kBundleNotFound);
  return run_administrator_shell(install_command(display(*bundle)), kInstallFailurePrefix);
}

Status administrator_uninstall() { return run_administrator_shell(kUninstallCommand, kUninstallFailurePrefix); }

#ifdef __APPLE__
Status install_bundle(const BundleSearch& search) { return administrator_install(search); }
Status uninstall_driver_natively() { return administrator_uninstall(); }
bool is_driver_installed() { return exists(kInstalledBundle); }
#else
// The same search as on macOS, but the bundle goes to the per-user steps, with no administrator
// prompt.
Status install_bundle(const BundleSearch& search) {
  const auto bundle = find_bundle(search);
  if (!bundle) return fail(kBundleNotFound);
  return user_install(*bundle);
}
Status uninstall_driver_natively() { return user_uninstall(); }
bool is_driver_installed() { return user_installed(); }
#endif

// The handle goes unused; the search reads the resolver's resource folder without it.
Status install_driver_natively(const framework::AppHandlePtr&) { return install_bundle(current_bundle_search()); }

}  // namespace plimo::installer
