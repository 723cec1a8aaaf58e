#pragma once
// Every record layout the system reads or writes, one module each, and the
// frame they share.

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/framewalk.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/recordframe.h"
#include "records/synthesisgrid.h"
#include "records/truncation.h"
