// What the process holds at one moment that a module left up would keep: heap bytes in use
// (counted block by block, under every allocator), threads, open files and registered log
// categories. Two footprints taken around an operation that must leave nothing behind compare
// equal.
#ifndef ZEL_TESTS_PROCESS_FOOTPRINT_H
#define ZEL_TESTS_PROCESS_FOOTPRINT_H

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "Os/ZelLog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEL_TESTS_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TESTS_SANITIZER_HEAP 1
#endif
#ifdef ZEL_TESTS_SANITIZER_HEAP
// The sanitizers' allocator answers this (declared here: g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace zeltest {

// The bytes of the heap's blocks handed out and not given back, whatever the allocator keeps
// cached for reuse (ZelProcessFootprint.cpp).
std::size_t HeapBytesInUse();

struct ProcessFootprint {
    std::size_t heapBytes = 0;
    std::size_t threads = 0;
    std::size_t files = 0;
    int logCategories = 0;

    static ProcessFootprint Now()
    {
        ProcessFootprint f;
        f.heapBytes = HeapBytesInUse();
        f.threads = Entries("/proc/self/task");
        f.files = Entries("/proc/self/fd");
        f.logCategories = ZelLogCategoryGetCount();
        return f;
    }

    bool operator==(const ProcessFootprint &) const = default;

private:
    static std::size_t Entries(const char *directory)
    {
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(directory); it != std::filesystem::directory_iterator(); ++it) ++n;
        return n;
    }
};

// The names of the process's threads, as the kernel shows them.
inline std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// The scheduling state of one of the process's threads ('R' running, 'S' asleep in a wait, ...),
// or '\0' once the thread is gone.
inline char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    // The name in parentheses may hold blanks: the state follows its closing one.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

inline std::ostream &operator<<(std::ostream &out, const ProcessFootprint &f)
{
    return out << "{heap bytes " << f.heapBytes << ", threads " << f.threads << ", open files " << f.files
               << ", log categories " << f.logCategories << "}";
}

} // namespace zeltest

#endif
