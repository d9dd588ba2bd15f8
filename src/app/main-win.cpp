// Entry point: the application object, the one window, the message loop.
#include "app/MainForm.h"
#include "ui/Application.h"
#include "ui/Win.h"

#include <exception>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    auto& application = ui::Application();
    application.Initialize();
    application.SetTitle("PomeluxAPK安装助手");
    try {
        app::TfrmMain frmMain(ui::Narrow(GetCommandLineW()));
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
