// Media frames: owned and borrowed bytes released exactly once with the last handle, shared
// properties with their defaults, frames built on the base with their own deleter, and every
// construction and setter giving back what it took when an allocation is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Media/Common/ZelMediaFrame.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

// Returned by value, and no test destructs the result.
ZelMediaFormat Fourcc(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// Every call of a borrowed frame's release callback.
struct ReleaseLog {
    // Keeps the arguments as well as the number of calls, so a test can check that the frame hands
    // back exactly the pointer, size and release data it was given.
    struct Call {
        void *data;
        ZelUint32 size;
        void *releaseData;
    };
    std::vector<Call> calls;
    // Static so that it fits a plain function pointer; the log finds its way back in through
    // releaseData, which each test sets to the log's own address.
    static void Release(void *data, ZelUint32 size, void *releaseData)
    {
        static_cast<ReleaseLog *>(releaseData)->calls.push_back({data, size, releaseData});
    }
};

TEST(ZelMediaFrame, OwnedBytesAreCopiedAndGivenBackWithTheLastHandle)
{
    const char bytes[] = "abcdefgh";
    struct Case {
        const char *name;
        const void *bytes;
        ZelUint32 size;
    };
    // Size 8 leaves out the terminator of "abcdefgh". A null source with a size still gets a block
    // of that size, for the creator to fill, while size 0 gets no block even though the source
    // pointer is valid.
    const Case cases[] = {
        {"copied", bytes, 8},
        {"left for the creator", nullptr, 8},
        {"empty", bytes, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        const ZelMediaFormat format = Fourcc("I420");
        ZelMediaFrame frame;
        ASSERT_NE(ZelMediaFrameConstruct(&frame, c.bytes, c.size, &format, ZEL_MEDIATYPE_Video, nullptr, ledger), nullptr);
        // Kept for the identity check below: a copied handle must lead to this same record, not to
        // a duplicate of it.
        ZelMediaFrameImpl *impl = ZelMediaFrameGetImpl(&frame);
        EXPECT_EQ(impl->mediaType, ZEL_MEDIATYPE_Video);
        EXPECT_EQ(ZelMediaFrameGetType(&frame), ZEL_MEDIATYPE_Video);
        EXPECT_TRUE(ZelMediaFormatEqual(&impl->format, &format));
        EXPECT_EQ(impl->size, c.size);
        EXPECT_EQ(impl->allocator, ledger.get());
        if (c.size == 0) {
            // With no bytes there is nothing to free, so both the release function and its data
            // stay null.
            EXPECT_EQ(ZelMediaFrameGetData(impl), nullptr);
            EXPECT_EQ(impl->release, nullptr);
            EXPECT_EQ(impl->releaseData, nullptr);
        } else {
            ASSERT_NE(ZelMediaFrameGetData(impl), nullptr);
            // A different address from the source, and one the ledger handed out: the frame holds
            // its own copy and the caller may drop the original.
            EXPECT_NE(ZelMediaFrameGetData(impl), c.bytes);
            EXPECT_TRUE(ledger.owns(impl->data));
            // Owned bytes go through the same release mechanism as borrowed ones: the release
            // function is the frame's own and its release data is the allocator that the block
            // goes back to.
            EXPECT_EQ(impl->release, &ZelMediaFrameFreeData_);
            EXPECT_EQ(impl->releaseData, ledger.get());
            if (c.bytes != nullptr) {
                EXPECT_EQ(std::memcmp(impl->data, c.bytes, c.size), 0);
            }
        }
        // A second handle keeps everything; the last one gives every block back.
        ZelMediaFrame copy;
        ZelMediaFrameConstructCopy(&copy, &frame);
        ZelMediaFrameDestruct(&frame);
        EXPECT_NE(ledger.outstanding(), 0u);
        EXPECT_EQ(ZelMediaFrameGetImpl(&copy), impl);
        ZelMediaFrameDestruct(&copy);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

TEST(ZelMediaFrame, BorrowedBytesAreReleasedOnceWhenTheLastHandleGoes)
{
    ZelLedgerAllocator ledger;
    char pixels[16] = {};
    ReleaseLog log;
    const ZelMediaFormat format = Fourcc("in16");
    ZelMediaFrame frame;
    ASSERT_NE(ZelMediaFrameConstructWithBuffer(&frame, pixels, sizeof pixels, &log, ReleaseLog::Release, &format,
                                               ZEL_MEDIATYPE_Audio, nullptr, ledger),
              nullptr);
    // Borrowed bytes are used where they are, with no copy made.
    EXPECT_EQ(ZelMediaFrameGetData(ZelMediaFrameGetImpl(&frame)), pixels);

    ZelMediaFrame a, b;
    ZelMediaFrameConstructCopy(&a, &frame);
    ZelMediaFrameConstructCopy(&b, &a);
    ZelList_ZelMediaFrame list;
    ZelList_ZelMediaFrameConstruct(&list, ledger);
    ASSERT_TRUE(ZelList_ZelMediaFramePushBack(&list, &b));
    ZelWeakPtr_ZelMediaFrameImpl weak;
    ZelWeakPtr_ZelMediaFrameImplConstruct(&weak, &frame.sp);
    // Four strong handles: frame, a, b and the copy the list made of b. The weak reference is not
    // counted.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&frame.sp), 4);

    // Assigning a handle to itself or to another handle of the same frame changes no count.
    ZelMediaFrameAssign(&a, &a);
    ZelMediaFrameAssign(&a, &b);
    EXPECT_TRUE(ZelMediaFrameSwap(&a, &b));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&frame.sp), 4);

    // Three of the four handles go first, the list's among them, and the callback must stay silent
    // until b, the last, is destructed.
    ZelMediaFrameDestruct(&frame);
    ZelMediaFrameDestruct(&a);
    ZelList_ZelMediaFrameDestruct(&list);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(ZelWeakPtr_ZelMediaFrameImplExpired(&weak));
    ZelMediaFrameDestruct(&b);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].data, pixels);
    EXPECT_EQ(log.calls[0].size, sizeof pixels);
    EXPECT_EQ(log.calls[0].releaseData, &log);

    // The count block outlives the frame while a weak reference holds it.
    EXPECT_TRUE(ZelWeakPtr_ZelMediaFrameImplExpired(&weak));
    ZelSharedPtr strong;
    EXPECT_EQ(ZelWeakPtr_ZelMediaFrameImplLock(&weak, &strong), nullptr);
    // The one block left is the count block; the frame's record went back with b.
    EXPECT_EQ(ledger.outstanding(), 1u);
    ZelWeakPtr_ZelMediaFrameImplDestruct(&weak);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Assignment drops the target's old reference and takes one on the source. As x held the only
// handle to its frame, that frame's callback runs inside the assignment, not at the later
// destruct.
TEST(ZelMediaFrame, AssigningAnotherFrameReleasesTheOldOne)
{
    ZelLedgerAllocator ledger;
    int first = 0, second = 0;
    ReleaseLog log1, log2;
    const ZelMediaFormat format = Fourcc("fl32");
    ZelMediaFrame x, y;
    ASSERT_NE(ZelMediaFrameConstructWithBuffer(&x, &first, sizeof first, &log1, ReleaseLog::Release, &format,
                                               ZEL_MEDIATYPE_Audio, nullptr, ledger),
              nullptr);
    ASSERT_NE(ZelMediaFrameConstructWithBuffer(&y, &second, sizeof second, &log2, ReleaseLog::Release, &format,
                                               ZEL_MEDIATYPE_Audio, nullptr, ledger),
              nullptr);
    ZelMediaFrameAssign(&x, &y);
    EXPECT_EQ(log1.calls.size(), 1u);
    // Both x and y now hold the second frame, so its callback has to wait for both destructs.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&y.sp), 2);
    ZelMediaFrameDestruct(&x);
    ZelMediaFrameDestruct(&y);
    EXPECT_EQ(log2.calls.size(), 1u);
}

// A frame type built on the base: its record begins with the base's, its handle has a deleter
// of its own, and it passes wherever a media frame is expected.
struct PictureImpl {
    // Has to stay the first member: the deleter and the cast from ZelMediaFrameImpl back to
    // PictureImpl rely on both having the same address.
    ZelMediaFrameImpl base;
    ZelUint32 width, height;
};

// Runs when the last handle goes. The base is destructed first, while its memory still exists,
// then the whole record is given back with the size it was allocated with, which is larger than
// the base's.
void DeletePicture(void *object, ZelAllocator *allocator)
{
    auto *picture = static_cast<PictureImpl *>(object);
    ZelMediaFrameImplDestruct(&picture->base);
    ZelAllocatorDeallocate(allocator, picture, sizeof(PictureImpl));
}

TEST(ZelMediaFrame, FramesBuiltOnTheBaseKeepTheirOwnDeleter)
{
    ZelLedgerAllocator ledger;
    ZelProperties given;
    ASSERT_NE(ZelPropertiesConstruct(&given, ledger), nullptr);
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&given, "layer", 2, true));
    auto *picture = static_cast<PictureImpl *>(ZelAllocatorAllocate(ledger, sizeof(PictureImpl)));
    const ZelMediaFormat format = Fourcc("NV12");
    // Null bytes with size 6 reserve a block without filling it: a 2 x 2 picture in NV12 takes 4
    // bytes of luma and 2 of chroma.
    ASSERT_NE(ZelMediaFrameImplConstruct(&picture->base, nullptr, 6, &format, ZEL_MEDIATYPE_Video, &given, ledger), nullptr);
    picture->width = 2;
    picture->height = 2;
    ZelMediaFrame frame;
    // From here the handle answers for the record, and destructing it runs DeletePicture; the test
    // never frees the picture itself.
    ASSERT_NE(ZelMediaFrameConstructFromImpl(&frame, &picture->base, DeletePicture, ledger), nullptr);
    // Destructed before the frame's set is read, so a set that merely pointed at the given one
    // would be caught.
    ZelPropertiesDestruct(&given);

    // The given set was copied: the frame's own set holds the value.
    const ZelInt *layer = ZelPropertiesGetIntCStr(&ZelMediaFrameGetImpl(&frame)->properties, "layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(*layer, 2);
    EXPECT_EQ(ZelMediaFrameGetType(&frame), ZEL_MEDIATYPE_Video);
    // The cast is valid because the handle's record is the first member of a PictureImpl; on a
    // frame built by ZelMediaFrameConstruct it would not be.
    EXPECT_EQ(reinterpret_cast<PictureImpl *>(ZelMediaFrameGetImpl(&frame))->width, 2u);
    ZelMediaFrameDestruct(&frame);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelMediaFrame, WellKnownPropertiesAndTheirDefaults)
{
    ZelLedgerAllocator ledger;
    const ZelMediaFormat format = Fourcc("I420");
    ZelMediaFrame frame;
    ASSERT_NE(ZelMediaFrameConstruct(&frame, nullptr, 0, &format, ZEL_MEDIATYPE_Video, nullptr, ledger), nullptr);
    ZelProperties *set = &ZelMediaFrameGetImpl(&frame)->properties;

    // Never set.
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), ZEL_MEDIAFRAME_TIME_UNKNOWN);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), ZEL_MEDIAFRAME_TIME_UNKNOWN);
    ZelString mime;
    // A marker text: a getter that returns false must leave the caller's string as it was.
    ZelStringConstructCStr(&mime, "untouched", ledger);
    EXPECT_FALSE(ZelMediaFrameGetCodecMimeType(&frame, &mime));
    EXPECT_EQ(Str(&mime), "untouched");

    // Set, replaced, and seen through every handle.
    ZelMediaFrame other;
    // Copied before any value is set, so what `other` reads later can only come from the shared
    // property set.
    ZelMediaFrameConstructCopy(&other, &frame);
    ASSERT_TRUE(ZelMediaFrameSetTimes(&frame, 1, 2));
    // The second call replaces values already present, and negative numbers down to INT64_MIN are
    // stored as given.
    ASSERT_TRUE(ZelMediaFrameSetTimes(&frame, -5, INT64_MIN));
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&other), -5);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&other), INT64_MIN);
    ZelString h264;
    ZelStringConstructCStr(&h264, "video/H264", ledger);
    ASSERT_TRUE(ZelMediaFrameSetCodecMimeType(&frame, &h264));
    EXPECT_TRUE(ZelMediaFrameGetCodecMimeType(&other, &mime));
    EXPECT_EQ(Str(&mime), "video/H264");

    // Another layer storing other types under the same names.
    ZelStringAssignCStr(&mime, "untouched");
    // Uses the text as both name and value, which adds a string under a name that has nothing to
    // do with the three read below.
    ASSERT_TRUE(ZelPropertiesSetString(set, &h264, &h264, true));
    ZelString name;
    ZelStringConstructCStr(&name, "elapsedTime", ledger);
    ASSERT_TRUE(ZelPropertiesRemovePropertyCStr(set, "elapsedTime"));
    ASSERT_TRUE(ZelPropertiesSetString(set, &name, &h264, true));
    ASSERT_TRUE(ZelPropertiesRemovePropertyCStr(set, "codecMimeType"));
    ASSERT_TRUE(ZelPropertiesSetIntCStr(set, "codecMimeType", 7, true));
    // A value of the wrong type reads like one never set, with no conversion. The untouched
    // timestamp still gives INT64_MIN, so one foreign value does not spoil the others.
    EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), ZEL_MEDIAFRAME_TIME_UNKNOWN);
    EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), INT64_MIN);
    EXPECT_FALSE(ZelMediaFrameGetCodecMimeType(&frame, &mime));
    EXPECT_EQ(Str(&mime), "untouched");

    ZelStringDestruct(&name);
    ZelStringDestruct(&h264);
    ZelStringDestruct(&mime);
    ZelMediaFrameDestruct(&other);
    ZelMediaFrameDestruct(&frame);
}

