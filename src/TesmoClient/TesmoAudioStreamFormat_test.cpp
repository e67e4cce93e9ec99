// The audio stream format: the default every device stream starts from, the sample width each
// sample format gives, and setters that change only their own field.
#include <gtest/gtest.h>

#include <string>

#include "TesmoClient/Internal/TesmoAudioFormat.h"

namespace {

ZelMediaFormat Format(const char *code)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, code);
    return f;
}

TEST(TesmoAudioStreamFormat, TheDefaultIs32kHzMonoFloatIn20msFrames)
{
    TesmoAudioStreamFormat f;
    // The constructor returns the record it was given, so comparing addresses also rules out null.
    ASSERT_EQ(TesmoAudioStreamFormatConstructDefault(&f), &f);
    const ZelMediaFormat fl32 = Format("fl32");
    EXPECT_TRUE(ZelMediaFormatEqual(TesmoAudioStreamFormatGetMediaFormat(&f), &fl32));
    EXPECT_EQ(TesmoAudioStreamFormatGetSampleRate(&f), 32000u);
    EXPECT_EQ(TesmoAudioStreamFormatGetNumberOfChannels(&f), 1u);
    EXPECT_EQ(f.bitsPerSample, 32u);
    // The interval is in nanoseconds: 20000000 is 20 ms.
    EXPECT_EQ(TesmoAudioStreamFormatGetFrameInterval(&f), 20000000u);
    TesmoAudioStreamFormatDestruct(&f);
}

TEST(TesmoAudioStreamFormat, TheSampleFormatGivesTheSampleWidthAndTheSettersChangeOnlyTheirField)
{
    // (format, bits per sample)
    const std::pair<const char *, ZelUint32> cases[] = {{"in16", 16}, {"fl32", 32}, {"in24", 0}, {"abcd", 0}};
    // The last two cases match neither known format; they show that the width is then 0 while
    // construction still succeeds.
    for (const auto &[code, bits] : cases) {
        // Names the sample format in any failure message, since all cases run through the same
        // lines.
        SCOPED_TRACE(code);
        const ZelMediaFormat format = Format(code);
        TesmoAudioStreamFormat f;
        ASSERT_EQ(TesmoAudioStreamFormatConstruct(&f, &format, 48000, 2, 10000000), &f);
        EXPECT_EQ(f.bitsPerSample, bits);
        EXPECT_TRUE(TesmoAudioStreamFormatSetSampleRate(&f, 16000));
        EXPECT_TRUE(TesmoAudioStreamFormatSetNumberOfChannels(&f, 6));
        EXPECT_TRUE(TesmoAudioStreamFormatSetFrameInterval(&f, 40000000));
        // Checked a second time, now after all three setters have run.
        EXPECT_EQ(f.bitsPerSample, bits);
        TesmoAudioStreamFormat copy;
        // The target starts with values unlike the source, so a field that the assignment missed
        // would show: 32000 against 16000 for the rate, 1 against 6 for the channels, 20000000
        // against 40000000 for the interval.
        TesmoAudioStreamFormatConstructDefault(&copy);
        ASSERT_EQ(TesmoAudioStreamFormatAssign(&copy, &f), &copy);
        EXPECT_TRUE(ZelMediaFormatEqual(TesmoAudioStreamFormatGetMediaFormat(&copy), &format));
        EXPECT_EQ(TesmoAudioStreamFormatGetSampleRate(&copy), 16000u);
        EXPECT_EQ(TesmoAudioStreamFormatGetNumberOfChannels(&copy), 6u);
        EXPECT_EQ(copy.bitsPerSample, bits);
        EXPECT_EQ(TesmoAudioStreamFormatGetFrameInterval(&copy), 40000000u);
    }
    // The devices' signed form: a negative interval is none.
    const ZelMediaFormat in16 = Format("in16");
    TesmoAudioFormat device;
    // Converted without a check, -5 would be a huge unsigned interval; the 0 expected below shows
    // that the sign is handled first.
    TesmoAudioFormatConstruct(&device, &in16, 8000, 1, -5);
    EXPECT_EQ(device.frameInterval, 0u);
    EXPECT_EQ(device.bitsPerSample, 16u);
}

} // namespace
