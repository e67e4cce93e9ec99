// What the tests of the stream framers that carry STUN share: a fixture that brings the STUN
// module up for each test, a sink that keeps every delivered message, and feeding a range of a
// stream to a framer with that sink.
#ifndef ZEL_TESTS_STUN_FRAMER_TEST_H
#define ZEL_TESTS_STUN_FRAMER_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "Stun/ZelStunModule.h"
#include "Transport/ZelStreamFramer.h"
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

} // namespace zeltest::stun

#endif
