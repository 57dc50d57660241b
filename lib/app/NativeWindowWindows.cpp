#include "app/NativeWindow.h"

#include <QTimer>
#include <QWidget>

#include <windows.h>

#include <shobjidl.h>

namespace kar {

void markSkipTaskbar(QWidget* window)
{
    if (!window)
        return;
    // The shell gives a shown top-level window without an owner a taskbar
    // button; its taskbar list takes the button off again once it exists.
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    QTimer::singleShot(0, window, [hwnd] {
        ITaskbarList* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                    reinterpret_cast<void**>(&list))))
            return;
        if (SUCCEEDED(list->HrInit()))
            list->DeleteTab(hwnd);
        list->Release();
    });
}

LaunchWish launchWish()
{
    // The launcher's wish: a shortcut set to "Minimised" or "Maximised".
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    if (!(info.dwFlags & STARTF_USESHOWWINDOW))
        return LaunchWish::Normal;
    switch (info.wShowWindow) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        return LaunchWish::Minimised;
    case SW_SHOWMAXIMIZED:
        return LaunchWish::Maximised;
    default:
        return LaunchWish::Normal;
    }
}

} // namespace kar
