#pragma once
// What the program's own code sees of the application framework: the application
// handle (events to the page, managed state keyed by type) and one invocation of a
// page command. The window, the bridge and the permission check live behind it.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace plimo::framework {

// Values the framework keeps for the whole process, at most one per type.
class ManagedState {
 public:
  // False when a value of that type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // The registered value, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A shared handle to the running application; copies refer to the same one.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the event with its JSON payload to every listener; may be called from
  // any thread; a failure to deliver is ignored.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  virtual ManagedState& state() = 0;
};
using AppHandlePtr = std::shared_ptr<AppHandle>;

// One call of a page command. Exactly one of `resolve` and `reject` is called, once,
// from any thread; the framework carries the answer to the page. Answers keep the
// order of their object members (the status and the device list have a fixed order).
struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  AppHandlePtr app;
  std::function<void(nlohmann::ordered_json)> resolve;
  std::function<void(std::string)> reject;
};

// The program's handler of its own commands. Returns false for a name it does not
// handle, without answering; the framework then answers "Command <name> not found".
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace plimo::framework
