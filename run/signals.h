#pragma once
// A terminating signal first lets the pending line records reach their files
// whole and in pair order (records/linewriter.h), then takes its normal
// effect: the process ends by the signal. A signal that the run was started
// with ignored (nohup) stays ignored.

namespace tio {

void installFlushOnSignal();

}  // namespace tio
