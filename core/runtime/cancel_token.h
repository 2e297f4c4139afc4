#pragma once
// CancelToken: a cancellation flag shared by every copy, with child tokens that
// fire with their parent and wake-ups that run when the token fires.
//
// Firing sets the flag, then calls each registered wake-up once, outside every
// lock of the token. A wake-up must do no more than post work to an executor
// (or set an atomic): it runs on the thread that fired, which may be holding
// its own locks. This header has no Asio in it, so that plain file and
// hashing code can check a token without the run time's headers.
//
// A wake-up that a concurrent fire() has already taken may still run once
// after its Registration is dropped: capture what it needs by shared_ptr.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace launcher_core {

class CancelToken {
  struct State;

 public:
  // A new token that has not fired and has no parent.
  CancelToken() : state_(std::make_shared<State>()) {}

  // A new token that fires when this one fires (and can also fire alone).
  // A child of a fired token starts fired.
  CancelToken child() const {
    CancelToken made;
    bool parent_fired = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->fired.load(std::memory_order_acquire)) {
        parent_fired = true;
      } else {
        std::erase_if(state_->children, [](const std::weak_ptr<State>& c) { return c.expired(); });
        state_->children.push_back(made.state_);
      }
    }
    if (parent_fired) made.fire();
    return made;
  }

  // Fires the token and every child. Firing twice does nothing more.
  void fire() const { fire_state(state_); }

  bool is_fired() const { return state_->fired.load(std::memory_order_acquire); }

  // A registered wake-up; dropping it (or calling reset) unregisters it.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept
        : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    Registration& operator=(Registration&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }

    void reset() {
      if (auto state = state_.lock(); state && id_ != 0) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->wakes, [this](const auto& w) { return w.first == id_; });
      }
      state_.reset();
      id_ = 0;
    }

   private:
    friend class CancelToken;
    Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Registers a wake-up that fire() calls once. When the token has already
  // fired, the wake-up is called at once, here, and nothing stays registered.
  [[nodiscard]] Registration on_fire(std::function<void()> wake) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->fired.load(std::memory_order_acquire)) {
        const std::uint64_t id = ++state_->next_id;
        state_->wakes.emplace_back(id, std::move(wake));
        return Registration(state_, id);
      }
    }
    wake();
    return Registration();
  }

  // True when both handles share one token.
  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::atomic<bool> fired{false};
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
    std::vector<std::weak_ptr<State>> children;
  };

  static void fire_state(const std::shared_ptr<State>& state) {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
    std::vector<std::weak_ptr<State>> children;
    {
      std::lock_guard lock(state->mutex);
      if (state->fired.load(std::memory_order_acquire)) return;
      state->fired.store(true, std::memory_order_release);
      wakes.swap(state->wakes);
      children.swap(state->children);
    }
    for (auto& [id, wake] : wakes) wake();
    for (auto& weak : children) {
      if (auto child = weak.lock()) fire_state(child);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace launcher_core
