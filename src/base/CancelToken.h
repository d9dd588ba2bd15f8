#pragma once
// One way to call off work that blocks. Whoever owns the work cancels the token;
// every blocking call it was handed looks at it between its steps, and a call
// that sleeps in the system (a socket read, a child process) hooks an action
// onto it that wakes the call (closes the socket, ends the child). Copies share
// one state, so a token handed to a worker thread sees the owner's Cancel.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

class TCancelToken {
    struct TState;

  public:
    // A token of its own, not cancelled.
    TCancelToken();

    // From any thread, once or more: Cancelled is true from now on, and each
    // action hooked runs once, on this thread.
    void Cancel() const;
    bool Cancelled() const;

    // Keeps an action hooked for as long as it lives; the action runs at the
    // Cancel, or at once when the token is cancelled already.
    class THook {
      public:
        THook() = default;
        THook(THook&& other) noexcept;
        THook& operator=(THook&& other) noexcept;
        THook(const THook&) = delete;
        THook& operator=(const THook&) = delete;
        ~THook();

      private:
        friend class TCancelToken;
        THook(std::shared_ptr<TState> state, int id) : FState(std::move(state)), FId(id) {}
        std::shared_ptr<TState> FState;
        int FId = 0;
    };
    [[nodiscard]] THook OnCancel(std::function<void()> action) const;

  private:
    std::shared_ptr<TState> FState;
};

} // namespace base
