// p2w_xdnd_drop: drops files on an X window the way a file manager does,
// speaking the drag-and-drop protocol of X from a window of its own, so that
// a test can drop onto the real window without a file manager or a window
// manager.
//
//   p2w_xdnd_drop WINDOW X Y FILE...
//
// WINDOW is the target's X window id (decimal or 0x hex), X Y the drop point
// in root coordinates, FILE absolute paths offered as "text/uri-list".
// Exits 0 when the target accepted the drop, took the data and finished; 1
// when it refused or did not answer within 10 s; 2 on bad arguments.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr long kVersion = 5;

// "file://" and the path with every byte outside the unreserved set and '/'
// written as %XX.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

class CDropSource {
 public:
  CDropSource(Display* dpy, Window target) : m_dpy(dpy), m_target(target) {
    m_self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, m_self, PropertyChangeMask);
    m_aware = Intern("XdndAware");
    m_selection = Intern("XdndSelection");
    m_enter = Intern("XdndEnter");
    m_position = Intern("XdndPosition");
    m_status = Intern("XdndStatus");
    m_leave = Intern("XdndLeave");
    m_drop = Intern("XdndDrop");
    m_finished = Intern("XdndFinished");
    m_copy = Intern("XdndActionCopy");
    m_uriList = Intern("text/uri-list");
  }

  // Runs one drop; returns the exit status.
  int Drop(int x, int y, const std::string& data) {
    long version = TargetVersion();
    if (version < 3) {
      std::fprintf(stderr, "p2w_xdnd_drop: the window takes no drops\n");
      return 1;
    }
    m_data = data;
    m_time = ServerTime();
    XSetSelectionOwner(m_dpy, m_selection, m_self, m_time);

    Send(m_enter, {static_cast<long>(m_self), std::min(version, kVersion) << 24, static_cast<long>(m_uriList), 0, 0});
    Send(m_position, {static_cast<long>(m_self), 0, (static_cast<long>(x) << 16) | (y & 0xffff),
                      static_cast<long>(m_time), static_cast<long>(m_copy)});
    XEvent status;
    if (!WaitFor(m_status, &status)) {
      std::fprintf(stderr, "p2w_xdnd_drop: no status from the window\n");
      return 1;
    }
    if (!(status.xclient.data.l[1] & 1)) {
      Send(m_leave, {static_cast<long>(m_self), 0, 0, 0, 0});
      XFlush(m_dpy);
      std::fprintf(stderr, "p2w_xdnd_drop: the window refused the drop\n");
      return 1;
    }
    Send(m_drop, {static_cast<long>(m_self), 0, static_cast<long>(m_time), 0, 0});
    XEvent finished;
    if (!WaitFor(m_finished, &finished)) {
      std::fprintf(stderr, "p2w_xdnd_drop: the drop was not finished\n");
      return 1;
    }
    if (!m_served) {
      std::fprintf(stderr, "p2w_xdnd_drop: the window finished without taking the files\n");
      return 1;
    }
    return 0;
  }

 private:
  ::Atom Intern(const char* name) { return XInternAtom(m_dpy, name, False); }

  long TargetVersion() {
    ::Atom type;
    int format;
    unsigned long count, after;
    unsigned char* prop = nullptr;
    long version = 0;
    if (XGetWindowProperty(m_dpy, m_target, m_aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &prop) ==
            Success &&
        prop && count == 1 && format == 32)
      version = *reinterpret_cast<long*>(prop);
    if (prop) XFree(prop);
    return version;
  }

  // A server time stamp: the time of a property change on our own window.
  Time ServerTime() {
    unsigned char none = 0;
    XChangeProperty(m_dpy, m_self, XA_WM_NAME, XA_STRING, 8, PropModeAppend, &none, 0);
    XEvent ev;
    XWindowEvent(m_dpy, m_self, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }

  void Send(::Atom type, std::initializer_list<long> l) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = m_dpy;
    ev.xclient.window = m_target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    int i = 0;
    for (long v : l) ev.xclient.data.l[i++] = v;
    XSendEvent(m_dpy, m_target, False, NoEventMask, &ev);
    XFlush(m_dpy);
  }

  // Hands our data to whoever asks for the selection while we wait.
  void Serve(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    if (req.selection == m_selection && req.target == m_uriList) {
      ::Atom property = req.property != None ? req.property : req.target;
      XChangeProperty(m_dpy, req.requestor, property, m_uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(m_data.data()), static_cast<int>(m_data.size()));
      reply.xselection.property = property;
      m_served = true;
    }
    XSendEvent(m_dpy, req.requestor, False, NoEventMask, &reply);
    XFlush(m_dpy);
  }

  // Waits up to 10 s for a client message of the given type, serving
  // selection requests meanwhile.
  bool WaitFor(::Atom type, XEvent* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(m_dpy)) {
        XNextEvent(m_dpy, out);
        if (out->type == SelectionRequest) Serve(out->xselectionrequest);
        if (out->type == ClientMessage && out->xclient.message_type == type) return true;
      }
      pollfd pfd{ConnectionNumber(m_dpy), POLLIN, 0};
      poll(&pfd, 1, 100);
    }
    return false;
  }

  Display* m_dpy;
  Window m_target;
  Window m_self;
  ::Atom m_aware, m_selection, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_copy, m_uriList;
  std::string m_data;
  Time m_time = CurrentTime;
  bool m_served = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: p2w_xdnd_drop WINDOW X Y FILE...\n");
    return 2;
  }
  char* end = nullptr;
  Window target = std::strtoul(argv[1], &end, 0);
  if (*end || !target) {
    std::fprintf(stderr, "p2w_xdnd_drop: bad window id: %s\n", argv[1]);
    return 2;
  }
  std::string data;
  for (int i = 4; i < argc; ++i) {
    if (argv[i][0] != '/') {
      std::fprintf(stderr, "p2w_xdnd_drop: not an absolute path: %s\n", argv[i]);
      return 2;
    }
    data += FileUri(argv[i]) + "\r\n";
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "p2w_xdnd_drop: cannot open the display\n");
    return 2;
  }
  int status = CDropSource(dpy, target).Drop(std::atoi(argv[2]), std::atoi(argv[3]), data);
  XCloseDisplay(dpy);
  return status;
}
