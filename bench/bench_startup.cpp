// Start-up costs of a run: building TABLOG and AIRSHIFT, and loading the
// 22.6 MB level tables of unit 48 from a file already in the page cache,
// into tables already touched and into fresh ones.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "records/leveltables.h"
#include "tables/tables.h"
#include "units/failure.h"
#include "units/leveltablefile.h"
#include "units/leveltablememory.h"
#include "units/unitopen.h"

namespace {

// The door of the benchmarks, as a run's main makes one.
tio::SystemDoor DOOR;


// What making the two tables costs: paid when the program is built
// (tables/tablegen.cpp), no longer by any run.
float tablog[tio::TABLOG_SIZE];
float airshift[tio::AIRSHIFT_SIZE];

void BM_BuildTablog(benchmark::State& state) {
  for (auto _ : state) {
    tio::buildTABLOG(tablog);
    benchmark::DoNotOptimize(tablog);
  }
}
BENCHMARK(BM_BuildTablog)->Unit(benchmark::kMicrosecond);

void BM_BuildAirshift(benchmark::State& state) {
  for (auto _ : state) {
    tio::TABVACAIR(airshift);
    benchmark::DoNotOptimize(airshift);
  }
}
BENCHMARK(BM_BuildAirshift)->Unit(benchmark::kMicrosecond);

// A framed level-table record of the full size with every byte written, so
// the load reads real pages rather than holes.
class LevelTablesFile {
 public:
  LevelTablesFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tioconv-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    path_ = directory_ + "/fort.48";
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    static unsigned char chunk[1 << 20];
    for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
    const int32_t count = static_cast<int32_t>(tio::LEVEL_TABLES_LENGTH);
    bool ok = write(fd, &count, sizeof count) == sizeof count;
    for (size_t left = tio::LEVEL_TABLES_LENGTH; ok && left > 0;) {
      const size_t piece = left < sizeof chunk ? left : sizeof chunk;
      ok = write(fd, chunk, piece) == static_cast<ssize_t>(piece);
      left -= piece;
    }
    ok = ok && write(fd, &count, sizeof count) == sizeof count;
    close(fd);
    ready_ = ok;
  }
  ~LevelTablesFile() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
  bool ready_ = false;
};

// Points unit 48 at the generated file and loads it once, which puts the
// file in the page cache; false (the benchmark skipped) when that fails.
bool prepareLevelTables(benchmark::State& state, tio::LevelTables& tables) {
  static const LevelTablesFile file;
  if (!file.ready()) {
    state.SkipWithError("cannot write the level-table file");
    return false;
  }
  setenv("FORT48", file.path().c_str(), 1);
  try {
    tio::loadLevelTables(tio::openUnit(DOOR, tio::UNIT_LEVEL_TABLES, {}), tables);
  } catch (const tio::UnitFailure& failure) {
    state.SkipWithError(("level tables failed to load: failure " + std::to_string(failure.number)).c_str());
    return false;
  }
  return true;
}

// Tables already touched: the read itself.
void BM_LoadLevelTables(benchmark::State& state) {
  const tio::OwnedLevelTables tables = tio::newLevelTables(DOOR);
  if (!prepareLevelTables(state, *tables)) return;
  for (auto _ : state) {
    tio::loadLevelTables(tio::openUnit(DOOR, tio::UNIT_LEVEL_TABLES, {}), *tables);
    benchmark::DoNotOptimize(tables->ETIO);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(tio::LEVEL_TABLES_LENGTH));
}
BENCHMARK(BM_LoadLevelTables)->Unit(benchmark::kMillisecond);

// What a run pays: tables just made, as a run makes them (2 MiB pages
// advised, nothing touched), so the read also faults their pages in.
void BM_LoadLevelTablesIntoFreshStorage(benchmark::State& state) {
  {
    const tio::OwnedLevelTables tables = tio::newLevelTables(DOOR);
    if (!prepareLevelTables(state, *tables)) return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    tio::OwnedLevelTables tables = tio::newLevelTables(DOOR);
    state.ResumeTiming();
    tio::loadLevelTables(tio::openUnit(DOOR, tio::UNIT_LEVEL_TABLES, {}), *tables);
    benchmark::DoNotOptimize(tables->ETIO);
    state.PauseTiming();
    tables.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(tio::LEVEL_TABLES_LENGTH));
}
BENCHMARK(BM_LoadLevelTablesIntoFreshStorage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
