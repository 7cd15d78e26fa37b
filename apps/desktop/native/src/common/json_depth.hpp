#pragma once
// Writing out or copying JSON recurses once per level, so text from outside (the
// page, a backend) is measured before anything is built from it.
#include <string_view>

namespace plimo {

// True when arrays and objects in `text` nest deeper than `limit`. Counts brackets
// outside strings only; says nothing about whether the text is valid JSON.
inline bool json_nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace plimo
