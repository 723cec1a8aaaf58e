#pragma once
// Every catchable terminating signal (signals.cpp names them) first lets the pending line records reach their files
// whole and in pair order (records/linewriter.h), then takes its normal
// effect: the process ends by the signal. A second signal, of the same kind
// or another, never cuts a record: the handover under way finishes and the
// run ends by the first. A signal that the run was started with ignored
// (nohup) stays ignored.

#include <signal.h>

namespace tio {

void installFlushOnSignal();

// From the start of the control record's rewrite to the exit: the run has
// counted its lines and must end normally, so the handled signals are held
// (and dropped at the exit).
void holdTerminatingSignals();

// The signals a worker thread holds: all but the handled ones. A handled
// signal sent to a worker alone would otherwise wait on it forever and be
// lost; taken there, the handler passes it on to the main thread.
void holdSignalsForWorkers(sigset_t* held);

}  // namespace tio
