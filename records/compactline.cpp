// The compact line's encoder is inline (records/compactline.h); this unit
// keeps the header compiled on its own.
#include "records/compactline.h"
