/*
 * Replays a log of file system changes into a model of one folder, lists the states a power loss
 * could leave, and writes a chosen state back to the real folder. The model keeps two layers:
 * durable bytes and names, and the ordered changes made since the last sync. Disk::apply() adds to
 * the second layer, and a sync folds it into the first. Contents and names are synced separately
 * and meet through a file's index in files_, which stays the same through renames and removals.
 * The constructor must see the folder before the logged changes, and entries must be applied in
 * log order. Listing and restoring leave the model unchanged, so several states can be tried at
 * one point.
 */
#include "powerloss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "os/faultdoor.h"

namespace powerloss {

std::string LoggedChange::callName() const { return tio::callNameOf(entry.call, entry.channelRow, entry.nth); }

// Each entry is a fixed header followed by its name, other name and data, packed without
// separators; the three lengths in the header are the only way to find the next entry.
std::vector<LoggedChange> readChangeLog(const std::string& path) {
  const Bytes log = testkit::readFile(path);
  std::vector<LoggedChange> changes;
  size_t at = 0;
  while (at + sizeof(tio::ChangeEntry) <= log.size()) {
    LoggedChange change;
    // Copied out rather than read through a cast pointer, because names and data of arbitrary
    // length leave later headers unaligned.
    std::memcpy(&change.entry, log.data() + at, sizeof change.entry);
    // A wrong mark in a whole header means the position or the bytes are bad, so it throws; a log
    // that merely ends early stops the loop and keeps the entries before it.
    if (change.entry.magic != tio::CHANGE_ENTRY_MAGIC) throw std::runtime_error("change log damaged at byte " + std::to_string(at));
    const size_t rest = static_cast<size_t>(change.entry.nameLength) + change.entry.otherNameLength + change.entry.dataLength;
    at += sizeof change.entry;
    if (at + rest > log.size()) break;
    const char* text = reinterpret_cast<const char*>(log.data() + at);
    change.name.assign(text, change.entry.nameLength);
    change.otherName.assign(text + change.entry.nameLength, change.entry.otherNameLength);
    const size_t data = at + change.entry.nameLength + change.entry.otherNameLength;
    change.data.assign(log.begin() + static_cast<long>(data), log.begin() + static_cast<long>(data + change.entry.dataLength));
    at += rest;
    changes.push_back(std::move(change));
  }
  return changes;
}

Disk::Disk(const std::string& folder, const std::set<std::string>& inputs) : folder_(folder), inputs_(inputs) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) throw std::runtime_error("no folder " + folder);
  folderDevice_ = static_cast<uint64_t>(info.st_dev);
  folderInode_ = static_cast<uint64_t>(info.st_ino);
  DIR* listing = opendir(folder.c_str());
  while (const dirent* item = readdir(listing)) {
    const std::string name = item->d_name;
    const std::string path = folder + "/" + name;
    // lstat() does not follow links, so symbolic links fail the regular-file test, as do
    // subfolders, "." and "..".
    if (inputs.count(name) > 0 || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int file = static_cast<int>(files_.size());
    files_.push_back({testkit::readFile(path), {}});
    fileByInode_[{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}] = file;
    inodeOfFile_[file] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    durableNames_[name] = file;
  }
  closedir(listing);
}

// Returns -1 for a file the model does not follow, such as an input; apply() then reports that
// nothing changed.
int Disk::fileOf(uint64_t device, uint64_t inode) const {
  const auto found = fileByInode_.find({device, inode});
  return found == fileByInode_.end() ? -1 : found->second;
}

bool Disk::inFolder(uint64_t device, uint64_t inode) const {
  return device == folderDevice_ && inode == folderInode_;
}

