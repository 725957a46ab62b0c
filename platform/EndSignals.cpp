#include "platform/EndSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {
int gWriteEnd = -1;
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onEndSignal(int) {
  const int saved = errno;
  // Full pipe: a byte is already waiting, which is all the reader needs.
  (void)!::write(gWriteEnd, "x", 1);
  errno = saved;
}
}  // namespace

void unblockAllSignals() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

int watchEndSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  gWriteEnd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kEndSignals) sigaction(s, &sa, nullptr);
  unblockAllSignals();
  return fds[0];
}

bool endSignalPending(int fd) {
  // Signals still waiting first, the pipe after: one delivered in between
  // has written its byte by the time the pipe is looked at.
  sigset_t waiting;
  sigemptyset(&waiting);
  if (sigpending(&waiting) == 0) {
    for (int s : kEndSignals)
      if (sigismember(&waiting, s) == 1) return true;
  }
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace platform
