#include "tests/support/desktop_sessions.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

namespace kav::testing {

namespace {

namespace fs = std::filesystem;

bool Bind(int& fd, int family, sockaddr* address, socklen_t size, bool listen) {
  fd = ::socket(family, SOCK_STREAM, 0);
  // Nothing accepts: each connection a check makes stays queued, so the
  // queue holds more than all the cases make.
  return fd >= 0 && ::bind(fd, address, size) == 0 && (!listen || ::listen(fd, 64) == 0);
}

// The first X display number from 7100 on whose sockets are free, bound at
// its abstract socket (listening or not, as `listen` says); -1 for none.
int BindFreeXDisplay(BoundSocket& socket, bool listen) {
  for (int number = 7100; number < 8000; ++number) {
    const std::string file = "/tmp/.X11-unix/X" + std::to_string(number);
    if (!fs::exists(file) && socket.BindUnix(std::string(1, '\0') + file, listen)) return number;
  }
  return -1;
}

// The first X display number from 100 on whose TCP port (6000 and the
// number) is free, bound at that port; -1 for none.
int BindFreeTcpDisplay(BoundSocket& socket, bool listen) {
  for (int number = 100; number < 1000; ++number) {
    if (socket.BindTcp(6000 + number, listen)) return number;
  }
  return -1;
}

}  // namespace

void BoundSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool BoundSocket::BindUnix(const std::string& path, bool listen) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::copy(path.begin(), path.end(), address.sun_path);
  if (Bind(fd_, AF_UNIX, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size()), listen)) {
    return true;
  }
  Close();
  return false;
}

bool BoundSocket::BindTcp(int port, bool listen) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Bind(fd_, AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address, listen)) {
    return true;
  }
  Close();
  return false;
}

std::string DesktopCase::Describe() const {
  std::string text;
  for (const auto& [name, value] : environment) {
    text += (text.empty() ? "" : " ") + name + "=" + value;
  }
  return text;
}

std::string DesktopCase::Value(const char* name) const {
  for (const auto& [n, value] : environment) {
    if (n == name) return value;
  }
  return {};
}

