#pragma once

class QWidget;

namespace kar {

// Keeps the top-level `window` off the taskbar and the pager by the
// platform's own means, leaving its stacking and decoration alone. Call it
// each time the window is about to be shown: on X11 the hint is a state of
// the native window that the window manager drops whenever it is hidden,
// and it counts only when set before the window is mapped. Does nothing on
// platforms without such a hint (Wayland, offscreen).
void markSkipTaskbar(QWidget* window);

// How whoever started the program wants its main window shown.
enum class LaunchWish { Normal, Minimised, Maximised };

// The launcher's wish where the system passes one (a Windows shortcut's
// "Run" setting); Normal elsewhere.
LaunchWish launchWish();

} // namespace kar
