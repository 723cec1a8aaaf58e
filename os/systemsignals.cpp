// The door's signals and threads (os/systemdoor.h).

#include <pthread.h>
#include <signal.h>

#include "os/systemdoor.h"

namespace tio {

namespace {

// currentThread and passSignal cast between the two types, so a narrower ThreadName would lose
// part of the handle.
static_assert(sizeof(pthread_t) <= sizeof(ThreadName), "a thread's name holds a pthread_t");

constexpr int MOST_SIGNAL = 127;

sigset_t systemSetOf(const SignalSet& signals) {
  sigset_t set;
  sigemptyset(&set);
  // Signal numbers start at 1 and end below NSIG: where NSIG is 65, the loop covers 1 to 64 and
  // MOST_SIGNAL does not bind.
  for (int signalNumber = 1; signalNumber <= MOST_SIGNAL && signalNumber < NSIG; ++signalNumber) {
    if (signals.has(signalNumber)) sigaddset(&set, signalNumber);
  }
  return set;
}

SignalSet signalSetOf(const sigset_t& set) {
  SignalSet signals;
  for (int signalNumber = 1; signalNumber <= MOST_SIGNAL && signalNumber < NSIG; ++signalNumber) {
    if (sigismember(&set, signalNumber) == 1) signals.add(signalNumber);
  }
  return signals;
}

}  // namespace

int SystemDoor::firstRealTimeSignal() { return SIGRTMIN; }

int SystemDoor::lastRealTimeSignal() { return SIGRTMAX; }

void SystemDoor::ignoreSignal(int signalNumber) { signal(signalNumber, SIG_IGN); }

bool SystemDoor::signalIgnored(int signalNumber) {
  struct sigaction previous {};
  // A null new action makes sigaction a pure query, so asking leaves the disposition as it was.
  return sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

void SystemDoor::handleSignal(int signalNumber, void (*handler)(int), const SignalSet& heldWhileHandling) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Without SA_RESTART, a blocking call that the handler interrupts can return EINTR, so its
  // caller must be ready for that.
  action.sa_flags = 0;
  action.sa_mask = systemSetOf(heldWhileHandling);
  sigaction(signalNumber, &action, nullptr);
}

void SystemDoor::holdSignals(const SignalSet& signals) {
  const sigset_t held = systemSetOf(signals);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void SystemDoor::endBySignal(int signalNumber) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signalNumber, &standard, nullptr);
  // If the signal is blocked, as it is inside its own handler, raise only leaves it pending; the
  // unblocking below then delivers it with the default action. If it is not blocked, the default
  // action takes effect here.
  raise(signalNumber);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

SignalSet SystemDoor::holdAllSignalsBut(const SignalSet& kept) {
  sigset_t held;
  sigfillset(&held);
  for (int signalNumber = 1; signalNumber <= MOST_SIGNAL && signalNumber < NSIG; ++signalNumber) {
    if (kept.has(signalNumber)) sigdelset(&held, signalNumber);
  }
  sigset_t previous;
  // SIG_BLOCK adds to the calling thread's mask, so a kept signal that was already held stays
  // held. The mask returned is the one from before, for restoreHeldSignals.
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  return signalSetOf(previous);
}

void SystemDoor::restoreHeldSignals(const SignalSet& held) {
  const sigset_t previous = systemSetOf(held);
  // Replaces the whole mask instead of unblocking, so signals held before holdAllSignalsBut remain
  // held.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ThreadName SystemDoor::currentThread() { return static_cast<ThreadName>(pthread_self()); }

void SystemDoor::passSignal(ThreadName thread, int signalNumber) {
  // Directs the signal at one thread, whose handle must still be valid: not yet joined.
  pthread_kill(static_cast<pthread_t>(thread), signalNumber);
}

}  // namespace tio
