// What the sample audio plug-ins share: the input-format slot's growth, the modules' categories
// through more than one life of the log, and the packet-overhead estimate.
#include <gtest/gtest.h>

#include <cstring>

#include "Os/ZelLog.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/AudioPluginSamples/ZelAudioPlugInBase.h"
#include "Samples/AudioPluginSamples/ZelL16PlugIn.h"
#include "common/ZelLedgerAllocator.h"

namespace {

namespace base = zel::audioplugin;

TEST(ZelAudioPlugInBase, InputFormatsAppendIn16GrowingAFullVectorToTwiceItsSize)
{
    ZelLedgerAllocator ledger;
    struct Case {
        std::size_t before, capacityAfter;
    } cases[] = {{0, 2}, {3, 6}};
    for (const Case &c : cases) {
        ZelVector_ZelMediaFormat formats;
        ZelVector_ZelMediaFormatConstruct(&formats, ledger);
        ASSERT_TRUE(ZelVector_ZelMediaFormatReserve(&formats, c.before));
        const ZelMediaFormat other{ZEL_AUDIO_FORMAT_FL32};
        for (std::size_t i = 0; i < c.before; ++i) ASSERT_TRUE(ZelVector_ZelMediaFormatPushBack(&formats, &other));
        ASSERT_EQ(std::size_t(formats.capEnd - formats.begin), c.before);
        EXPECT_TRUE(base::GetSupportedFormats(nullptr, &formats));
        EXPECT_EQ(std::size_t(formats.end - formats.begin), c.before + 1);
        EXPECT_EQ(std::size_t(formats.capEnd - formats.begin), c.capacityAfter);
        EXPECT_EQ(formats.end[-1].code, ZEL_AUDIO_FORMAT_IN16);
        ZelVector_ZelMediaFormatDestruct(&formats);
    }
}

TEST(ZelAudioPlugInBase, ThePacketOverheadIs488BitsAPacketAnd15000BeforeTheFirst)
{
    EXPECT_EQ(base::PacketOverhead(48000, 0), 15000u);
    EXPECT_EQ(base::PacketOverhead(48000, 1920), 12200u);
    EXPECT_EQ(base::PacketOverhead(16000, 640), 12200u);
    EXPECT_EQ(base::PacketOverhead(48000, 960), 24400u);
}

TEST(ZelAudioPlugInBase, TheL16ModuleRegistersItsThreeCategoriesOnce)
{
    ASSERT_TRUE(ZelL16PlugInInitialize());
    const ZelInt first[] = {zelL16PlugInLogCategory, zelL16EncoderPlugInLogCategory, zelL16DecoderPlugInLogCategory};
    for (ZelInt c : first) EXPECT_NE(c, -1);
    ASSERT_TRUE(ZelL16PlugInInitialize());
    EXPECT_EQ(zelL16EncoderPlugInLogCategory, first[1]);
    ZelL16PlugInUninitialize();
    ZelL16PlugInUninitialize();
}

// The log forgets its categories when its last user goes; a module brought up again in a later
// life of the log, after another category took the index it had, must log under its own name.
TEST(ZelAudioPlugInBase, EachModuleFindsItsOwnCategoryInALaterLifeOfTheLog)
{
    struct Case {
        const char *name;
        ZelBool (*initialize)(void);
        void (*uninitialize)(void);
        const ZelInt *category;
    } cases[] = {
        {"ZelL16PlugIn", ZelL16PlugInInitialize, ZelL16PlugInUninitialize, &zelL16PlugInLogCategory},
        {"ZelOpusPlugIn", ZelOpusPlugInInitialize, ZelOpusPlugInUninitialize, &zelOpusPlugInLogCategory},
        {"ZelSpeexPlugIn", ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize, &zelSpeexPlugInLogCategory},
        {"ZelRedPlugIn", ZelRedPlugInInitialize, ZelRedPlugInUninitialize, &zelRedPlugInLogCategory},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.initialize()) << c.name;
        const ZelInt before = *c.category;
        c.uninitialize();
        // A new life of the log, whose first registrations take the low indices.
        ASSERT_TRUE(ZelLogInitialize());
        for (int i = 0; i <= before; ++i) {
            static char names[64][24];
            std::snprintf(names[i], sizeof names[i], "Filler%d", i);
            ASSERT_NE(ZelLogRegisterCategory(names[i], "takes an index"), -1);
        }
        ASSERT_TRUE(c.initialize()) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetName(*c.category), c.name);
        c.uninitialize();
        ZelLogUninitialize();
    }
}

} // namespace
