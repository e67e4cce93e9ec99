// Stands in for the memory module's trim while a test watches the library ask for its freed
// pages to go back: each return counted, and those that ran on the test's own thread.
#ifndef ZEL_TESTS_MEMORY_RETURN_PROBE_H
#define ZEL_TESTS_MEMORY_RETURN_PROBE_H

#include <atomic>
#include <thread>

#include "Os/ZelMemoryInternal.h"
#include "common/ZelTestSync.h"

namespace zeltest {

// One at a time: it is installed by Install() and the trim it replaced put back by Restore(),
// which answers the trim that was installed until then.
class MemoryReturnProbe {
public:
    Counter returns;
    std::atomic<int> onTestThread{0};

    void Install()
    {
        current_ = this;
        testThread_ = std::this_thread::get_id();
        before_ = ZelMemorySetTrim_(Count);
    }
    ZelMemoryTrimFunction Restore() { return ZelMemorySetTrim_(before_); }
    static void Count()
    {
        if (std::this_thread::get_id() == current_->testThread_) ++current_->onTestThread;
        current_->returns.Add();
    }

private:
    static inline MemoryReturnProbe *current_ = nullptr;
    std::thread::id testThread_;
    ZelMemoryTrimFunction before_ = nullptr;
};

} // namespace zeltest

#endif
