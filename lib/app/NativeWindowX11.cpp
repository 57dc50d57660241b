/*
 * Adds two skip states to a window's _NET_WM_STATE property through Qt's own X11 connection; a
 * build without xcb gets an empty function instead. The property is read, merged and written back
 * whole, so the states read from it survive. The launch wish is a constant Normal here.
 */
#include "app/NativeWindow.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(KAR_HAVE_XCB) && QT_CONFIG(xcb)
#define KAR_X11_HINTS 1
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>
#endif

namespace kar {

#if defined(KAR_X11_HINTS)

namespace {

// Waits for the server's reply, so each call costs a round trip. The 0 lets the server create a
// missing atom, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The atoms of the window's _NET_WM_STATE as it stands, so that states set
// by others are kept.
std::vector<xcb_atom_t> currentStates(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    std::vector<xcb_atom_t> states;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: 12 bytes give 3 atoms.
        states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

} // namespace

void markSkipTaskbar(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    // winId() creates the native window if there is none yet, so the property can be set before
    // the window is mapped.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t property = internAtom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> states = currentStates(c, id, property);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t atom = internAtom(c, name);
        if (atom != XCB_ATOM_NONE && std::find(states.begin(), states.end(), atom) == states.end())
            states.push_back(atom);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    // xcb queues requests in a buffer; the flush sends the change now instead of with some later
    // request.
    xcb_flush(c);
}

#else

void markSkipTaskbar(QWidget* /*window*/) {}

#endif

LaunchWish launchWish()
{
    // X11 and Wayland launchers pass no such wish to the program; a window
    // manager rule may still minimise or maximise the window as it maps.
    return LaunchWish::Normal;
}

} // namespace kar
