// Codec descriptors and the endpoint's codec lists.
#include "TesmoClient/Internal/TesmoCodec.h"

#include <cstdio>

#include "Audio/G711/ZelG711.h"
#include "Samples/AudioPluginSamples/OpusPlugin/ZelOpusPlugIn.h"
#include "Samples/AudioPluginSamples/RedPlugin/ZelRedPlugIn.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/ZelSpeexPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8DecoderPlugIn.h"
#include "Samples/VideoPlugInSamples/Vp8PlugIn/ZelVp8EncoderPlugIn.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcEncoderPlugIn.h"

namespace {

// Both vectors hold handles, each element one use count.
template <class Impl> Impl *Of(const ZelSharedPtr *codec) { return static_cast<Impl *>(ZelSharedPtrGet(codec)); }

// The build sets constructed as its very last step, so the members released here exist whenever
// the flag is set. The plug-in and data pointers are left alone: the record just stores what it
// was given, and whoever supplied them must keep them valid for as long as the getters can hand
// them out.
void DestructVideo(TesmoCodecVideoImpl *c)
{
    if (!c->constructed) return;
    ZelVector_ZelPropertyDestruct(&c->properties);
    ZelStringDestruct(&c->name);
}

void DestructAudio(TesmoCodecAudioImpl *c)
{
    if (!c->constructed) return;
    // The red handle is constructed solely when redPresent is set; without that test this would
    // release a handle that was never made. With it, the use count taken on the partner codec goes
    // together with this record.
    if (c->redPresent) ZelSharedPtrDestruct(&c->red);
    ZelStringDestruct(&c->name);
}

} // namespace

extern "C" {
// These supply the ZelVector_TesmoCodecVideo and ZelVector_TesmoCodecAudio functions that AddVideo
// and AddAudio use below.
ZEL_VECTOR_DEFINE(TesmoCodecVideo, tesmo::HandleTraits, "TesmoClient/TesmoCodec")
ZEL_VECTOR_DEFINE(TesmoCodecAudio, tesmo::HandleTraits, "TesmoClient/TesmoCodec")
}

// The lambda fills the new record and answers whether it succeeded; AddVideo takes a null result
// as "no codec". Either plug-in pointer is stored unchecked, so a null one comes back as null from
// its getter.
TesmoCodecVideo *TesmoCodecVideoConstruct(TesmoCodecVideo *codec, const char *name, const ZelVideoEncoderPlugIn *encoderPlugIn,
                                          void *encoderData, const ZelVideoDecoderPlugIn *decoderPlugIn, void *decoderData,
                                          const ZelVector_ZelProperty *properties, ZelUint32 clockRate, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoCodecVideoImpl, DestructVideo>(codec, allocator, [&](TesmoCodecVideoImpl *c, const ZelSharedPtr *h) {
        // Taken first, since the name and the properties below are built with it.
        c->allocator = h->allocator;
        // A null name is kept as an empty string, so a finished record has a constructed name to
        // return and to release.
        if (ZelStringConstructCStr(&c->name, name != nullptr ? name : "", c->allocator) == nullptr) return false;
        // The caller's vector is copied and stays the caller's own. Null gives an empty vector
        // rather than none, so DestructVideo and TesmoCodecVideoGetProperties need no separate
        // case for it.
        const bool copied = properties != nullptr ? ZelVector_ZelPropertyConstructCopy(&c->properties, properties) != nullptr
                                                  : ZelVector_ZelPropertyConstruct(&c->properties, c->allocator) != nullptr;
        if (!copied) {
            // The name has to be undone by hand here: constructed is not set yet, so DestructVideo
            // would pass over it.
            ZelStringDestruct(&c->name);
            return false;
        }
        c->encoderPlugIn = encoderPlugIn;
        c->encoderData = encoderData;
        c->decoderPlugIn = decoderPlugIn;
        c->decoderData = decoderData;
        c->clockRate = clockRate;
        // Must stay last: from here on DestructVideo releases both the name and the properties.
        c->constructed = 1;
        return true;
    });
}

// Works like the video constructor, with a channel count and an optional RED partner in place of
// the properties.
TesmoCodecAudio *TesmoCodecAudioConstruct(TesmoCodecAudio *codec, const char *name, const ZelAudioEncoderPlugIn *encoderPlugIn,
                                          void *encoderData, const ZelAudioDecoderPlugIn *decoderPlugIn, void *decoderData,
                                          ZelUint32 clockRate, ZelUint32 channels, const TesmoCodecAudio *red,
                                          ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoCodecAudioImpl, DestructAudio>(codec, allocator, [&](TesmoCodecAudioImpl *c, const ZelSharedPtr *h) {
        c->allocator = h->allocator;
        if (ZelStringConstructCStr(&c->name, name != nullptr ? name : "", c->allocator) == nullptr) return false;
        // With a null red the copy is not attempted. A copy that fails does not fail the codec
        // either: the codec is then made without a partner, and TesmoCodecAudioGetRed answers
        // null.
        c->redPresent = red != nullptr && ZelSharedPtrConstructCopy(&c->red, red) != nullptr;
        c->encoderPlugIn = encoderPlugIn;
        c->encoderData = encoderData;
        c->decoderPlugIn = decoderPlugIn;
        c->decoderData = decoderData;
        c->clockRate = clockRate;
        c->channels = channels;
        c->constructed = 1;
        return true;
    });
}

