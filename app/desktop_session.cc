// The check for a desktop session before Qt starts.  scripts/run holds the
// same rules in its own words, and one table of cases in the tests holds
// both to them.

#include "app/desktop_session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace {

// Whether `platforms` (QT_QPA_PLATFORM: entries separated by ';', each a
// name with its options after ':') names a platform that needs no display:
// Qt tries its entries in order, and these draw into memory, a frame
// buffer or a VNC client.
bool PlatformNeedsNoDisplay(const std::string& platforms) {
  static const std::regex kNoDisplay(
      "(^|;)(offscreen|minimal|minimalegl|vnc|linuxfb|eglfs|vkkhrdisplay)(:[^;]*)?(;|$)");
  return std::regex_search(platforms, kNoDisplay);
}

// Whether `display` names an X display in the form the X client library
// reads, [PROTOCOL/][HOST]:NUMBER[.SCREEN].  It refuses any other value (a
// path to a socket too), and Qt then aborts.
bool XDisplayParses(const std::string& display) {
  static const std::regex kNumberAndScreen("[0-9]+(\\.[0-9]+)?");
  const std::string name = display.substr(display.rfind('/') + 1);  // after the protocol
  const size_t colon = name.rfind(':');
  return colon != std::string::npos && std::regex_match(name.substr(colon + 1), kNumberAndScreen);
}

// A socket a display is served on.
struct Socket {
  enum Kind { kUnix, kAbstract, kTcp } kind;
  std::string where;  // the path, the abstract name, or the host
  long port = 0;      // kTcp
};

// The sockets an X display that parses is served on, as the X client
// library looks for them; `checked` is false for a form this does not
// check (a protocol, an IPv6 or DECnet host), which is taken as it is.
std::vector<Socket> XDisplaySockets(const std::string& display, bool& checked) {
  const size_t colon = display.rfind(':');
  const std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  checked = true;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return {{Socket::kAbstract, path}, {Socket::kUnix, path}};
  }
  if (host.find_first_of("/:") != std::string::npos) {
    checked = false;
    return {};
  }
  // A number past any port leads nowhere.
  const long port = number.size() <= 5 ? 6000 + std::stol(number) : 0;
  return {{Socket::kTcp, host, port}};
}

// The socket a Wayland display is served on: WAYLAND_DISPLAY is its path,
// or its name in XDG_RUNTIME_DIR; none without that folder.
std::vector<Socket> WaylandDisplaySockets(const std::string& display, const std::string& runtime) {
  if (display.starts_with("/")) return {{Socket::kUnix, display}};
  if (runtime.empty()) return {};
  return {{Socket::kUnix, runtime + "/" + display}};
}

// A descriptor closed when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a connection started on the non-blocking `fd` is accepted within
// `milliseconds`.
bool ConnectionMade(int fd, int milliseconds) {
  pollfd poll_fd{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  return ::poll(&poll_fd, 1, milliseconds) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Whether something accepts a connection at `socket`: a remote host gets 3
// seconds.  A Unix socket whose queue is full has a server all the same.
bool Answers(const Socket& socket) {
  if (socket.kind != Socket::kTcp) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t at = socket.kind == Socket::kAbstract ? 1 : 0;  // an abstract name after a NUL
    if (at + socket.where.size() >= sizeof address.sun_path) return false;
    socket.where.copy(address.sun_path + at, socket.where.size());
    const Descriptor fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at +
                                             socket.where.size() + (at == 0 ? 1 : 0));
    return fd.fd >= 0 &&
           (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address), size) == 0 || errno == EAGAIN);
  }
  if (socket.port <= 0 || socket.port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(socket.where.c_str(), std::to_string(socket.port).c_str(), &hints, &found) !=
      0) {
    return false;
  }
  bool answers = false;
  for (addrinfo* a = found; a != nullptr && !answers; a = a->ai_next) {
    const Descriptor fd{
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (fd.fd < 0) continue;
    if (::connect(fd.fd, a->ai_addr, a->ai_addrlen) == 0) {
      answers = true;
    } else if (errno == EINPROGRESS) {
      answers = ConnectionMade(fd.fd, 3000);
    }
  }
  ::freeaddrinfo(found);
  return answers;
}

bool AnyAnswers(const std::vector<Socket>& sockets) {
  for (const Socket& socket : sockets) {
    if (Answers(socket)) return true;
  }
  return false;
}

}  // namespace

std::string WhyNoDesktopSession(const EnvironmentLookup& lookup) {
  if (PlatformNeedsNoDisplay(lookup("QT_QPA_PLATFORM"))) return {};
  const std::string display = lookup("DISPLAY");
  const std::string wayland_display = lookup("WAYLAND_DISPLAY");
  const std::string needs =
      "the tool needs a desktop session (X11 or Wayland) to show its windows, and ";
  if (display.empty() && wayland_display.empty()) {
    return needs +
           "there is none here: neither DISPLAY nor WAYLAND_DISPLAY is set; start it from a "
           "terminal of a desktop session.";
  }
  std::string unparsed;
  std::vector<std::string> unreachable;
  if (!display.empty()) {
    bool checked = false;
    if (!XDisplayParses(display)) {
      unparsed = "DISPLAY=" + display;
    } else if (const std::vector<Socket> sockets = XDisplaySockets(display, checked);
               !checked || AnyAnswers(sockets)) {
      return {};
    } else {
      unreachable.push_back("DISPLAY=" + display);
    }
  }
  if (!wayland_display.empty()) {
    if (AnyAnswers(WaylandDisplaySockets(wayland_display, lookup("XDG_RUNTIME_DIR")))) return {};
    unreachable.push_back("WAYLAND_DISPLAY=" + wayland_display);
  }
  std::vector<std::string> reasons;
  if (!unparsed.empty()) {
    reasons.push_back(unparsed +
                      " names no display (an X display is named [HOST]:NUMBER[.SCREEN], as :0)");
  }
  if (unreachable.size() == 1) {
    reasons.push_back("the desktop session named by " + unreachable[0] +
                      " cannot be reached: nothing answers there");
  } else if (unreachable.size() == 2) {
    reasons.push_back("the desktop sessions named by " + unreachable[0] + " and " + unreachable[1] +
                      " cannot be reached: nothing answers there");
  }
  std::string why = reasons[0];
  if (reasons.size() == 2) why += ", and " + reasons[1];
  return needs + why + "; start it from a terminal of a running desktop session.";
}
