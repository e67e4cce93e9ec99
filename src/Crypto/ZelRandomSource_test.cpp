#include "Crypto/ZelRandomSource.h"

#include "Crypto/ZelAes.h"
#include "Crypto/ZelRandomSourceInternal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using zel::crypto::RandomBufferRemaining;
using Block = std::array<ZelUint8, 16>;

class ZelRandomSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelRandomInitialize()); }
    void TearDown() override { ZelRandomUninitialize(); }
};

Block Draw()
{
    Block b{};
    EXPECT_TRUE(ZelRandomGetBytes(b.data(), b.size()));
    return b;
}

// Small requests come out of the 500-byte buffer; what cannot serve a request is dropped and
// the buffer refilled; requests over 500 bytes are generated straight into the caller's buffer.
TEST_F(ZelRandomSourceTest, BufferAccounting)
{
    // The default pseudo-random generator's seed took 8 bytes at initialisation.
    ASSERT_EQ(RandomBufferRemaining(), 492u);
    struct Step {
        size_t length, remainingAfter;
    } const steps[] = {
        {0, 492},   // nothing drawn
        {501, 491}, // 500 direct, one byte from the buffer
        {491, 0},   // exactly what is left
        {1, 499},   // empty: refilled
        {600, 399}, // 500 direct, 100 from the buffer
        {400, 100}, // more than is left: the 399 are dropped
        {1000, 0},  // 500 direct, then the remaining 500 from a fresh buffer
    };
    std::vector<ZelUint8> seen;
    for (const Step &s : steps) {
        std::vector<ZelUint8> out(s.length + 1, 0xee);
        ASSERT_TRUE(ZelRandomGetBytes(out.data(), s.length));
        EXPECT_EQ(out.back(), 0xee); // nothing written past the request
        EXPECT_EQ(RandomBufferRemaining(), s.remainingAfter) << s.length;
        seen.insert(seen.end(), out.begin(), out.end() - 1);
    }
    // No 16-byte window of everything drawn repeats (nothing was handed out twice).
    std::set<std::vector<ZelUint8>> windows;
    for (size_t i = 0; i + 16 <= seen.size(); i += 16) windows.insert({seen.begin() + i, seen.begin() + i + 16});
    EXPECT_EQ(windows.size(), seen.size() / 16);
    EXPECT_FALSE(ZelRandomGetBytes(nullptr, 1));
}

TEST_F(ZelRandomSourceTest, CountedInitialisation)
{
    ASSERT_TRUE(ZelRandomInitialize());
    ZelRandomUninitialize();
    EXPECT_NE(Draw(), Draw());
    EXPECT_LT(ZelRandomIntBelow(ZelRandomGetDefault(), 10), 10u);
}

TEST(ZelRandomSource, NothingBeforeInitialisation)
{
    ZelUint8 b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ZelRandomGetBytes(b, sizeof(b)));
    EXPECT_EQ(b[0], 1);
    ASSERT_TRUE(ZelRandomInitialize());
    EXPECT_TRUE(ZelRandomGetBytes(b, sizeof(b)));
    ZelRandomUninitialize();
    EXPECT_FALSE(ZelRandomGetBytes(b, sizeof(b)));
    EXPECT_EQ(ZelAesGetImplementation()->encryptBlock, nullptr); // the crypto module went with it
}

// The default generator is the 48-bit generator behind a mutex, seeded from the CTR_DRBG:
// uniform choices below a bound reach every value, doubles stay strictly inside (0, 1).
TEST_F(ZelRandomSourceTest, DefaultPseudoRandomGenerator)
{
    ZelRandom *r = ZelRandomGetDefault();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ops->getBytes, ZelLockedRandomFill);
    std::set<ZelUint> values;
    for (int i = 0; i < 2000; ++i) {
        const ZelUint v = ZelRandomIntBelow(r, 7);
        ASSERT_LT(v, 7u);
        values.insert(v);
        const double d = ZelRandomDouble(r);
        ASSERT_GT(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_EQ(values.size(), 7u);
}

// Each run seeds the default generator anew: two initialisations give different sequences.
TEST(ZelRandomSource, DefaultGeneratorIsSeededPerInitialisation)
{
    auto sequence = [] {
        EXPECT_TRUE(ZelRandomInitialize());
        ZelUint8 b[32];
        ZelLockedRandomFill(ZelRandomGetDefault(), b, sizeof(b));
        ZelRandomUninitialize();
        return std::vector<ZelUint8>(b, b + sizeof(b));
    };
    EXPECT_NE(sequence(), sequence());
}

// A child made by fork never repeats its parent's bytes, nor a sibling's.
TEST_F(ZelRandomSourceTest, ForkedChildrenReseed)
{
    const Block parentBefore = Draw();
    std::vector<Block> fromChildren;
    for (int child = 0; child < 2; ++child) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Block b{};
            const bool ok = ZelRandomGetBytes(b.data(), b.size());
            const ssize_t n = ok ? write(fds[1], b.data(), b.size()) : -1;
            _exit(n == ssize_t(b.size()) ? 0 : 1);
        }
        close(fds[1]);
        Block b{};
        EXPECT_EQ(read(fds[0], b.data(), b.size()), ssize_t(b.size()));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        fromChildren.push_back(b);
    }
    const Block parentAfter = Draw();
    const std::set<Block> all = {parentBefore, parentAfter, fromChildren[0], fromChildren[1]};
    EXPECT_EQ(all.size(), 4u);
}

// Many threads draw from both sources at once; no 16-byte draw repeats.
class ThreadsRandomSource : public ZelRandomSourceTest {};

TEST_F(ThreadsRandomSource, ManyThreadsDrawAtOnce)
{
    constexpr int kThreads = 8, kDraws = 300;
    std::vector<std::vector<Block>> drawn(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn, &failures] {
            ZelRandom *r = ZelRandomGetDefault();
            std::vector<ZelUint8> big(700 + size_t(t));
            for (int i = 0; i < kDraws; ++i) {
                Block b{};
                if (!ZelRandomGetBytes(b.data(), b.size())) ++failures;
                drawn[size_t(t)].push_back(b);
                if (ZelRandomIntBelow(r, 1000) >= 1000) ++failures;
                if (i % 50 == 0 && !ZelRandomGetBytes(big.data(), big.size())) ++failures;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<Block> all;
    for (const auto &v : drawn) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kDraws));
}

} // namespace