DesktopSessions::DesktopSessions() {
  // Displays that answer, and displays at which nothing does: an X display
  // on its abstract socket and one over TCP, each bound but not listening,
  // a Wayland socket left behind by a server that is gone, and names with
  // no socket at all.
  const int x_live = BindFreeXDisplay(x_served_, true);
  const int x_dead_number = BindFreeXDisplay(x_unserved_, false);
  const int tcp_live = BindFreeTcpDisplay(tcp_served_, true);
  const int tcp_dead_number = BindFreeTcpDisplay(tcp_unserved_, false);
  const std::string runtime = runtime_.path();
  ready_ = x_live >= 0 && x_dead_number >= 0 && tcp_live >= 0 && tcp_dead_number >= 0 &&
           wayland_served_.BindUnix(runtime + "/wayland-live", true) &&
           wayland_stale_.BindUnix(runtime + "/wayland-stale", false);
  wayland_stale_.Close();
  const std::string x_dead = std::to_string(x_dead_number);
  const std::string tcp_dead = "127.0.0.1:" + std::to_string(tcp_dead_number);
  const std::pair<std::string, std::string> in_runtime = {"XDG_RUNTIME_DIR", runtime};
  cases_ = {
      {{}, DesktopCase::kNoSession},
      {{{"DISPLAY", ""}}, DesktopCase::kNoSession},  // set, but empty
      {{{"QT_QPA_PLATFORM", "xcb"}}, DesktopCase::kNoSession},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, DesktopCase::kNoSession},
      {{{"DISPLAY", ":" + std::to_string(x_live)}}, DesktopCase::kGoesOn},
      {{{"DISPLAY", ":" + std::to_string(x_live) + ".0"}}, DesktopCase::kGoesOn},
      {{{"DISPLAY", "127.0.0.1:" + std::to_string(tcp_live)}}, DesktopCase::kGoesOn},
      {{{"WAYLAND_DISPLAY", "wayland-live"}, in_runtime}, DesktopCase::kGoesOn},
      {{{"WAYLAND_DISPLAY", runtime + "/wayland-live"}}, DesktopCase::kGoesOn},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, DesktopCase::kGoesOn},
      {{{"QT_QPA_PLATFORM", "xcb;vnc:size=800x600"}}, DesktopCase::kGoesOn},
      {{{"DISPLAY", ":" + x_dead}, {"QT_QPA_PLATFORM", "offscreen"}}, DesktopCase::kGoesOn},
      {{{"DISPLAY", ":" + x_dead}, {"WAYLAND_DISPLAY", "wayland-live"}, in_runtime},
       DesktopCase::kGoesOn},
      {{{"DISPLAY", ":" + x_dead}}, DesktopCase::kUnreachable, {"DISPLAY=:" + x_dead}},
      {{{"DISPLAY", "unix:" + x_dead + ".0"}},
       DesktopCase::kUnreachable,
       {"DISPLAY=unix:" + x_dead + ".0"}},
      {{{"DISPLAY", tcp_dead}}, DesktopCase::kUnreachable, {"DISPLAY=" + tcp_dead}},
      {{{"WAYLAND_DISPLAY", "wayland-stale"}, in_runtime},
       DesktopCase::kUnreachable,
       {"WAYLAND_DISPLAY=wayland-stale"}},
      {{{"WAYLAND_DISPLAY", "wayland-none"}, in_runtime},
       DesktopCase::kUnreachable,
       {"WAYLAND_DISPLAY=wayland-none"}},
      // Without XDG_RUNTIME_DIR, a Wayland display's name leads to no socket.
      {{{"WAYLAND_DISPLAY", "wayland-live"}},
       DesktopCase::kUnreachable,
       {"WAYLAND_DISPLAY=wayland-live"}},
      {{{"DISPLAY", ":" + x_dead}, {"WAYLAND_DISPLAY", "wayland-none"}, in_runtime},
       DesktopCase::kUnreachable,
       {"DISPLAY=:" + x_dead, "WAYLAND_DISPLAY=wayland-none"}},
      // Values that name no display at all, which the X client library
      // refuses before it connects anywhere: a path to a socket among them,
      // even one at which a server answers.
      {{{"DISPLAY", "garbage"}}, DesktopCase::kNoDisplay, {"DISPLAY=garbage"}},
      {{{"DISPLAY", "localhost"}}, DesktopCase::kNoDisplay, {"DISPLAY=localhost"}},
      {{{"DISPLAY", ":x"}}, DesktopCase::kNoDisplay, {"DISPLAY=:x"}},
      {{{"DISPLAY", ":0."}}, DesktopCase::kNoDisplay, {"DISPLAY=:0."}},
      {{{"DISPLAY", "tcp/localhost"}}, DesktopCase::kNoDisplay, {"DISPLAY=tcp/localhost"}},
      {{{"DISPLAY", "/tmp/.X11-unix/X" + std::to_string(x_live)}},
       DesktopCase::kNoDisplay,
       {"DISPLAY=/tmp/.X11-unix/X" + std::to_string(x_live)}},
      {{{"DISPLAY", runtime + "/wayland-live"}},
       DesktopCase::kNoDisplay,
       {"DISPLAY=" + runtime + "/wayland-live"}},
      {{{"DISPLAY", runtime + "/wayland-live.1"}},
       DesktopCase::kNoDisplay,
       {"DISPLAY=" + runtime + "/wayland-live.1"}},
      {{{"DISPLAY", "garbage"}, {"WAYLAND_DISPLAY", "wayland-none"}, in_runtime},
       DesktopCase::kNoDisplay,
       {"DISPLAY=garbage", "WAYLAND_DISPLAY=wayland-none", kCannotBeReached}},
      {{{"DISPLAY", "garbage"}, {"WAYLAND_DISPLAY", "wayland-live"}, in_runtime},
       DesktopCase::kGoesOn},
      {{{"DISPLAY", runtime + "/wayland-live"}, {"WAYLAND_DISPLAY", "wayland-live"}, in_runtime},
       DesktopCase::kGoesOn},
      {{{"DISPLAY", "garbage"}, {"QT_QPA_PLATFORM", "offscreen"}}, DesktopCase::kGoesOn},
  };
}

}  // namespace kav::testing