bool Disk::apply(const LoggedChange& change) {
  const tio::ChangeEntry& e = change.entry;
  switch (e.kind) {
    case tio::ChangeKind::Created: {
      if (!inFolder(e.folderDevice, e.folderInode)) return false;
      // An inode number comes back only once nothing names the file it
      // numbered: the name made now is a new file.
      const int file = static_cast<int>(files_.size());
      // If the inode number was used before, later writes now go to the new index. The old entry
      // stays in files_, since durable names may still lead to it after a crash.
      fileByInode_[{e.device, e.inode}] = file;
      inodeOfFile_[file] = {e.device, e.inode};
      files_.push_back({});
      pendingNames_.push_back({e.kind, change.name, {}, file});
      return true;
    }
    case tio::ChangeKind::Wrote:
    case tio::ChangeKind::Cut: {
      const int file = fileOf(e.device, e.inode);
      if (file < 0) return false;
      // For a cut, the offset is the new length of the file.
      files_[static_cast<size_t>(file)].pending.push_back({e.kind == tio::ChangeKind::Cut, e.offset, change.data});
      return true;
    }
    case tio::ChangeKind::SyncedFile: {
      const int file = fileOf(e.device, e.inode);
      if (file < 0) return false;
      File& synced = files_[static_cast<size_t>(file)];
      // Replays the waiting changes in order onto the durable bytes. Names are untouched: a file
      // synced under a new name can still lose that name until the folder is synced.
      for (const Change& pending : synced.pending) applyChange(&synced.durable, pending, Tear::None);
      synced.pending.clear();
      return true;
    }
    case tio::ChangeKind::SyncedFolder:
      if (!inFolder(e.device, e.inode)) return false;
      durableNames_ = namesAfter(pendingNames_.size());
      pendingNames_.clear();
      return true;
    case tio::ChangeKind::Renamed:
    case tio::ChangeKind::Removed:
      if (!inFolder(e.folderDevice, e.folderInode)) return false;
      // No index is stored here: which file the name means depends on the changes before it, so
      // namesAfter() looks it up during replay.
      pendingNames_.push_back({e.kind, change.name, change.otherName, -1});
      return true;
    case tio::ChangeKind::PowerLost:
      return false;
  }
  return false;
}

void Disk::applyChange(Bytes* bytes, const Change& change, Tear tear) {
  if (change.cut) {
    // A cut has no half-way state: with either tear the length stays as it was, the same result as
    // not keeping the cut.
    if (tear == Tear::None) bytes->resize(static_cast<size_t>(change.offset), 0);
    return;
  }
  const size_t offset = static_cast<size_t>(change.offset);
  const size_t before = bytes->size();
  const size_t end = offset + change.data.size();
  switch (tear) {
    case Tear::None:
      // A write beyond the end fills the gap with zeros: 4 bytes at offset 10 of a 6-byte file
      // give 14 bytes, with 6 to 9 zero.
      if (bytes->size() < end) bytes->resize(end, 0);
      std::copy(change.data.begin(), change.data.end(), bytes->begin() + static_cast<long>(offset));
      return;
    case Tear::Half: {
      // Rounds down, so a torn 5-byte write leaves its first 2 bytes and a 1-byte write leaves
      // none.
      const size_t half = change.data.size() / 2;
      if (bytes->size() < offset + half) bytes->resize(offset + half, 0);
      std::copy(change.data.begin(), change.data.begin() + static_cast<long>(half), bytes->begin() + static_cast<long>(offset));
      return;
    }
    // For 8 bytes held and 6 written at offset 6, the length becomes 12: bytes 6 and 7 keep their
    // old values and 8 to 11 are zero.
    case Tear::Zeros:
      // The length reached the disk, the appended bytes did not; bytes the
      // write went over keep what they held.
      if (before < end) bytes->resize(end, 0);
      return;
  }
}

// Builds the content on a copy of the durable bytes. A count beyond the waiting changes means all
// of them, and a tear then has nothing to act on.
Bytes Disk::contentAfter(int file, const FileKeep& keep) const {
  const File& f = files_[static_cast<size_t>(file)];
  Bytes bytes = f.durable;
  const size_t kept = std::min(keep.kept, f.pending.size());
  for (size_t i = 0; i < kept; ++i) applyChange(&bytes, f.pending[i], Tear::None);
  if (keep.tear != Tear::None && kept < f.pending.size()) applyChange(&bytes, f.pending[kept], keep.tear);
  return bytes;
}

