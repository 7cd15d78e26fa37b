# Where the driver scripts keep the user's "Plimo Microphone" configuration; sourced
# by install-driver.sh and uninstall-driver.sh.
config_home="${XDG_CONFIG_HOME:-}"
# A relative XDG path is invalid by the base-directory rules and is ignored.
[[ "$config_home" == /* ]] || config_home="$HOME/.config"
pulse_dir="$config_home/pulse"
pipewire_dropins="$config_home/pipewire/pipewire-pulse.conf.d"
created_header="# Created by Plimo Desktop's install-driver.sh: the system's configuration, then the virtual microphone."
system_include=".include /etc/pulse/default.pa"
block_begin="### Plimo Microphone (install-driver.sh; uninstall-driver.sh removes these lines)"
block_end="### end of Plimo Microphone"
