#include "Startup.h"

#include <exception>

#include <QApplication>
#include <QIcon>

#include "Unit1.h"
#include "Unit2.h"
#include "app/Application.h"
#include "base/Translate.h"

void CreateWindows(kar::Application& app)
{
    app.setTitle(QStringLiteral("Tasveri_mivok"));

    app.addForm(new TFKaryawan);
    // The entry window is a window of its own, transient for the browser and
    // of the dialog kind: window managers and taskbars keep such windows
    // above their main window and off the taskbar, so the program shows one
    // taskbar entry. It keeps the border of a main window (title, system
    // menu, minimise, maximise, close).
    auto* entry = new TFInputKaryawan(FKaryawan);
    entry->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    app.addForm(entry);

    app.resolvePendingLinks();
}

int RunProgram(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    kar::installTranslation();
    // The window class and the desktop file name tie the windows to the
    // desktop entry karyawan.desktop, which gives the taskbar and launcher
    // the title "Tasveri_mivok" and the icon.
    QCoreApplication::setApplicationName(QStringLiteral("karyawan"));
    QGuiApplication::setDesktopFileName(QStringLiteral("karyawan"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("karyawan")));

    kar::Application app;
    try {
        CreateWindows(app);
    } catch (...) {
        app.reportFatal(std::current_exception());
        app.destroyForms();
        return 1;
    }
    return app.run();
}