// Replays the first `kept` name changes over a copy of the durable names. Order matters: a file
// created as A and then renamed to B is found under A only if the creation was replayed first.
std::map<std::string, int> Disk::namesAfter(size_t kept) const {
  std::map<std::string, int> names = durableNames_;
  for (size_t i = 0; i < kept && i < pendingNames_.size(); ++i) {
    const NameChange& change = pendingNames_[i];
    if (change.kind == tio::ChangeKind::Created) {
      names[change.name] = change.file;
    } else if (const auto from = names.find(change.name); from != names.end()) {
      // The index is read before the erase, which invalidates the iterator. A rename onto a taken
      // name replaces its entry, so the file that was there drops out of the result unless another
      // name leads to it.
      const int file = from->second;
      names.erase(from);
      if (change.kind == tio::ChangeKind::Renamed) names[change.otherName] = file;
    }
  }
  return names;
}

std::map<std::string, Bytes> Disk::filesAfter(const CrashChoice& choice) const {
  std::map<std::string, Bytes> files;
  for (const auto& [name, file] : namesAfter(choice.namesKept)) {
    const auto keep = choice.files.find(file);
    // A file the choice does not mention gets the default, its durable bytes alone.
    files[name] = contentAfter(file, keep == choice.files.end() ? FileKeep{} : keep->second);
  }
  return files;
}

// Removes first and writes second. A name now held by a different file must be gone before the
// open, or the bytes would go into that file's inode instead of a new one.
void Disk::restore(const CrashChoice& choice) const {
  const std::map<std::string, Bytes> files = filesAfter(choice);
  const std::map<std::string, int> names = namesAfter(choice.namesKept);
  // Names are gathered before anything is unlinked, because POSIX leaves open what readdir()
  // returns for entries removed during the listing.
  std::vector<std::string> present;
  DIR* listing = opendir(folder_.c_str());
  while (const dirent* item = readdir(listing)) {
    if (item->d_name[0] != '.') present.push_back(item->d_name);
  }
  closedir(listing);
  for (const std::string& name : present) {
    const std::string path = folder_ + "/" + name;
    struct stat info;
    if (inputs_.count(name) > 0 || lstat(path.c_str(), &info) != 0) continue;
    const auto wanted = names.find(name);
    // The name alone is not enough: it must still lead to the inode the model recorded for that
    // file. If a kept state undoes a rename from A to B, the file at B is removed and A is made
    // anew.
    const bool sameFile = wanted != names.end() && S_ISREG(info.st_mode) && inodeOfFile_.count(wanted->second) > 0 &&
                          inodeOfFile_.at(wanted->second) == std::pair<uint64_t, uint64_t>{info.st_dev, info.st_ino};
    if (!sameFile && unlink(path.c_str()) != 0) throw std::runtime_error("cannot remove " + path);
  }
  for (const auto& [name, bytes] : files) {
    // In place: an existing file is written over and cut, never made anew.
    const std::string path = folder_ + "/" + name;
    // Without O_TRUNC, so the old bytes stay until overwritten; the ftruncate() below drops what
    // lies beyond the new length. A short write counts as failure.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                         ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (fd >= 0) close(fd);
    if (!written) throw std::runtime_error("cannot restore " + path);
  }
}

// Uses the name the file has once all waiting name changes are applied, whatever the choice keeps;
// a file with no name by then is shown by its index.
std::string Disk::describeKeep(int file, const FileKeep& keep) const {
  std::string name = "file " + std::to_string(file);
  for (const auto& [n, f] : namesAfter(pendingNames_.size())) {
    if (f == file) name = n;
  }
  const size_t pending = files_[static_cast<size_t>(file)].pending.size();
  std::string kept = keep.kept == 0 ? "none" : keep.kept == pending ? "all" : std::to_string(keep.kept);
  if (keep.tear != Tear::None) kept += keep.tear == Tear::Half ? " then half of the next" : " then zeros for the next";
  return name + " " + kept + " of " + std::to_string(pending);
}

