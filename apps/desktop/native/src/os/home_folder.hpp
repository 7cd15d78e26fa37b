#pragma once
// The user's home folder: $HOME when set and not empty, else the password database.
#include <filesystem>
#include <optional>

namespace plimo::os {

std::optional<std::filesystem::path> home_folder();

}  // namespace plimo::os
