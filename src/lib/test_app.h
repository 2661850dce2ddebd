// An application handle for tests: a temporary data home, its own registry and runtime,
// recorded events and a scripted open-file dialog. No display needed.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "src/lib/app_handle.h"
#include "src/lib/command_call.h"
#include "src/lib/dispatch.h"
#include "src/lib/runtime.h"

namespace quillmarsh {

class TestApp : public AppHandle {
 public:
  explicit TestApp(std::optional<std::filesystem::path> home = std::nullopt)
      : home_(std::move(home)) {}

  std::string identifier() const override { return "local.orlenby.desktop"; }
  std::optional<std::filesystem::path> data_home() const override { return home_; }
  StateRegistry& states() override { return states_; }
  Runtime& runtime() override {
    std::lock_guard lock(mutex_);
    if (!runtime_) runtime_ = std::make_unique<Runtime>();
    return *runtime_;
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::optional<std::filesystem::path> pick_file(const FileFilter&) override { return picked_; }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void set_picked(std::optional<std::filesystem::path> p) { picked_ = std::move(p); }

 private:
  std::optional<std::filesystem::path> home_;
  StateRegistry states_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::optional<std::filesystem::path> picked_;
  // Last member: its blocking jobs and tasks may use the members above until it ends.
  std::unique_ptr<Runtime> runtime_;
};

// The answer of one call, or nullopt when the dispatcher did not handle the name.
inline std::optional<CommandAnswer> call_command(AppHandle& app, std::string name,
                                                 nlohmann::json args = nlohmann::json::object(),
                                                 bool bytes = false) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  CommandCall call{std::move(name), std::move(args), bytes,
                   std::make_shared<Responder>(
                       [promise](CommandAnswer a) { promise->set_value(std::move(a)); })};
  if (!dispatch_command(app, std::move(call))) return std::nullopt;
  return future.get();
}

}  // namespace quillmarsh
