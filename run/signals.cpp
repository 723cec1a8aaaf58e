#include "run/signals.h"

#include <signal.h>

#include "records/blockbuffer.h"
#include "run/progress.h"

namespace tio {

namespace {

constexpr int FLUSHING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe throughout. SA_RESETHAND has restored the default action
// and the signal is blocked while the handler runs, so raising it again and
// unblocking it ends the process the way the signal would have.
void flushAndEnd(int signalNumber) {
  flushPendingRecordsFromSignal();
  eraseProgressLineFromSignal();
  raise(signalNumber);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void installFlushOnSignal() {
  struct sigaction action {};
  action.sa_handler = flushAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // One flush at a time: the other signals wait until the first has ended it.
  for (int signalNumber : FLUSHING_SIGNALS) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : FLUSHING_SIGNALS) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace tio
