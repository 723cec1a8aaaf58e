/*
 * Turns a plain or bzip2 file into lines held in one reusable block. nextLine looks for a line
 * feed in the block and, finding none, moves the unfinished line to the front and calls fill,
 * which reads the file directly or takes chunks from Prefetch. For a .bz2 name a second thread
 * runs decompress and queues its chunks, so the file descriptor and the decompressor belong to
 * that thread until it is joined. The queue and its flags are shared under one mutex. Refused
 * reads and damaged data are thrown as std::runtime_error, those of the thread rethrown in the
 * reader.
 */
#include "tools/pack/textsource.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "os/systemthread.h"

#if TIOPACK_BZIP2
#include <bzlib.h>
#endif

namespace tiopack {

namespace {

// The line and its feed share the block, so 4194303 bytes of text is the most that fits.
constexpr size_t BLOCK_LENGTH = size_t{1} << 22;   // the longest line a file may hold
constexpr size_t RAW_LENGTH = size_t{1} << 20;     // compressed bytes read at a time
constexpr size_t CHUNK_LENGTH = size_t{1} << 20;   // decompressed bytes handed over at a time
constexpr size_t CHUNKS_AHEAD = 8;

[[noreturn]] void failed(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path);
}

[[noreturn]] void refused(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

}  // namespace

bool canReadBzip2() { return TIOPACK_BZIP2 != 0; }

std::string noBzip2Text(const std::string& path) {
  return path + " is bzip2-compressed and this tiopack was built without libbz2 (Debian: libbz2-dev); "
                "decompress it first (bunzip2 -k) and give the plain file";
}

bool isBzip2Name(std::string_view path) { return path.size() > 4 && path.substr(path.size() - 4) == ".bz2"; }

#if TIOPACK_BZIP2
struct TextSource::Decompressor {
  bz_stream stream{};
  bool open = false;
  std::unique_ptr<char[]> raw{new char[RAW_LENGTH]};
  bool rawAtEnd = false;

  // The clearing also drops next_in and avail_in, so a caller that still has input must put them
  // back.
  void begin(const std::string& path) {
    stream = bz_stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) failed("cannot start decompressing", path);
    open = true;
  }
  ~Decompressor() {
    if (open) BZ2_bzDecompressEnd(&stream);
  }
};
#else
// bzip2_ is a unique_ptr to this type, which has to be complete where TextSource is destroyed,
// even when the pointer stays null.
struct TextSource::Decompressor {};
#endif

// Chunks of decompressed text from the thread that makes them to the
// reader; at most CHUNKS_AHEAD wait. An empty chunk ends the text; a
// failure on the thread reaches the reader after the chunks before it.
struct TextSource::Prefetch {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<char>> ready;
  std::exception_ptr failure;
  bool finished = false;
  bool stopping = false;
  std::vector<char> current;
  size_t taken = 0;
  std::optional<tio::SystemThread> thread;

  void run(TextSource& source) {
    try {
      for (;;) {
        std::vector<char> chunk(CHUNK_LENGTH);
        // Decompressing outside the lock lets the reader empty the queue meanwhile. decompress
        // fills the chunk unless the text ends, so a short chunk is followed by an empty one,
        // which is the end mark.
        chunk.resize(source.decompress(chunk.data(), chunk.size()));
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return ready.size() < CHUNKS_AHEAD || stopping; });
        if (stopping) return;
        const bool last = chunk.empty();
        ready.push_back(std::move(chunk));
        changed.notify_all();
        if (last) return;
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      failure = std::current_exception();
      changed.notify_all();
    }
  }

  size_t take(char* into, size_t room) {
    if (taken == current.size()) {
      // Once the empty chunk was taken the thread makes no more and nothing would wake the wait
      // below, so the end is remembered here.
      if (finished) return 0;
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return !ready.empty() || failure; });
      if (ready.empty()) std::rethrow_exception(failure);
      current = std::move(ready.front());
      ready.pop_front();
      taken = 0;
      changed.notify_all();
      if (current.empty()) {
        finished = true;
        return 0;
      }
    }
    const size_t length = std::min(room, current.size() - taken);
    std::memcpy(into, current.data() + taken, length);
    taken += length;
    return length;
  }

  ~Prefetch() {
    {
      // The flag is set under the mutex so that a thread about to wait on a full queue cannot miss
      // the wake-up. One that is decompressing finishes its chunk first, and the join waits for
      // that.
      const std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    if (thread.has_value()) thread->join();
  }
};

