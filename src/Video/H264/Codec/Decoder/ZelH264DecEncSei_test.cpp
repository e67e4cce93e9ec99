// The encoder's codec-version message, as its SEI writer puts it in front of intra pictures, read
// by the decode call: the active codec version it carries becomes the decoder's, an unsupported
// one is refused and leaves the decoder's as it was, in Annex B and as a single NAL unit.
#include <gtest/gtest.h>

#include <string>

#include "Video/H264/Codec/Decoder/ZelH264DecCodecModules_test.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSei.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_enc_sei_test {
namespace {

// The encoder's SEI unit of payloadType for a one-layer encoder whose configuration carries
// activeCodecVersion; empty when the encoder cannot be made or refuses.
std::string EncoderSei(ZelAllocator *a, bool annexB, ZelUint activeCodecVersion, ZelUint payloadType)
{
    ZelH264EncoderConfig cfg{};
    if (ZelH264EncoderConfigConstructDefault_(&cfg, a) == nullptr) return {};
    bool ok = ZelH264EncoderConfigConfigureDependencyMode(&cfg, 0) == 0 &&
              ZelH264EncoderConfigSetResolution(&cfg, 320, 180) == 0;
    ZelH264Encoder encoder;
    if (ok) {
        zeltest::EditH264Config(&cfg)->annexB = annexB;
        zeltest::EditH264Config(&cfg)->activeCodecVersion = activeCodecVersion;
        ok = ZelH264EncoderConstruct(&encoder, &cfg, a) == &encoder;
    }
    ZelH264EncoderConfigDestruct(&cfg);
    if (!ok) return {};
    std::string out;
    ZelDataBuffer buffer;
    if (ZelDataBufferConstruct(&buffer, 512, a) != nullptr) {
        if (ZelH264EncoderGetSei_(&encoder, payloadType, &buffer) == 0)
            out.assign(reinterpret_cast<const char *>(buffer.data), buffer.length);
        ZelDataBufferDestruct(&buffer);
    }
    ZelH264EncoderDestruct(&encoder);
    return out;
}

class H264DecEncoderSei : public zeltest::H264CodecModulesTest {};

TEST_F(H264DecEncoderSei, CodecVersionMessageSetsTheDecodersVersion)
{
    struct Case {
        ZelUint sent;       // the encoder's active codec version
        ZelUint32 before;   // the decoder's before the message
        ZelH264Status status;
        ZelUint32 after;
    };
    const Case cases[] = {
        {2, 4, ZEL_H264_STATUS_Success, 2},
        {3, 2, ZEL_H264_STATUS_Success, 3},
        {5, 2, ZEL_H264_STATUS_Success, 5},
        {0, 5, ZEL_H264_STATUS_Success, 2}, // 0 stands for the first version
        {6, 3, ZEL_H264_STATUS_UnsupportedCodecVersion, 3},
    };
    for (bool annexB : {true, false}) {
        SCOPED_TRACE(annexB ? "Annex B" : "single NAL unit");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.sent);
            ZelLedgerAllocator ledger;
            const std::string sei = EncoderSei(ledger, annexB, c.sent, 5);
            ASSERT_FALSE(sei.empty());
            ZelH264DecCfg cfg;
            ZelH264DecCfgConstruct(&cfg);
            ZelH264DecCfgSetAnnexB(&cfg, annexB ? 1 : 0);
            ZelH264Decoder dec{};
            ASSERT_EQ(ZelH264DecoderConstruct(&dec, &cfg, ledger), &dec);
            dec.codecVersion = c.before;
            ZelDataBuffer b{};
            b.data = reinterpret_cast<ZelUint8 *>(const_cast<char *>(sei.data()));
            b.length = ZelUint(sei.size());
            ZelUint32 layers = 7;
            {
                ZelLogCapture log("debug@ZelH264Decoder");
                EXPECT_EQ(ZelH264DecoderDecode(&dec, &b, 0, 0, &layers), c.status);
                if (c.status == ZEL_H264_STATUS_Success) {
                    EXPECT_EQ(log.Count("Setting codec version to " + std::to_string(c.after)), 1u);
                }
            }
            EXPECT_EQ(dec.codecVersion, c.after);
            EXPECT_EQ(layers, 0u) << "an SEI unit completes no layer";
            ZelH264DecoderDestruct(&dec);
            ZelH264DecCfgDestruct(&cfg);
            EXPECT_EQ(ledger.outstanding(), 0u);
        }
    }
}

} // namespace
} // namespace h264_dec_enc_sei_test
