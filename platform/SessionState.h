#pragma once
// Whether the user's session is the active one at its seat. With fast user
// switching another user's session takes the seat while ours goes on
// running in the background: the mouse and the keys we send are then that
// user's, and we keep our hands off them until ours is back.
//
// The real state comes from logind through sd-login. Its monitor
// descriptor is watched by a QSocketNotifier on the creating thread's
// event loop, so a switch costs no timer and no wake-up while nothing
// changes. Without logind, or with no session of ours, the session counts
// as active: nothing is known that would take the mouse away.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class SessionState {
 public:
  virtual ~SessionState() = default;
  virtual bool active() const = 0;
  // Raised on the creating thread with the new state, only when it changed.
  std::function<void(bool active)> changed;
};

// logind's state of the session of this process or, when the process has
// none, of the user's graphical session: desktops that start their autostart
// entries as units of the user's service manager start us outside any
// session.
class LogindSessionState : public SessionState {
 public:
  LogindSessionState();
  ~LogindSessionState() override;
  bool active() const override;
  // The session followed; empty when there is none (no logind, no session),
  // and the state then stays active.
  std::string sessionId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// A stand-in that tests switch by hand.
class FakeSessionState : public SessionState {
 public:
  explicit FakeSessionState(bool active = true) : active_(active) {}
  bool active() const override { return active_; }
  void setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (changed) changed(active);
  }

 private:
  bool active_;
};

}  // namespace platform