// Any allocation in these bodies may be refused, so each step checks the one before it and
// destructs only what was really constructed.
TEST(ZelMediaFrame, RefusedAllocationsLeaveNothingBehind)
{
    const char bytes[] = "0123456789";
    const ZelMediaFormat format = Fourcc("in16");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelProperties given;
        // Nothing has been built at this point, so there is nothing to destruct.
        if (ZelPropertiesConstruct(&given, l) == nullptr) return;
        // Even when the value is refused the set itself stands, so its destruct lies outside this
        // condition.
        if (ZelPropertiesSetIntCStr(&given, "layer", 1, true)) {
            ZelMediaFrame frame;
            // Here the size includes the terminator: 11 bytes for ten digits.
            if (ZelMediaFrameConstruct(&frame, bytes, sizeof bytes, &format, ZEL_MEDIATYPE_Audio, &given, l) != nullptr) {
                EXPECT_EQ(std::memcmp(ZelMediaFrameGetImpl(&frame)->data, bytes, sizeof bytes), 0);
                ZelMediaFrameDestruct(&frame);
            }
        }
        ZelPropertiesDestruct(&given);
    });
    // A borrowed buffer is released by a frame that came to be, and only by one.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        char data[4];
        // Declared inside the body, so every run starts with an empty log and the expected count
        // is for that run alone.
        ReleaseLog log;
        ZelMediaFrame frame;
        const bool built = ZelMediaFrameConstructWithBuffer(&frame, data, sizeof data, &log, ReleaseLog::Release, &format,
                                                            ZEL_MEDIATYPE_Audio, nullptr, l) != nullptr;
        if (built) ZelMediaFrameDestruct(&frame);
        EXPECT_EQ(log.calls.size(), built ? 1u : 0u);
    });
    // Setters: a refused "timestamp" takes "elapsedTime" away again.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelMediaFrame frame;
        if (ZelMediaFrameConstruct(&frame, nullptr, 0, &format, ZEL_MEDIATYPE_Audio, nullptr, l) == nullptr) return;
        const bool timed = ZelMediaFrameSetTimes(&frame, 10, 20);
        // Both values or neither: success reads 10 and 20, while a refusal at either name leaves
        // both unknown.
        EXPECT_EQ(ZelMediaFrameGetElapsedTime(&frame), timed ? 10 : ZEL_MEDIAFRAME_TIME_UNKNOWN);
        EXPECT_EQ(ZelMediaFrameGetTimestamp(&frame), timed ? 20 : ZEL_MEDIAFRAME_TIME_UNKNOWN);
        ZelString mime, out;
        if (ZelStringConstructCStr(&mime, "audio/opus", l) != nullptr) {
            ZelStringConstructDefault(&out, l);
            // Setter and getter may each be refused memory, so the text is compared only when both
            // report success.
            if (ZelMediaFrameSetCodecMimeType(&frame, &mime) && ZelMediaFrameGetCodecMimeType(&frame, &out)) {
                EXPECT_EQ(Str(&out), "audio/opus");
            }
            ZelStringDestruct(&out);
            ZelStringDestruct(&mime);
        }
        ZelList_ZelMediaFrame list;
        ZelList_ZelMediaFrameConstruct(&list, l);
        // A stored element is a second handle to the frame, hence a count of 2. When the push is
        // refused the list is still destructed, empty.
        if (ZelList_ZelMediaFramePushBack(&list, &frame)) {
            EXPECT_EQ(ZelSharedPtrGetUseCount(&frame.sp), 2);
        }
        ZelList_ZelMediaFrameDestruct(&list);
        ZelMediaFrameDestruct(&frame);
    });
}

// Calls may be repeated: a second initialize also returns true, and each one is paired with an
// uninitialize.
TEST(ZelMediaCommon, ModulePairHasNothingToSetUp)
{
    EXPECT_TRUE(ZelMediaCommonInitialize());
    EXPECT_TRUE(ZelMediaCommonInitialize());
    ZelMediaCommonUninitialize();
    ZelMediaCommonUninitialize();
}

} // namespace
