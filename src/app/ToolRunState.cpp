#include "app/ToolRunState.h"

namespace app {

TToolRunState::TCloseStep TToolRunState::RequestClose() {
    if (FDepth == 0)
        return TCloseStep::CloseNow;
    if (FTransferring && !FCancel.Cancelled())
        return TCloseStep::AskFirst;
    // A package read or a device check is only waited for; the user has
    // left, so its tool is ended and nothing that would follow it starts.
    ConfirmClose();
    return TCloseStep::AfterCancel;
}

void TToolRunState::ConfirmClose() {
    FCloseRequested = true;
    FCancel.Cancel();
}

void TToolRunState::Leave() {
    if (--FDepth == 0) {
        FCancel = base::TCancelToken();
        if (FCloseRequested) {
            FCloseRequested = false;
            if (FCloseNow)
                FCloseNow();
        }
    }
}

} // namespace app
