#pragma once
// The page side of the bridge: src/framework/bridge.js, embedded at build time.
namespace plimo::framework {

inline constexpr const char* kBridgeMessageHandler = "plimo";

// The script's text, NUL-terminated.
extern const char kBridgeScript[];

}  // namespace plimo::framework
