#include "platform/SessionState.h"

#include <QSocketNotifier>

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// sd-login hands out strings the caller frees.
std::string taken(char* s) {
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

std::string processSession() {
  char* s = nullptr;
  const int r = sd_pid_get_session(0, &s);
  std::string id = taken(s);
  return r < 0 ? std::string() : id;
}

std::string graphicalSession() {
  char* s = nullptr;
  const int r = sd_uid_get_display(::getuid(), &s);
  std::string id = taken(s);
  return r < 0 ? std::string() : id;
}

}  // namespace

struct LogindSessionState::Impl {
  std::string session;
  bool ownSession = false;  // the process's own; else the user's graphical one, which may change
  bool active = true;
  sd_login_monitor* monitor = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;

  void resolve() {
    if (!ownSession) session = graphicalSession();
    // An error (the session gone, logind gone) knows of no other session
    // at the seat: active.
    active = session.empty() || sd_session_is_active(session.c_str()) != 0;
  }
};

LogindSessionState::LogindSessionState() : d(std::make_unique<Impl>()) {
  d->session = processSession();
  d->ownSession = !d->session.empty();
  if (!d->ownSession) d->session = graphicalSession();
  // No session: nothing to follow, and no descriptor to keep.
  if (d->session.empty()) return;
  d->resolve();
  if (sd_login_monitor_new("session", &d->monitor) < 0) {
    d->monitor = nullptr;
    return;
  }
  const int fd = sd_login_monitor_get_fd(d->monitor);
  if (fd < 0) return;
  d->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [this] {
    // Any session's change wakes us; only a change of ours is raised.
    (void)sd_login_monitor_flush(d->monitor);
    const bool was = d->active;
    d->resolve();
    if (d->active != was && changed) changed(d->active);
  });
}

LogindSessionState::~LogindSessionState() {
  d->notifier.reset();
  if (d->monitor) sd_login_monitor_unref(d->monitor);
}

bool LogindSessionState::active() const { return d->active; }

std::string LogindSessionState::sessionId() const { return d->session; }

}  // namespace platform
