// Entry point: the application object, the one window, the message loop.
#include "app/MainForm.h"
#include "base/win/Win.h"
#include "ui/Application.h"

#include <exception>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    auto& application = ui::Application();
    app::PrepareApplication();
    try {
        app::TfrmMain frmMain(win::Narrow(GetCommandLineW()));
        frmMain.CreateForm();
        if (!application.Terminated())
            frmMain.Show();
        application.Run();
    } catch (const std::exception& e) {
        application.HandleException(e);
        return 1;
    }
    return 0;
}
