// One writer thread and one reader thread share a data buffer without a lock: every byte
// arrives once, in order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioDataBuffer.h"
#include "common/ZelLedgerAllocator.h"

namespace {

TEST(ThreadsZelAudioDataBuffer, AWriterAndAReaderPassEveryByteInOrder)
{
    ASSERT_TRUE(ZelAudioInitialize());
    {
        ZelLedgerAllocator ledger;
        ZelAudioDataBuffer b;
        // 97 bytes hold at most 96, and chunks of 61 and 40 make the copies wrap at changing
        // offsets.
        ASSERT_NE(ZelAudioDataBufferConstruct(&b, 97, ledger), nullptr);
        constexpr std::size_t kTotal = 200000;
        std::thread writer([&] {
            std::size_t sent = 0;
            ZelUint8 chunk[61];
            while (sent < kTotal) {
                const std::size_t n = std::min<std::size_t>(sizeof chunk, kTotal - sent);
                // The pattern repeats after 256 bytes, longer than the ring, so losing or
                // repeating one turn of it would show up as wrong values.
                for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<ZelUint8>((sent + i) * 7 + 1);
                std::size_t done = 0;
                while (done < n) {
                    // A write may take part of the chunk or nothing, so the rest is offered again
                    // after yielding.
                    done += ZelAudioDataBufferWrite(&b, chunk + done, static_cast<ZelUint32>(n - done));
                    std::this_thread::yield();
                }
                sent += n;
            }
        });
        std::size_t received = 0, wrong = 0;
        ZelUint8 in[40];
        while (received < kTotal) {
            const ZelUint32 n = ZelAudioDataBufferRead(&b, in, sizeof in);
            // Counted here and checked once at the end, so a mismatch does not stop the reading
            // that the writer depends on.
            for (ZelUint32 i = 0; i < n; ++i) wrong += in[i] != static_cast<ZelUint8>((received + i) * 7 + 1);
            received += n;
            if (n == 0) std::this_thread::yield();
        }
        // The buffer may be destructed only after the writer has stopped using it.
        writer.join();
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(ZelAudioDataBufferGetReadable(&b), 0u);
        ZelAudioDataBufferDestruct(&b);
    }
    ZelAudioUninitialize();
}

} // namespace
