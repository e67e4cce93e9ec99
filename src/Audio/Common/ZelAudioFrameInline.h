// The checked step from an audio frame handle to its implementation (C++ only).
#ifndef ZEL_AUDIO_COMMON_AUDIO_FRAME_INLINE_H
#define ZEL_AUDIO_COMMON_AUDIO_FRAME_INLINE_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelAssert.h"

inline ZelAudioFrameImpl *ZelAudioFrameGetImpl(const ZelAudioFrame *f)
{
    ZEL_ASSERT_TEXT(ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Audio,
                    "ZelMediaFrameGetType(&f->base) == ZEL_MEDIATYPE_Audio", "ZelAudioFrameGetImpl",
                    "Audio/Common/ZelAudioFrameInline.h");
    return static_cast<ZelAudioFrameImpl *>(f->base.sp.object);
}

#endif
