#pragma once
// Every catchable terminating signal (signals.cpp names them) first lets the
// pending line records reach their files whole and in pair order
// (units/linewriter.h), then takes its normal effect: the process ends by
// the signal. A second signal, of the same kind or another, never cuts a
// record: the handover under way finishes and the run ends by the first. A
// signal that the run was started with ignored (nohup) stays ignored.
//
// The handler is the process's, so it reaches the run through one
// process-wide pointer: to the run's HandlerView (below), which names the
// line writer whose records it hands over. Nothing else of the run is
// process-wide, and the handler reads nothing else of it.

#include <atomic>
#include <csignal>

#include "os/systemdoor.h"

namespace tio {

class Console;
class LineWriter;

// A run's signal handling, from the start of the run to its end; one at a
// time. Made on the thread that appends the line records: signals that land
// on another are passed on to it.
class RunSignals {
 public:
  // Installs the handler and makes this the run the handler serves; the
  // console's progress line is erased before the process ends by a signal.
  explicit RunSignals(Console& console);
  // The handler stays; with no run it ends the process by the signal at once.
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // The writer whose pending records a signal hands over; null for none.
  void watch(LineWriter* writer);
  // For LineWriter's afterHandover: ends the run by the first signal, when
  // one came during the handover that just ended. Async-signal-safe.
  static void endIfSignalled();

  // All the handler sees of the run, in one place. The process-wide
  // pointer (signals.cpp) points here from the constructor to the
  // destructor; every field is one the handler may read at any moment.
  struct HandlerView {
    // The thread that appends: set once, before the pointer is published.
    ThreadName appendingThread;
    // Its progress line is erased before the process ends: set once.
    Console* console;
    // The writer whose pending records a signal hands over, null for none:
    // stored by watch() alone. Lock-free, so the handler may load it.
    std::atomic<LineWriter*> writer{nullptr};
    // The first signal of the run, 0 before one came: the run ends by it.
    // Stored by the handler alone.
    volatile sig_atomic_t firstSignal = 0;
  };

 private:
  HandlerView view_;
};

// From the start of the control record's rewrite to the exit: the run has
// counted its lines and must end normally, so the handled signals are held
// (and dropped at the exit).
void holdTerminatingSignals();

// The signals a worker thread takes, holding all others: the handled ones.
// A handled signal sent to a worker alone would otherwise wait on it
// forever and be lost; taken there, the handler passes it on to the
// appending thread.
SignalSet signalsWorkersTake();

}  // namespace tio
