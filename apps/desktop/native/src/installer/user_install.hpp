#pragma once
// The virtual microphone for a Linux user, the counterpart of the HAL plug-in folder
// and the audio daemon's restart: the user's own sound-server configuration (the
// PulseAudio include block in default.pa, the PipeWire drop-in) is where the device
// is installed, and creating or removing it in the running sound server takes the
// place of the restart. The device belongs to the user: no administrator prompt.
//
// The steps themselves are the shell script scripts/driver-steps.sh, built into the
// program as text and run with bash, the same file that scripts/install-driver.sh
// and uninstall-driver.sh run.
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace plimo::installer {

// The text of scripts/driver-steps.sh.
extern const char* const kDriverSteps;

// The first lines of the block the steps add to default.pa (the second after a last
// line without a line break), and the files they put beside it.
inline constexpr const char* kPulseBlockBegin =
    "### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines)";
inline constexpr const char* kPulseBlockBeginJoined =
    "### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines and the line break above)";
inline constexpr const char* kPulseBlockEnd = "### end of Plimo Microphone";
inline constexpr const char* kSystemDefaultPa = "/etc/pulse/default.pa";
// The PipeWire drop-in, under a name that sorts before the names people give
// theirs (PipeWire runs them in that order, and one can end the list), and the name
// earlier installs gave it.
inline constexpr const char* kPipeWireDropIn = "00-00-plimo-microphone.conf";
inline constexpr const char* kEarlierPipeWireDropIn = "plimo-microphone.conf";

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config";
// doubled and trailing slashes dropped, as the steps spell it.
std::optional<std::filesystem::path> config_home();

// Creates "Plimo Microphone" from the bundle now and at every login, repairing a
// login configuration it finds broken. All or nothing: a failure, with what went
// wrong, leaves the sound server and the user's files as they were.
Status user_install(const std::string& bundle);
// Removes it from the login configuration and from the running sound server (when
// one answers). Needs no bundle. A failure ("Driver uninstallation failed: " and
// why) leaves the installation whole, so that it can be tried again.
Status user_uninstall();
// True when the next login would create the device: the PipeWire drop-in is there
// under its first-sorting name, and wherever PulseAudio reads a default.pa
// (~/.pulse/default.pa when there is one, else ~/.config/pulse/default.pa, both
// under the home folder whatever XDG_CONFIG_HOME says, or `system_default_pa` in
// their place) a block of ours includes our file (guarded
// by ".ifexists" as install writes it, or unguarded as earlier installs did), which
// is there.
bool user_installed(const std::filesystem::path& system_default_pa = kSystemDefaultPa);

}  // namespace plimo::installer
