#include "app/ToolRunState.h"

namespace app {

bool TToolRunState::MayCloseNow() {
    if (FDepth == 0)
        return true;
    FCloseRequested = true;
    return false;
}

void TToolRunState::Leave() {
    if (--FDepth == 0 && FCloseRequested) {
        FCloseRequested = false;
        if (FCloseNow)
            FCloseNow();
    }
}

} // namespace app