// The text belongs to the codec's record, so it may be used just as long as some handle keeps that
// record alive. The getters here read the record without a test, so the codec must not be an empty
// handle.
const char *TesmoCodecVideoGetName(const TesmoCodecVideo *codec) { return ZelStringCStr(&Of<TesmoCodecVideoImpl>(codec)->name); }
const ZelVideoEncoderPlugIn *TesmoCodecVideoGetEncoderPlugIn(const TesmoCodecVideo *codec) { return Of<TesmoCodecVideoImpl>(codec)->encoderPlugIn; }
void *TesmoCodecVideoGetEncoderData(const TesmoCodecVideo *codec) { return Of<TesmoCodecVideoImpl>(codec)->encoderData; }
const ZelVideoDecoderPlugIn *TesmoCodecVideoGetDecoderPlugIn(const TesmoCodecVideo *codec) { return Of<TesmoCodecVideoImpl>(codec)->decoderPlugIn; }
void *TesmoCodecVideoGetDecoderData(const TesmoCodecVideo *codec) { return Of<TesmoCodecVideoImpl>(codec)->decoderData; }
ZelUint32 TesmoCodecVideoGetClockRate(const TesmoCodecVideo *codec) { return Of<TesmoCodecVideoImpl>(codec)->clockRate; }

// An assignment, not a construction: properties must already be a constructed vector, and its
// former content is replaced by a copy. False means that the copy failed.
ZelBool TesmoCodecVideoGetProperties(const TesmoCodecVideo *codec, ZelVector_ZelProperty *properties)
{
    return ZelVector_ZelPropertyAssign(properties, &Of<TesmoCodecVideoImpl>(codec)->properties) != nullptr;
}

const char *TesmoCodecAudioGetName(const TesmoCodecAudio *codec) { return ZelStringCStr(&Of<TesmoCodecAudioImpl>(codec)->name); }
const ZelAudioEncoderPlugIn *TesmoCodecAudioGetEncoderPlugIn(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->encoderPlugIn; }
void *TesmoCodecAudioGetEncoderData(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->encoderData; }
const ZelAudioDecoderPlugIn *TesmoCodecAudioGetDecoderPlugIn(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->decoderPlugIn; }
void *TesmoCodecAudioGetDecoderData(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->decoderData; }
ZelUint32 TesmoCodecAudioGetClockRate(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->clockRate; }
ZelUint32 TesmoCodecAudioGetNumChannels(const TesmoCodecAudio *codec) { return Of<TesmoCodecAudioImpl>(codec)->channels; }

// The result points at the handle inside the codec's record. It is lent: the caller must not
// destruct it, and must copy it to keep the partner beyond the life of this codec.
const TesmoCodecAudio *TesmoCodecAudioGetRed(const TesmoCodecAudio *codec)
{
    const TesmoCodecAudioImpl *c = Of<TesmoCodecAudioImpl>(codec);
    return c->redPresent ? &c->red : nullptr;
}

namespace {

// An H.264 entry's format parameters: "profile" then "level", as the decoder's capabilities.
bool H264Properties(ZelVector_ZelProperty *properties, unsigned profile, ZelAllocator *allocator)
{
    // Twelve characters hold any 32-bit unsigned value: the longest, 4294967295, takes ten digits
    // and a terminator.
    char text[2][12];
    std::snprintf(text[0], sizeof text[0], "%u", profile);
    std::snprintf(text[1], sizeof text[1], "%u", unsigned(ZelH264DecoderGetLevelIdc()));
    const char *names[] = {"profile", "level"};
    for (int i = 0; i < 2; ++i) {
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, names[i], text[i], allocator) == nullptr) return false;
        const bool pushed = ZelVector_ZelPropertyPushBack(properties, &p);
        // The local property is let go whether or not the push worked, which is why the result is
        // tested after this line. On a false return the vector may already hold "profile"; the
        // caller still owns it and must destruct it.
        ZelPropertyDestruct(&p);
        if (!pushed) return false;
    }
    return true;
}

// Gives no result: a codec that cannot be made is skipped and the list is simply one entry
// shorter.
void AddVideo(ZelVector_TesmoCodecVideo *list, const char *name, const ZelVideoEncoderPlugIn *encoder,
              const ZelVideoDecoderPlugIn *decoder, const ZelVector_ZelProperty *properties, ZelAllocator *allocator)
{
    TesmoCodecVideo codec;
    if (TesmoCodecVideoConstruct(&codec, name, encoder, nullptr, decoder, nullptr, properties, 90000, allocator) == nullptr) return;
    ZelVector_TesmoCodecVideoPushBack(list, &codec);
    // The local handle's use count is dropped; the element in the list holds its own and keeps the
    // codec alive.
    ZelSharedPtrDestruct(&codec);
}

