// The desktop session the tool's windows need, checked before Qt starts:
// without one, Qt ends the tool in an abort that advises reinstalling it.

#ifndef KAV_APP_DESKTOP_SESSION_H_
#define KAV_APP_DESKTOP_SESSION_H_

#include <functional>
#include <string>

// The value of the environment variable `name`; "" where it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Why the tool cannot show its windows under the environment `lookup`
// reads, as one sentence that says that it needs a desktop session and
// which variable failed ("the tool needs a desktop session (X11 or
// Wayland) to show its windows, and DISPLAY=:7 ... Start it ..."); "" where
// it can.  It can where QT_QPA_PLATFORM names a platform that needs no
// display (offscreen, minimal, vnc, ...), or where DISPLAY or
// WAYLAND_DISPLAY names a display at which something accepts a connection.
// DISPLAY names one in the form the X client library reads,
// [PROTOCOL/][HOST]:NUMBER[.SCREEN]; a path to a socket it does not read.
// scripts/run makes the same check before it builds anything.
std::string WhyNoDesktopSession(const EnvironmentLookup& lookup);

#endif  // KAV_APP_DESKTOP_SESSION_H_
