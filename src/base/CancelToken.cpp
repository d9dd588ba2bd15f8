#include "base/CancelToken.h"

#include <vector>

namespace base {

struct TCancelToken::TState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex; // over the actions
    std::map<int, std::function<void()>> actions;
    int nextId = 1;
};

TCancelToken::TCancelToken() : FState(std::make_shared<TState>()) {}

void TCancelToken::Cancel() const {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(FState->mutex);
        if (FState->cancelled.exchange(true))
            return;
        for (auto& [id, action] : FState->actions)
            actions.push_back(std::move(action));
        FState->actions.clear();
    }
    // Outside the lock: an action may end work that unhooks itself meanwhile.
    for (const std::function<void()>& action : actions)
        action();
}

bool TCancelToken::Cancelled() const {
    return FState->cancelled.load();
}

TCancelToken::THook TCancelToken::OnCancel(std::function<void()> action) const {
    {
        std::lock_guard lock(FState->mutex);
        if (!FState->cancelled) {
            const int id = FState->nextId++;
            FState->actions.emplace(id, std::move(action));
            return THook(FState, id);
        }
    }
    action();
    return THook();
}

TCancelToken::THook::THook(THook&& other) noexcept
    : FState(std::move(other.FState)), FId(other.FId) {}

TCancelToken::THook& TCancelToken::THook::operator=(THook&& other) noexcept {
    if (this != &other) {
        THook gone(std::move(*this));
        FState = std::move(other.FState);
        FId = other.FId;
    }
    return *this;
}

TCancelToken::THook::~THook() {
    if (!FState)
        return;
    std::lock_guard lock(FState->mutex);
    FState->actions.erase(FId);
}

} // namespace base
