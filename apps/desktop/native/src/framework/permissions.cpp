#include "framework/permissions.hpp"

#include <string>

namespace plimo::framework {

Status check_permission(std::string_view operation, std::string_view window_label, bool from_app_page) {
  // The label pattern has no wildcard: "main2" and "Main" are other windows.
  bool listed = std::binary_search(kAllowedOperations.begin(), kAllowedOperations.end(), operation);
  if (listed && from_app_page && window_label == kGrantedWindow) return {};
  return fail("Command " + std::string(operation) + " not allowed by ACL");
}

}  // namespace plimo::framework
