#pragma once
// Runs a function when the scope ends, however it ends (return or exception), for
// the one-off clean-ups that have no owner type of their own.
#include <utility>

namespace base {

template <typename F> class TScopeExit {
  public:
    explicit TScopeExit(F fn) : FFn(std::move(fn)) {}
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    ~TScopeExit() {
        if (FActive)
            FFn();
    }
    // The clean-up is no longer wanted.
    void Release() { FActive = false; }

  private:
    F FFn;
    bool FActive = true;
};

template <typename F> [[nodiscard]] TScopeExit<F> ScopeExit(F fn) {
    return TScopeExit<F>(std::move(fn));
}

} // namespace base
