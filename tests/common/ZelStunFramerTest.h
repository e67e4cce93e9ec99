// What the tests of the stream framers that carry STUN share: a fixture that brings the STUN
// module up for each test, a sink that keeps every delivered message, and feeding a range of a
// stream to a framer with that sink.
#ifndef ZEL_TESTS_STUN_FRAMER_TEST_H
#define ZEL_TESTS_STUN_FRAMER_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelStreamFramer.h"
#include "Utils/ZelString.h"
#include "common/ZelStunVectors.h"

namespace zeltest::stun {

class StunModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelStunInitialize()); }
    void TearDown() override { ZelStunUninitialize(); }
};

// Keeps each message the framer delivers (always whole, never with packet information) and then
// runs onMessage, which may destroy or reset the framer from inside the delivery.
struct FramerSink {
    std::vector<Bytes> messages;
    std::function<void()> onMessage;
    static void Deliver(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                        const ZelSocketPacketInfo *info, void *self)
    {
        EXPECT_TRUE(complete);
        EXPECT_EQ(info, nullptr);
        auto *sink = static_cast<FramerSink *>(self);
        sink->messages.emplace_back(data, data + length);
        if (sink->onMessage) sink->onMessage();
    }
};

// Feeds bytes [from, to) to a framer that embeds its ZelStreamFramer as `baseFramer`.
template <typename Framer>
ZelBool FeedFramer(Framer *f, const Bytes &bytes, std::size_t from, std::size_t to, FramerSink &sink)
{
    return f->baseFramer.dataReceived(&f->baseFramer, f, bytes.data() + from, static_cast<ZelUint>(to - from), true,
                                      FramerSink::Deliver, &sink);
}

// Cuts the stream in three at every position and again `stride` bytes on, feeds the parts to a
// new framer each time, and expects exactly `expected` delivered and nothing left buffered.
template <typename Framer>
void ExpectWholeWhereverCut(const Bytes &stream, const std::vector<Bytes> &expected, std::size_t stride,
                            ZelAllocator *allocator, Framer *(*construct)(Framer *, ZelAllocator *),
                            void (*destruct)(Framer *))
{
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t second : {cut, std::min(stream.size(), cut + stride)}) {
            Framer f;
            ASSERT_NE(construct(&f, allocator), nullptr);
            FramerSink sink;
            EXPECT_TRUE(FeedFramer(&f, stream, 0, cut, sink));
            EXPECT_TRUE(FeedFramer(&f, stream, cut, second, sink));
            EXPECT_TRUE(FeedFramer(&f, stream, second, stream.size(), sink));
            EXPECT_EQ(sink.messages, expected) << "cut at " << cut << " and " << second;
            EXPECT_EQ(ZelStringLength(&f.buffer), 0u);
            destruct(&f);
        }
    }
}

} // namespace zeltest::stun

#endif