TextSource::TextSource(tio::SystemDoor& door, const std::string& path)
    : door_(door), path_(path), block_(new char[BLOCK_LENGTH]) {
  if (isBzip2Name(path) && !canReadBzip2()) {
    throw std::runtime_error(noBzip2Text(path));
  }
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::Read, tio::CHANNEL_OTHER);
  if (opened.refused()) refused("cannot open", path, opened.error);
  fd_ = static_cast<int>(opened.value);
#if TIOPACK_BZIP2
  if (isBzip2Name(path)) {
    bzip2_ = std::make_unique<Decompressor>();
    prefetch_ = std::make_unique<Prefetch>();
    // Holding every signal: they reach the program's own thread.
    prefetch_->thread.emplace(tio::SignalSet{}, [this] { prefetch_->run(*this); });
  }
#endif
}

TextSource::~TextSource() {
  // The thread reads fd_ and uses bzip2_, so it is joined before the file is closed.
  prefetch_.reset();
  if (fd_ >= 0) door_.closeFile(fd_);
}

size_t TextSource::readRaw(char* into, size_t room) {
  const tio::SystemResult got = door_.readNext(fd_, into, room);
  if (got.refused()) refused("cannot read", path_, got.error);
  return static_cast<size_t>(got.value);
}

size_t TextSource::fill(char* into, size_t room) {
  if (prefetch_) return prefetch_->take(into, room);
  return readRaw(into, room);
}

size_t TextSource::decompress(char* into, size_t room) {
#if TIOPACK_BZIP2
  Decompressor& d = *bzip2_;
  size_t produced = 0;
  while (produced < room) {
    if (d.stream.avail_in == 0 && !d.rawAtEnd) {
      const size_t got = readRaw(d.raw.get(), RAW_LENGTH);
      if (got == 0) d.rawAtEnd = true;
      d.stream.next_in = d.raw.get();
      d.stream.avail_in = static_cast<unsigned>(got);
    }
    if (!d.open) {
      // Before the first stream or after one's end: another, or the file's end.
      if (d.stream.avail_in == 0) break;
      // begin clears the whole stream, yet the bytes left in raw already belong to the next
      // stream, so their place is saved and restored.
      char* const in = d.stream.next_in;
      const unsigned left = d.stream.avail_in;
      d.begin(path_);
      d.stream.next_in = in;
      d.stream.avail_in = left;
    }
    const unsigned before = static_cast<unsigned>(room - produced);
    d.stream.next_out = into + produced;
    d.stream.avail_out = before;
    const int status = BZ2_bzDecompress(&d.stream);
    produced += before - d.stream.avail_out;
    if (status == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&d.stream);
      d.open = false;
    } else if (status != BZ_OK) {
      failed("damaged bzip2 data in", path_);
    } else if (d.stream.avail_in == 0 && d.rawAtEnd && before == d.stream.avail_out) {
      // No input is left and the last call gave no bytes, while the stream has not ended. Output
      // may still come from bytes already taken in, hence the comparison of before with avail_out.
      failed("bzip2 data cut short in", path_);
    }
  }
  return produced;
#else
  (void)into;
  (void)room;
  return 0;
#endif
}

bool TextSource::nextLine(std::string_view* line) {
  for (;;) {
    const char* begin = block_.get() + start_;
    const void* feed = std::memchr(begin, '\n', end_ - start_);
    if (feed != nullptr) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - begin);
      *line = std::string_view(begin, length);
      start_ += length + 1;
      ++lineNumber_;
      return true;
    }
    if (atEnd_) {
      if (start_ == end_) return false;
      *line = std::string_view(begin, end_ - start_);  // a last line without its line feed
      start_ = end_;
      ++lineNumber_;
      return true;
    }
    // Keep the unfinished line, then read behind it.
    std::memmove(block_.get(), begin, end_ - start_);
    end_ -= start_;
    start_ = 0;
    // A full block would ask fill for 0 bytes, and its answer of 0 would pass for the end of the
    // file.
    if (end_ == BLOCK_LENGTH) failed("a line longer than 4 MiB in", path_);
    const size_t got = fill(block_.get() + end_, BLOCK_LENGTH - end_);
    if (got == 0) atEnd_ = true;
    end_ += got;
  }
}

// A last line without a feed gains one, so a file's text comes back ending in a line feed unless
// it is empty.
std::string readWholeText(tio::SystemDoor& door, const std::string& path) {
  TextSource source(door, path);
  std::string text;
  std::string_view line;
  while (source.nextLine(&line)) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

}  // namespace tiopack
