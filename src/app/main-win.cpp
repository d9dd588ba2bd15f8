// Entry point: the application object, the one window, the message loop.
#include "app/CommandLine.h"
#include "app/HandOverWindow.h"
#include "app/MainForm.h"
#include "base/win/Win.h"
#include "ui/Application.h"

#include <exception>
#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::string commandLine = win::Narrow(GetCommandLineW());
    // Packages opened while the user's window is open go to that window; starts
    // racing each other wait here until the one ahead has its window.
    app::TStartLock startLock;
    const std::vector<std::string> packages = app::PackageArguments(commandLine);
    if (!packages.empty() && app::HandOverToOpenWindow(packages))
        return 0;
    auto& application = ui::Application();
    app::PrepareApplication();
    try {
        app::TfrmMain frmMain(commandLine);
        frmMain.CreateForm();
        startLock.Release(); // the next start finds this window now
        if (!application.Terminated())
            frmMain.Show();
        application.Run();
    } catch (const std::exception& e) {
        application.HandleException(e);
        return 1;
    }
    return 0;
}
