// The encoder's pool: as many workers as the larger of the bands and the tiles less one, named
// after the encoder, each running what it is given; gone with the encoder.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelTestSync.h"

namespace vp9_encoder_threads_test {
namespace {

struct Names {
    std::mutex mutex;
    std::multiset<std::string> seen;
    zeltest::Counter done;
    zeltest::Gate release;
};

// Holds its worker until released, so that every job runs on a worker of its own.
void RecordName(void *data)
{
    auto *names = static_cast<Names *>(data);
    {
        std::lock_guard<std::mutex> lock(names->mutex);
        names->seen.insert(ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()));
    }
    names->done.Add();
    names->release.Wait();
}

TEST(ThreadsZelVp9EncoderPool, WorkersAreNamedAfterTheEncoder)
{
    ASSERT_TRUE(ZelVp9EncoderInitialize());
    ZelVp9EncoderConfig cfg;
    ASSERT_NE(ZelVp9EncoderConfigConstructDefault_(&cfg, ZelAllocatorGetDefault()), nullptr);
    ASSERT_EQ(ZelVp9EncoderConfigSetResolution(&cfg, 1280, 720), ZEL_VP9_STATUS_Ok);
    ASSERT_NE(ZelVp9EncoderConfigSetMaxThreads(&cfg, 4), nullptr);
    ZelVp9Encoder e;
    ASSERT_EQ(ZelVp9EncoderConstruct(&e, &cfg, ZelAllocatorGetDefault()), &e);
    ASSERT_TRUE(e.poolBuilt);
    const ZelUint workers = ZelThreadPoolGetNumThreads(&e.pool);
    ASSERT_GE(workers, 2u);
    Names names;
    for (ZelUint i = 0; i < workers; ++i) ASSERT_TRUE(ZelThreadPoolExecute(&e.pool, RecordName, &names));
    ASSERT_TRUE(names.done.WaitFor(int(workers)));
    names.release.Open();
    {
        std::lock_guard<std::mutex> lock(names.mutex);
        ASSERT_EQ(names.seen.size(), workers);
        for (const std::string &name : names.seen) EXPECT_EQ(name.rfind("VP9 encoder thread", 0), 0u) << name;
        EXPECT_EQ(std::set<std::string>(names.seen.begin(), names.seen.end()).size(), workers) << "one job per worker";
    }
    ZelVp9EncoderDestruct(&e);
    ZelVp9EncoderConfigDestruct(&cfg);
    ZelVp9EncoderUninitialize();
}

} // namespace
} // namespace vp9_encoder_threads_test
