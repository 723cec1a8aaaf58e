#pragma once
// A stored field's value as tiodump prints it; the fields themselves are
// the layouts' tables (records/fieldtable.h).

#include <string>

#include "records/fieldtable.h"

namespace tiodump {

// A field's value: exact text for CSV, readable text otherwise; arrays as
// space-separated elements (element i alone when index >= 0).
std::string fieldText(const tio::RecordField& field, const unsigned char* record, bool exact, int index = -1);

}  // namespace tiodump
