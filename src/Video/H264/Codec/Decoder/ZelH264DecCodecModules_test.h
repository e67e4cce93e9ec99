// What the decoder's suites over our encoder's streams stand on: both codec modules, started
// before each test and stopped after it, and a ledger allocator that checks what the test gave
// back.
#ifndef ZEL_VIDEO_H264_DEC_CODEC_MODULES_TEST_H
#define ZEL_VIDEO_H264_DEC_CODEC_MODULES_TEST_H

#include <gtest/gtest.h>

#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"

namespace zeltest {

class H264CodecModulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264EncoderInitialize());
        encoderStarted_ = true;
        ASSERT_TRUE(ZelH264DecoderInitialize());
        decoderStarted_ = true;
    }
    void TearDown() override
    {
        if (decoderStarted_) ZelH264DecoderUninitialize();
        if (encoderStarted_) ZelH264EncoderUninitialize();
    }
    ZelLedgerAllocator ledger_;

private:
    bool encoderStarted_ = false, decoderStarted_ = false;
};

} // namespace zeltest

#endif