// The new codec takes its own count on red, so the caller may let its handle go as soon as this
// returns.
void AddAudio(ZelVector_TesmoCodecAudio *list, const char *name, const ZelAudioEncoderPlugIn *encoder,
              const ZelAudioDecoderPlugIn *decoder, ZelUint32 clockRate, ZelUint32 channels, const TesmoCodecAudio *red,
              ZelAllocator *allocator)
{
    TesmoCodecAudio codec;
    if (TesmoCodecAudioConstruct(&codec, name, encoder, nullptr, decoder, nullptr, clockRate, channels, red, allocator) == nullptr) return;
    ZelVector_TesmoCodecAudioPushBack(list, &codec);
    ZelSharedPtrDestruct(&codec);
}

// A Speex entry with its "RED" partner of the same rate; left out when the partner cannot be made.
void AddSpeexWithRed(ZelVector_TesmoCodecAudio *list, ZelUint32 clockRate, ZelAllocator *allocator)
{
    TesmoCodecAudio red;
    if (TesmoCodecAudioConstruct(&red, "RED", ZelRedEncoderPlugInGet(), nullptr, ZelRedDecoderPlugInGet(), nullptr, clockRate, 1,
                                 nullptr, allocator) == nullptr)
        return;
    // The RED codec does not become a list entry of its own. It is reached through
    // TesmoCodecAudioGetRed on the SPEEX entry, whose record keeps it alive after the local handle
    // is released below.
    AddAudio(list, "SPEEX", ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), clockRate, 1, &red, allocator);
    ZelSharedPtrDestruct(&red);
}

} // namespace

// Appends to both lists without emptying them first, so the entries follow whatever the caller
// already had there. The order of the calls below is the order of the lists.
void TesmoCodecRegisterAll_(ZelVector_TesmoCodecVideo *video, ZelVector_TesmoCodecAudio *audio, ZelAllocator *allocator)
{
    const ZelJson *options = TesmoClientGetExperimentalOptions_();
    // The mere presence of the member decides, as its value is not read: {"VP9": false} also
    // selects the short lists, which are one video codec and stereo OPUS.
    if (options != nullptr && ZelJsonObjectGetMember(options, "VP9") != nullptr) {
        AddVideo(video, "preVP9", ZelVp9SvcEncoderPlugInGet(), ZelVp9SvcDecoderPlugInGet(), nullptr, allocator);
        AddAudio(audio, "OPUS", ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), 48000, 2, nullptr, allocator);
        return;
    }
    // Two vectors, because the two H.264 entries share the plug-ins and the level but take their
    // profile from different decoder calls.
    ZelVector_ZelProperty svc, avc;
    ZelVector_ZelPropertyConstruct(&svc, allocator);
    ZelVector_ZelPropertyConstruct(&avc, allocator);
    // An entry whose properties could not be made is left out rather than offered without them.
    if (H264Properties(&svc, ZelH264DecoderGetSvcProfileIdc(), allocator))
        AddVideo(video, "H264-SVC", ZelH264SvcEncoderPlugInGet(), ZelH264SvcDecoderPlugInGet(), &svc, allocator);
    AddVideo(video, "preVP9", ZelVp9SvcEncoderPlugInGet(), ZelVp9SvcDecoderPlugInGet(), nullptr, allocator);
    AddVideo(video, "VP8", ZelVp8EncoderPlugInGet(), ZelVp8DecoderPlugInGet(), nullptr, allocator);
    if (H264Properties(&avc, ZelH264DecoderGetProfileIdc(), allocator))
        AddVideo(video, "H264", ZelH264SvcEncoderPlugInGet(), ZelH264SvcDecoderPlugInGet(), &avc, allocator);
    // The entries made above hold their own copies of the properties, so both vectors can go now.
    ZelVector_ZelPropertyDestruct(&avc);
    ZelVector_ZelPropertyDestruct(&svc);
    AddAudio(audio, "OPUS", ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), 48000, 2, nullptr, allocator);
    AddAudio(audio, "OPUS", ZelOpusEncoderPlugInGet(), ZelOpusDecoderPlugInGet(), 48000, 1, nullptr, allocator);
    // With every entry made, this adds four in this order: 32000 with RED, 32000 plain, 16000 with
    // RED, 16000 plain. The RED variant thus stands before the plain one of the same rate.
    for (ZelUint32 rate : {32000u, 16000u}) {
        AddSpeexWithRed(audio, rate, allocator);
        AddAudio(audio, "SPEEX", ZelSpeexEncoderPlugInGet(), ZelSpeexDecoderPlugInGet(), rate, 1, nullptr, allocator);
    }
    AddAudio(audio, "PCMU", ZelG711EncoderPlugInGet(), ZelG711DecoderPlugInGet(), 8000, 1, nullptr, allocator);
}
