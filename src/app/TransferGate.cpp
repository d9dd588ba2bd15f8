/*
 * Guards a count of busy places with one mutex: Enter waits on the condition until a place is free
 * or the gate is closed, Leave gives a place back and wakes one waiter, and Close wakes them all.
 */
#include "app/TransferGate.h"

#include <algorithm>

namespace app {

bool TTransferGate::Enter() {
    std::unique_lock lock(FMutex);
    FFree.wait(lock, [this] { return FClosed || FBusy < FPlaces; });
    if (FClosed)
        return false;
    ++FBusy;
    FMostBusy = std::max(FMostBusy, FBusy);
    return true;
}

void TTransferGate::Leave() {
    {
        std::lock_guard lock(FMutex);
        // A Leave with no place taken leaves the count at zero.
        if (FBusy > 0)
            --FBusy;
    }
    FFree.notify_one();
}

void TTransferGate::Close() {
    {
        std::lock_guard lock(FMutex);
        FClosed = true;
    }
    FFree.notify_all();
}

std::size_t TTransferGate::Busy() const {
    std::lock_guard lock(FMutex);
    return FBusy;
}

std::size_t TTransferGate::MostBusy() const {
    std::lock_guard lock(FMutex);
    return FMostBusy;
}

} // namespace app
