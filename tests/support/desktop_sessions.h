// Test support: the desktop sessions a check before the windows meets, as
// one table of cases that scripts/run's check and the tool's own are both
// held to: X displays and Wayland sockets the test serves (bound and
// listening, or bound and not, or gone), and names that name nothing.

#ifndef KAV_TESTS_SUPPORT_DESKTOP_SESSIONS_H_
#define KAV_TESTS_SUPPORT_DESKTOP_SESSIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"

namespace kav::testing {

// Words of a check's refusals: every one says that the tool needs a
// desktop session, and then why: a display that cannot be reached, or a
// DISPLAY that names no display.
inline constexpr const char* kNeedsDesktop = "the tool needs a desktop session";
inline constexpr const char* kCannotBeReached = "cannot be reached";
inline constexpr const char* kNamesNoDisplay = "names no display";

// A socket bound to an address, listening or not; closed when it goes.
class BoundSocket {
 public:
  BoundSocket() = default;
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket() { Close(); }
  void Close();
  // Binds a Unix socket at `path`, or the abstract one `path` names after
  // its leading NUL; false when the address is taken.
  bool BindUnix(const std::string& path, bool listen);
  // Binds a TCP socket at 127.0.0.1:`port`; false when the port is taken.
  bool BindTcp(int port, bool listen);

 private:
  int fd_ = -1;
};

struct DesktopCase {
  enum Expected { kNoSession, kUnreachable, kNoDisplay, kGoesOn };
  // Values of DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and QT_QPA_PLATFORM;
  // those not given are unset.
  std::vector<std::pair<std::string, std::string>> environment;
  Expected expected;
  // What a refusal names besides (the displays that fail, as NAME=VALUE).
  std::vector<std::string> named = {};

  // The environment as assignments, "NAME=VALUE ...", unquoted.
  std::string Describe() const;
  // The value of `name` in the environment; "" where it is unset.
  std::string Value(const char* name) const;
};

// The sockets the cases name, served for as long as the object exists, and
// the cases.
class DesktopSessions {
 public:
  DesktopSessions();
  DesktopSessions(const DesktopSessions&) = delete;
  DesktopSessions& operator=(const DesktopSessions&) = delete;

  // Whether every socket could be bound.
  bool ready() const { return ready_; }
  const std::vector<DesktopCase>& cases() const { return cases_; }

 private:
  BoundSocket x_served_, x_unserved_, tcp_served_, tcp_unserved_, wayland_served_, wayland_stale_;
  TempDir runtime_;
  bool ready_ = false;
  std::vector<DesktopCase> cases_;
};

}  // namespace kav::testing

#endif  // KAV_TESTS_SUPPORT_DESKTOP_SESSIONS_H_