namespace {

// The choices for one file of `pending` changes: none, all, all but the
// last, and all but the last with the last torn either way.
std::vector<FileKeep> sampledKeeps(size_t pending) {
  // Any nonzero count gives five choices in the same order, which crashStates() relies on to pair
  // them by position. With one change some coincide, and the duplicates are dropped there.
  std::vector<FileKeep> keeps = {{0, Tear::None}, {pending, Tear::None}};
  if (pending >= 1) {
    keeps.push_back({pending - 1, Tear::None});
    keeps.push_back({pending - 1, Tear::Half});
    keeps.push_back({pending - 1, Tear::Zeros});
  }
  return keeps;
}

// Gives 3 * pending + 1 choices: for two changes, three each at 0 and 1 kept, and one at 2.
std::vector<FileKeep> everyKeep(size_t pending) {
  std::vector<FileKeep> keeps;
  for (size_t kept = 0; kept <= pending; ++kept) {
    keeps.push_back({kept, Tear::None});
    if (kept < pending) {
      keeps.push_back({kept, Tear::Half});
      keeps.push_back({kept, Tear::Zeros});
    }
  }
  return keeps;
}

}  // namespace

// Combines each count of kept names with each pattern of kept file changes, then drops choices
// with equal results. It varies one file at a time against a uniform rest, so the number of
// choices grows with the sum of the files' changes, not their product.
std::vector<CrashChoice> Disk::crashStates(Sweep sweep) const {
  std::vector<int> changing;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i].pending.empty()) changing.push_back(static_cast<int>(i));
  }
  const size_t names = pendingNames_.size();
  std::vector<size_t> nameKeeps = {0, names};
  if (names >= 1) nameKeeps.push_back(names - 1);
  if (sweep == Sweep::Full) {
    // Fills in the counts not yet listed: for four name changes 0, 4 and 3 are there, and this
    // adds 1 and 2.
    for (size_t kept = 1; kept + 1 < names; ++kept) nameKeeps.push_back(kept);
  }
  const auto pendingOf = [&](int file) { return files_[static_cast<size_t>(file)].pending.size(); };

  std::vector<CrashChoice> choices;
  const auto add = [&](const std::map<int, FileKeep>& keeps, size_t namesKept) {
    CrashChoice choice{keeps, namesKept, {}};
    for (const auto& [file, keep] : keeps) choice.describe += describeKeep(file, keep) + ", ";
    choice.describe += "names " + std::to_string(namesKept) + " of " + std::to_string(names);
    choices.push_back(std::move(choice));
  };
  for (const size_t namesKept : nameKeeps) {
    // Every file alike: the i-th of the sampled choices of each.
    for (size_t shape = 0; shape < sampledKeeps(1).size(); ++shape) {
      std::map<int, FileKeep> keeps;
      for (const int file : changing) keeps[file] = sampledKeeps(pendingOf(file))[shape];
      add(keeps, namesKept);
    }
    // One file against the others, all or none.
    for (const int file : changing) {
      const std::vector<FileKeep> own = sweep == Sweep::Full ? everyKeep(pendingOf(file)) : sampledKeeps(pendingOf(file));
      for (const FileKeep& keep : own) {
        for (const bool othersAll : {true, false}) {
          std::map<int, FileKeep> keeps;
          for (const int other : changing) keeps[other] = {othersAll ? pendingOf(other) : 0, Tear::None};
          // Replaces the entry the loop above also made for this file.
          keeps[file] = keep;
          add(keeps, namesKept);
        }
      }
    }
  }
  // Each state once.
  std::vector<CrashChoice> unique;
  std::set<std::map<std::string, Bytes>> seen;
  for (CrashChoice& choice : choices) {
    // Compares the resulting names and bytes, not the choices, so the first choice that gives a
    // state is kept, with its description.
    if (seen.insert(filesAfter(choice)).second) unique.push_back(std::move(choice));
  }
  return unique;
}

}  // namespace powerloss
