// A log listener for tests: keeps a copy of every record it admits. Construct it after the log
// is initialised; it adds itself to the log with the given filter and removes itself at the end.
#ifndef ZEL_TESTS_LOG_CAPTURE_H
#define ZEL_TESTS_LOG_CAPTURE_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "common/ZelTestSync.h"

struct ZelCapturedRecord {
    ZelUint level;
    ZelInt category;
    std::string file;
    ZelUint line;
    std::string function;
    std::string message;
    std::string threadName;
    ZelThreadId threadId;
    ZelTime time;
};

class ZelLogCapture {
public:
    explicit ZelLogCapture(const char *filter = "all", ZelAllocator *allocator = nullptr)
    {
        ZelLogListenerConstruct(&listener_, &ZelLogCapture::Callback, this, allocator != nullptr ? allocator : Heap());
        EXPECT_TRUE(ZelLogListenerSetLevelsAndCategories(&listener_, filter, false)) << filter;
        EXPECT_TRUE(ZelLogAddListener(&listener_));
    }
    ~ZelLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    ZelLogCapture(const ZelLogCapture &) = delete;
    ZelLogCapture &operator=(const ZelLogCapture &) = delete;

    ZelLogListener *listener() { return &listener_; }
    std::vector<ZelCapturedRecord> records;
    // Records whose message contains the text; safe while other threads log.
    std::size_t Count(const std::string &text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto &r : records) n += r.message.find(text) != std::string::npos;
        return n;
    }

    // The same, counting only the records written on the given thread.
    std::size_t CountOn(const std::string &text, const ZelThreadId &thread) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto &r : records) n += r.message.find(text) != std::string::npos && ZelThreadIdEqual(&r.threadId, &thread);
        return n;
    }

    // Waits, within the kit's patience, until `n` records contain the text; true once they do.
    // Each record is read once and the wait sleeps between records, so that the threads logging
    // meanwhile are never held up by it (a loop of Count calls scans every record under the lock
    // they log through, and under load starves what it waits for).
    bool WaitForCount(const std::string &text, std::size_t n) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t seen = 0, found = 0;
        auto more = [&] {
            for (; seen < records.size(); ++seen) found += records[seen].message.find(text) != std::string::npos;
            return found >= n;
        };
        return more() || added_.wait_for(lock, zeltest::kPatience, more);
    }

    // The thread of the first record whose message contains the text; false when none does.
    bool ThreadOf(const std::string &text, ZelThreadId *thread) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &r : records) {
            if (r.message.find(text) == std::string::npos) continue;
            *thread = r.threadId;
            return true;
        }
        return false;
    }

    // The messages of the records at the level or more severe (WARNING: warnings, errors and
    // fatal records), one line each, in order; "" when there are none.
    std::string MessagesAtOrAbove(ZelUint level) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string lines;
        for (const auto &r : records) {
            if (r.level <= level) lines += r.message + "\n";
        }
        return lines;
    }

    // MessagesAtOrAbove without the records that only report the time a step took below a second
    // (a socket listener's run, the wait between socket waits, the capture clock's jump): on a
    // busy machine they are the machine's, not a fault of the code under test; a stall of a
    // second or more is never left out.
    std::string FaultsAtOrAbove(ZelUint level) const
    {
        static const std::regex kTimings[] = {
            std::regex(R"(.* took ([0-9]+)(\.[0-9]+)? ?(ms|msec|msecs)([^a-z].*)?$)"),
            std::regex(R"(^About to wait for sockets; ([0-9]+)(\.[0-9]+)? ms elapsed since previous return from socket wait.*)"),
            std::regex(R"(.*capture time jump/skew of at least ([0-9]+) ms detected.*)"),
        };
        std::lock_guard<std::mutex> lock(mutex_);
        std::string lines;
        for (const auto &r : records) {
            if (r.level > level) continue;
            bool timing = false;
            for (const std::regex &t : kTimings) {
                std::smatch m;
                if (std::regex_match(r.message, m, t) && std::stol(m[1].str()) < 1000) timing = true;
            }
            if (!timing) lines += r.message + "\n";
        }
        return lines;
    }

    // The file named by the first record whose message contains the text; empty when none does.
    std::string FileOf(const std::string &text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &r : records) {
            if (r.message.find(text) != std::string::npos) return r.file;
        }
        return std::string();
    }

    // Record i's level and message, read under the lock; false past the last.
    bool Record(std::size_t i, ZelUint *level, std::string *message) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (i >= records.size()) return false;
        *level = records[i].level;
        *message = records[i].message;
        return true;
    }

    static ZelAllocator *Heap()
    {
        static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                    [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
        return &heap;
    }

private:
    static void Callback(ZelLogListener *l, const ZelLogRecord *r)
    {
        auto *self = static_cast<ZelLogCapture *>(l->data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->records.push_back({r->level, r->category, r->file, r->line, r->function, r->message, r->threadName,
                                 r->threadId, r->time});
        self->added_.notify_all();
    }
    ZelLogListener listener_;
    mutable std::mutex mutex_; // between the threads that log and Count
    mutable std::condition_variable added_; // a record was kept
};

#endif
