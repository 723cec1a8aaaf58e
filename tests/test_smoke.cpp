/*
 * Runs tioconv once on a one-record line list in a fresh folder and compares its whole printed
 * output as one string, so a changed blank, digit or line order fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include "testkit.h"

using namespace testkit;

TEST(Run, ConvertsTheWorkedExampleLine) {
  TempDir dir;
  writeUnitFiles(dir, packedLine({}), {});
  const RunResult run = runTioconv(dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " FIRST LINE IS        1  IWL  12429219   WL    499.9999\n"
            " LAST LINE IS         1  IWL  12429219   WL    499.9999\n"
            "         1         1         1\n"
            "         1         1         1\n"
            "         1 IS FIRST LINE\n"
            "    499.8605\n"
            "           1\n"
            "         0 IS LAST LINE\n"
            "    499.8605\n"
            "         1 LINES WRITTEN ON TAPE 12\n");
}
