#pragma once
// The conversion run: driver, window search, conversion loop.
// One line's road: runProgram -> runConversion -> searchWindow ->
// convertLines -> writeCompactLine / writeFullLine -> unit files.

#include <cstdint>

namespace tio {

// Run state, static for the whole run.
extern int32_t IGRIDBEG;  // grid index of the first grid point at or above WLBEG
extern int32_t IWLBEG;    // window ends as line-list codes
extern int32_t IWLEND;
extern int32_t IWL1;      // code of record 1
extern int32_t NREC;      // records in the line list
extern int32_t ISTART;    // first record to convert
extern int32_t NCONV;     // lines converted in this run
extern int32_t NFULL;     // full line records written in this run

// The program: one complete run, failures turned into diagnostics.
// Returns the exit status (0, or the failure number).
int runProgram();

// The driver's steps from the table build to the control record rewrite.
// Failures propagate as UnitFailure.
void runConversion();

// Grid index of the first synthesis grid point at or above wlbeg.
int32_t firstGridIndex(double wlbeg, double ratiolg);

// Window search: counts the records, reports the first and last line and
// finds ISTART. False when nothing is to be converted.
bool searchWindow();

// Converts records ISTART..NREC up to the first one beyond the window.
void convertLines();

// One step of convertLines: converts the packed record in IIIIIII (record
// number `record`), or skips it with a warning when its codes index outside
// the tables. False when it lies beyond the window and the loop must stop.
bool convertPackedLine(int64_t record);

}  // namespace tio
