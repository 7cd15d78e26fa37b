#pragma once
// Plimo Desktop's own configuration: identity, the one window, the page files.
#include "framework/context.hpp"

namespace plimo::framework {

inline constexpr const char* kIdentifier = "com.plimo.desktop";

// Builds the context; throws when a build-time value does not parse.
Context generate_context(const EmbeddedFiles& files);

}  // namespace plimo::framework
