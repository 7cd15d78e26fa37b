#pragma once
// A plug-in registered on the application builder; initialised once the framework
// builds the application, before the event loop runs.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "framework/paths.hpp"

namespace plimo::framework {

struct PluginContext {
  const PathResolver& paths;
  std::string package_name;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Status initialize(const PluginContext& context) = 0;
};

}  // namespace plimo::framework
