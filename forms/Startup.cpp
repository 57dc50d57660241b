#include "Startup.h"

#include <exception>

#include <QApplication>
#include <QIcon>

#include "Unit1.h"
#include "Unit2.h"
#include "app/Application.h"
#include "app/CrashReport.h"
#include "base/Translate.h"
#include "data/Connection.h"

void CreateWindows(kar::Application& app)
{
    app.setTitle(QStringLiteral("Tasveri_mivok"));

    app.addForm(new TFKaryawan);
    // An ordinary top-level window, so that either window can be in front;
    // kept off the taskbar, so that the program shows one taskbar entry.
    auto* entry = new TFInputKaryawan;
    entry->setSkipTaskbar(true);
    app.addForm(entry);

    app.resolvePendingLinks();
}

int RunProgram(int argc, char** argv)
{
    // No arguments are read: Qt gets the program's name alone, so that its
    // own options (-reverse, -qwindowtitle, -platform, ...) change nothing.
    // Its environment variables still apply.
    static char fallbackName[] = "karyawan";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    QApplication qtApp(qtArgc, qtArgv);
    kar::installTranslation();
    kar::installLastResortReports();
    // The window class and the desktop file name tie the windows to the
    // desktop entry karyawan.desktop, which gives the taskbar and launcher
    // the title "Tasveri_mivok" and the icon.
    QCoreApplication::setApplicationName(QStringLiteral("karyawan"));
    QGuiApplication::setDesktopFileName(QStringLiteral("karyawan"));

    // The store's connection is made (and a server's catalogue read) while
    // the windows are built; the entry window takes it when it opens the store.
    kar::ConnectionPrefetch prefetch(TFInputKaryawan::storeConnectionString(), TFInputKaryawan::storeTable());
    kar::Application app;
    try {
        CreateWindows(app);
    } catch (...) {
        app.reportFatal(std::current_exception());
        app.destroyForms();
        return 1;
    }
    // Looking the icon up reads the icon themes' indexes, which takes longer
    // than making the windows: the windows get it once they have painted.
    kar::afterFirstPaint(&app, [] { QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("karyawan"))); });
    return app.run();
}
