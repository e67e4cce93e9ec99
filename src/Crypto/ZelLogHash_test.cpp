/*
 * Tests what the log returns for sensitive strings as the hashing flag, the key and the calling
 * threads vary. One helper passes a string through the log and returns the result as text, and
 * another recognises a code by its form, since the random key rules out fixed expected values. The
 * fixture brings the module up and down around a test; the cases about lost keys and separate runs
 * manage that themselves. The hashing flag is global to the log, so tests put it back to 0.
 */
#include "Crypto/ZelLogHash.h"

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Utils/ZelString.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/ZelHeapAllocator.h"

namespace {

using zeltest::HeapAllocate;
using zeltest::HeapDeallocate;

// One static allocator serves all the strings, including those made by several threads at once.
ZelAllocator *Heap()
{
    static ZelAllocator heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

// What the log makes of a sensitive string under the current settings.
std::string Hash(const std::string &text)
{
    ZelString source, destination;
    ZelStringConstructCStrLen(&source, text.data(), ZelUint(text.size()), Heap());
    // The old content makes it visible if the log returns the destination without replacing what
    // it held.
    ZelStringConstructCStr(&destination, "previous", Heap());
    const ZelString *result = ZelLogHashString(&source, &destination);
    std::string out = result != nullptr ? std::string(ZelStringCStr(result), ZelStringLength(result)) : "<null>";
    ZelStringDestruct(&destination);
    ZelStringDestruct(&source);
    return out;
}

// A 20-byte code is written as 40 lower-case hex digits.
bool IsCode(const std::string &s)
{
    return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ZelLogHashTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelLogHashInitialize()); }
    void TearDown() override
    {
        // Cleared while the log is still up, so that the next test does not begin with hashing on.
        ZelLogSetHashStrings(0);
        ZelLogHashUninitialize();
    }
};

TEST_F(ZelLogHashTest, OffCopiesOnHashes)
{
    // The last name has a zero byte in the middle: it must be taken by length, not cut to "a". The
    // two addresses differ only in the case of one letter.
    const std::string names[] = {"", "alice@example.org", "Alice@example.org", std::string("a\0b", 3)};
    // Off, and any flag but 1: an exact copy.
    for (ZelInt flag : {0, 2, -1}) {
        ZelLogSetHashStrings(flag);
        for (const std::string &n : names) EXPECT_EQ(Hash(n), n);
    }
    ZelLogSetHashStrings(1);
    std::vector<std::string> codes;
    for (const std::string &n : names) {
        const std::string code = Hash(n);
        EXPECT_TRUE(IsCode(code)) << code;
        EXPECT_EQ(Hash(n), code); // the same within the run
        // Each code is compared with all earlier ones, so every pair of names is checked.
        for (const std::string &other : codes) EXPECT_NE(code, other);
        codes.push_back(code);
    }
}

// The key is made per run: two processes give unrelated codes for the same string.
TEST(ZelLogHash, CodesDifferBetweenRuns)
{
    auto runInChild = [] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string code;
            if (ZelLogHashInitialize()) {
                ZelLogSetHashStrings(1);
                code = Hash("alice@example.org");
                // An empty code fails IsCode below, so an unstable hash turns into exit status 1.
                if (Hash("alice@example.org") != code) code.clear();
                ZelLogHashUninitialize();
            }
            const bool ok = IsCode(code) && write(fds[1], code.data(), code.size()) == ssize_t(code.size());
            // _exit skips the exit handlers and static destructors that the child inherited from
            // the test process.
            _exit(ok ? 0 : 1);
        }
        // The parent must drop its own write end, or read would wait forever if the child exits
        // without writing.
        close(fds[1]);
        char buffer[40] = {};
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        close(fds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return std::string(buffer, n > 0 ? size_t(n) : 0);
    };
    const std::string first = runInChild(), second = runInChild();
    EXPECT_TRUE(IsCode(first));
    EXPECT_TRUE(IsCode(second));
    EXPECT_NE(first, second);
}

// Once the key is gone while the log stays up, hashed strings are left out, never shown.
TEST(ZelLogHash, WithoutAKeyStringsAreLeftOut)
{
    // This separate hold on the log keeps it up after the hash module has released its own.
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelLogHashInitialize());
    ASSERT_TRUE(ZelLogHashInitialize());
    ZelLogSetHashStrings(1);
    ZelLogHashUninitialize();
    EXPECT_TRUE(IsCode(Hash("bob"))); // still counted up once
    ZelLogHashUninitialize();
    EXPECT_EQ(Hash("bob"), "");
    ZelLogSetHashStrings(0);
    EXPECT_EQ(Hash("bob"), "bob");
    ZelLogUninitialize();
    // The random module went down with the key.
    ZelUint8 b[4];
    // Nothing else in this test brought the random module up, so the last release of the hash
    // module must have shut it down.
    EXPECT_FALSE(ZelRandomGetBytes(b, sizeof(b)));
}

// Threads hashing at once share one keyed context: each still gets the code it would get alone.
class ThreadsLogHash : public ZelLogHashTest {};

TEST_F(ThreadsLogHash, ConcurrentCallersGetTheirOwnCodes)
{
    ZelLogSetHashStrings(1);
    constexpr int kThreads = 8, kRounds = 200;
    std::vector<std::string> names, expected;
    for (int t = 0; t < kThreads; ++t) {
        // Lengths differ widely, from 13 bytes for thread 0 to 272 for thread 7, so bytes mixed
        // between callers would change the codes.
        names.push_back("participant-" + std::to_string(t) + std::string(size_t(t) * 37, 'x'));
        // Taken before any thread starts, so these are the codes of undisturbed calls under the
        // same key.
        expected.push_back(Hash(names.back()));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
                if (Hash(names[size_t(t)]) != expected[size_t(t)]) ++mismatches;
        });
    // After the joins no thread can still add to the count.
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
