#include "run/signals.h"

#include <atomic>
#include <csignal>
#include <string_view>

#include "console/console.h"
#include "os/systemdoor.h"
#include "units/linewriter.h"

namespace tio {

namespace {

// Every signal whose default action ends the process and that a user, a
// scheduler or a limit sends: batch systems give notice with USR1, USR2,
// XCPU or ALRM as readily as with TERM. Not here: PIPE and XFSZ, ignored so
// that they surface as refused writes; the faults of a broken program
// (SEGV, BUS, ILL, FPE, TRAP, ABRT, SYS), after which its pending blocks
// cannot be trusted; KILL and STOP, which cannot be caught. Each with the
// name the line of a stopped run gives it.
struct SignalName {
  int number;
  const char* name;
};
constexpr SignalName NAMED_SIGNALS[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};

// Every handled signal: the named ones and the real-time ones.
SignalSet handledSignals() {
  SignalSet handled;
  for (const SignalName& named : NAMED_SIGNALS) handled.add(named.number);
  for (int signalNumber = SystemDoor::firstRealTimeSignal(); signalNumber <= SystemDoor::lastRealTimeSignal(); ++signalNumber) {
    handled.add(signalNumber);
  }
  return handled;
}

using HandlerView = RunSignals::HandlerView;

// What the handler sees of the run it serves: the one process-wide object
// of a run, null before and after it.
std::atomic<HandlerView*> ACTIVE_RUN{nullptr};
static_assert(std::atomic<HandlerView*>::is_always_lock_free, "the signal handler reads it");
static_assert(std::atomic<LineWriter*>::is_always_lock_free, "the signal handler reads it");

// Appends text to line at *length, within `size`. Async-signal-safe.
void append(char* line, size_t size, size_t* length, std::string_view text) {
  for (const char c : text) {
    if (*length + 1 < size) line[(*length)++] = c;
  }
}

// Appends a number 0..999. Async-signal-safe.
void appendNumber(char* line, size_t size, size_t* length, int number) {
  char digits[4] = {};
  int at = 3;
  do {
    digits[--at] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && at > 0);
  append(line, size, length, digits + at);
}

// The one line a run stopped by a signal leaves on standard error: which
// signal, and that a plain rerun undoes what the stopped run appended.
// Built without allocating: it is written from the handler.
void sayStoppedBy(const Console& console, int signalNumber) {
  char line[160];
  size_t length = 0;
  append(line, sizeof line, &length, DIAGNOSTIC_TAG);
  append(line, sizeof line, &length, ": stopped by ");
  const char* name = nullptr;
  for (const SignalName& known : NAMED_SIGNALS) {
    if (known.number == signalNumber) name = known.name;
  }
  if (name != nullptr) {
    append(line, sizeof line, &length, name);
  } else {
    append(line, sizeof line, &length, "SIGRTMIN+");
    appendNumber(line, sizeof line, &length, signalNumber - SystemDoor::firstRealTimeSignal());
  }
  append(line, sizeof line, &length, " (signal ");
  appendNumber(line, sizeof line, &length, signalNumber);
  append(line, sizeof line, &length, "); run tioconv again: the next run undoes what this one appended\n");
  console.door().writeWhole(console.errorDescriptor(), -1, line, length);
}

void blockHandledSignals() { SystemDoor::holdSignals(handledSignals()); }

// Ends the process the way the signal would have: its default action,
// raised again and unblocked. The other handled signals are held first, so
// none comes between. Async-signal-safe.
void endBySignal(int signalNumber, const HandlerView* run) {
  blockHandledSignals();
  if (run != nullptr) {
    run->console->eraseProgressLine();
    sayStoppedBy(*run->console, signalNumber);
  }
  SystemDoor::endBySignal(signalNumber);
}

// Between handovers the pending records are handed over here and the run
// ends at once; during one, the handover finishes first and ends the run
// through RunSignals::endIfSignalled. The handler stays in place for the
// whole run: a second signal, of the same kind or another, finds it and
// never the default action, which would stop a handover part-way and cut a
// record. Either way the run ends by the first signal; SIGKILL ends it at
// once.
//
// A signal that lands on a worker thread, sent to it alone (tgkill) or
// picked for it by the system, is passed on to the appending thread: the
// workers never hand records over.
void handOverAndEnd(int signalNumber) {
  HandlerView* run = ACTIVE_RUN.load(std::memory_order_acquire);
  if (run == nullptr) {
    endBySignal(signalNumber, nullptr);
    return;
  }
  if (SystemDoor::currentThread() != run->appendingThread) {
    SystemDoor::passSignal(run->appendingThread, signalNumber);
    return;
  }
  if (run->firstSignal == 0) run->firstSignal = signalNumber;
  LineWriter* writer = run->writer.load(std::memory_order_acquire);
  if (writer != nullptr && !writer->handOverFromSignal()) return;  // a handover under way ends it
  endBySignal(run->firstSignal, run);
}

// One handover at a time: the other signals wait until the first has ended
// it. A signal the run was started with ignored stays ignored.
void installHandler() {
  const SignalSet handled = handledSignals();
  for (int signalNumber = 1; signalNumber < 128; ++signalNumber) {
    if (!handled.has(signalNumber) || SystemDoor::signalIgnored(signalNumber)) continue;
    SystemDoor::handleSignal(signalNumber, handOverAndEnd, handled);
  }
}

}  // namespace

RunSignals::RunSignals(Console& runConsole) {
  view_.appendingThread = SystemDoor::currentThread();
  view_.console = &runConsole;
  ACTIVE_RUN.store(&view_, std::memory_order_release);
  installHandler();
}

RunSignals::~RunSignals() { ACTIVE_RUN.store(nullptr, std::memory_order_release); }

void RunSignals::watch(LineWriter* lineWriter) { view_.writer.store(lineWriter, std::memory_order_release); }

void RunSignals::endIfSignalled() {
  const HandlerView* run = ACTIVE_RUN.load(std::memory_order_acquire);
  if (run != nullptr && run->firstSignal != 0) endBySignal(run->firstSignal, run);
}

void holdTerminatingSignals() { blockHandledSignals(); }

SignalSet signalsWorkersTake() { return handledSignals(); }

}  // namespace tio
