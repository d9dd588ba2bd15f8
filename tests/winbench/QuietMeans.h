#pragma once
// The install flow's means for a benchmark's window-less view: the view's own
// device interface, wait and worker wait.
#include "app/InstallFlow.h"

template <class TView> app::TInstallMeans QuietMeans(TView& view) {
    app::TInstallMeans means;
    means.makeBridge = [&view](const base::TCancelToken& cancel,
                               install::IDeviceBridge::TProgress) {
        return view.MakeDeviceBridge(cancel);
    };
    means.wait = [&view](int ms) { return view.WaitPumping(ms); };
    means.runBeside = [&view](const auto& work, const auto& deliver, const auto& abort) {
        view.RunBeside(work, deliver, abort);
    };
    return means;
}
