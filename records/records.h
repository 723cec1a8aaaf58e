#pragma once
// Every record layout the system reads or writes, one module each.

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/truncation.h"
#include "records/unitfile.h"
