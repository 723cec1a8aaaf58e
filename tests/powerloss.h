#pragma once
// What a power loss can leave on the disk, rebuilt from the fault door's
// change log (os/changelog.h). The model is that of a file system that
// promises only what POSIX and fsync promise: each file holds what its last
// fdatasync made durable, plus any prefix of its later writes and cuts, the
// last of them possibly torn (half its bytes, or zeros where an append's
// data should be, with the length reached); each folder holds the names its
// last fsync made durable, plus any prefix of its later creations, renames
// and removals. Every file keeps its own prefix.
//
// A Disk starts from a folder as it stands, taken as durable, and follows
// the log entry by entry; at any entry, crashStates() gives the folders a
// power loss before that entry's call could leave, and restore() puts one
// back into the folder the log was written in. In place, because the runs
// know their files by device and inode and their inputs by times as well:
// a power loss keeps all of them, a copy elsewhere would keep none.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/changelog.h"
#include "testkit.h"

namespace powerloss {

using testkit::Bytes;

// One entry of a change log, with its name, other name and data.
struct LoggedChange {
  tio::ChangeEntry entry;
  std::string name, otherName;
  Bytes data;
  // The call that made it, as a fault plan names it ("write:12:3").
  std::string callName() const;
};

// Every whole entry of the log at `path`, in order (a torn last entry is
// left out).
std::vector<LoggedChange> readChangeLog(const std::string& path);

// How much of one file's changes after its last sync a crash kept: the
// first `kept`, then the next one torn or not at all.
enum class Tear { None, Half, Zeros };
struct FileKeep {
  size_t kept = 0;
  Tear tear = Tear::None;
};

// One state a crash may leave: for every file with changes after its last
// sync, how many it keeps (files not named keep none), and for the folder,
// how many of its changes of names after its last fsync.
struct CrashChoice {
  std::map<int, FileKeep> files;
  size_t namesKept = 0;
  std::string describe;  // e.g. "fort.12 all, fort.14 none, names all"
};

// Which crash states to give at each entry.
enum class Sweep {
  // Per file none, all but the last, all, the last torn in half or zeroed,
  // for every file alike and for each file against the others all or none;
  // names none, all but the last, or all.
  Sampled,
  // Besides, every prefix of every file's changes (each torn both ways)
  // against the others all or none, with every prefix of the names.
  Full,
};

class Disk {
 public:
  // The regular files of `folder` as they stand now, durable. Those named
  // in `inputs` are only read by the runs: the model leaves them out, and
  // restore() never touches them.
  Disk(const std::string& folder, const std::set<std::string>& inputs);

  // The change of one log entry; whether it changed a file or a name of
  // the folder (a power-loss entry changes nothing).
  bool apply(const LoggedChange& change);

  // The states a power loss now could leave, each once (two choices that
  // leave the same bytes under the same names are one state).
  std::vector<CrashChoice> crashStates(Sweep sweep) const;

  // The folder's files (name, bytes) as `choice` leaves them; the inputs
  // are left out.
  std::map<std::string, Bytes> filesAfter(const CrashChoice& choice) const;
  // Makes the folder hold what `choice` leaves: a file that still has its
  // name is rewritten in place (its inode kept), any other one is made
  // anew, and every other file but the inputs is removed.
  void restore(const CrashChoice& choice) const;

 private:
  struct Change {
    bool cut = false;
    int64_t offset = 0;
    Bytes data;
  };
  struct File {
    Bytes durable;
    std::vector<Change> pending;
  };
  struct NameChange {
    tio::ChangeKind kind;
    std::string name, otherName;
    int file = -1;
  };

  int fileOf(uint64_t device, uint64_t inode) const;
  bool inFolder(uint64_t device, uint64_t inode) const;
  static void applyChange(Bytes* bytes, const Change& change, Tear tear);
  Bytes contentAfter(int file, const FileKeep& keep) const;
  std::map<std::string, int> namesAfter(size_t kept) const;
  std::string describeKeep(int file, const FileKeep& keep) const;

  std::string folder_;
  uint64_t folderDevice_ = 0, folderInode_ = 0;
  std::set<std::string> inputs_;
  std::vector<File> files_;
  std::map<std::pair<uint64_t, uint64_t>, int> fileByInode_;
  std::map<int, std::pair<uint64_t, uint64_t>> inodeOfFile_;
  std::map<std::string, int> durableNames_;
  std::vector<NameChange> pendingNames_;
};

}  // namespace powerloss
