#pragma once
// A thread of this process, the one way code above os/ starts one: it is
// born holding every signal but those of `kept` (as the door's
// holdSignalsWhile makes it), so that a signal meant for the run reaches
// the thread that handles it, and it is joined when it is destroyed.

#include <exception>
#include <functional>
#include <thread>

#include "os/systemdoor.h"

namespace tio {

class SystemThread {
 public:
  // Starts `body`; std::system_error when the system gives no thread.
  SystemThread(const SignalSet& kept, std::function<void()> body) {
    // The mask is put back before a refusal goes on up.
    std::exception_ptr refused;
    SystemDoor::holdSignalsWhile(kept, [&] {
      try {
        thread_ = std::thread(std::move(body));
      } catch (...) {
        refused = std::current_exception();
      }
    });
    if (refused) std::rethrow_exception(refused);
  }
  SystemThread(SystemThread&&) noexcept = default;
  SystemThread& operator=(SystemThread&&) noexcept = default;
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;
  ~SystemThread() { join(); }

  // Waits for its body to return; nothing when it was joined before.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace tio
