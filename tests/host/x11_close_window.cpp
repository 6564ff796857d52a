// Waits for a viewable top-level window with the given title, then sends it WM_DELETE_WINDOW, as a
// window manager does when the user closes it. Exit code 0 when the message was sent.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string titleOf(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return title;
}

Window findViewable(Display *display, Window parent, const std::string &wanted)
{
    Window root = 0, ignored = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &ignored, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && titleOf(display, children[i]) == wanted)
            found = children[i];
        else
            found = findViewable(display, children[i], wanted);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TITLE TIMEOUT_SECONDS\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    Display *display = nullptr;
    Window window = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!display)
            display = XOpenDisplay(nullptr);
        if (display && (window = findViewable(display, DefaultRootWindow(display), title)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!window) {
        std::fprintf(stderr, "no viewable window titled \"%s\" appeared\n", title.c_str());
        return 1;
    }
    // Let the first frames settle: the host keeps the window transparent until it has drawn once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    std::printf("asked \"%s\" to close\n", title.c_str());
    return 0;
}
