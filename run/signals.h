#pragma once
// Block-buffered runs hold records in memory between handovers. SIGINT,
// SIGTERM and SIGHUP then first write out the whole pending records, then
// take their normal effect (the process ends by the signal). A signal that
// the run was started with ignored (nohup) stays ignored.

namespace tio {

void installFlushOnSignal();

}  // namespace tio
