#pragma once
#include <utility>

namespace tbm {

// Runs `action` when the scope ends, however it ends (a return, an exception): for the one
// line of clean-up that does not deserve a class of its own.
//   ScopeExit wipe([&] { SecretText::WipeString(pin); });
template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace tbm
