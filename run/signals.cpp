#include "run/signals.h"

#include <signal.h>

#include "records/linewriter.h"
#include "run/progress.h"

namespace tio {

namespace {

constexpr int FLUSHING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process the way the signal would have: its default action,
// raised again and unblocked. Async-signal-safe.
void endBySignal(int signalNumber) {
  eraseProgressLineFromSignal();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signalNumber, &standard, nullptr);
  raise(signalNumber);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Between handovers the pending records are handed over here and the run
// ends at once; during one, the handover finishes first and ends the run
// itself (records/linewriter.h). SA_RESETHAND has restored the default
// action, so the same signal again ends the process at once.
void handOverAndEnd(int signalNumber) {
  if (handOverPendingLinesFromSignal(signalNumber)) endBySignal(signalNumber);
}

}  // namespace

void installFlushOnSignal() {
  setSignalEnding(endBySignal);
  struct sigaction action {};
  action.sa_handler = handOverAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // One handover at a time: the other signals wait until the first has ended it.
  for (int signalNumber : FLUSHING_SIGNALS) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : FLUSHING_SIGNALS) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace tio
