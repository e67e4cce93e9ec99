// How senders and receivers make their plug-ins: video tables take the source itself and give
// back an object that begins with the plug-in header; audio tables take the source's SSRCs,
// the primary first.
#ifndef ZEL_CLIENT_CLIENT_PLUGIN_CONSTRUCT_H
#define ZEL_CLIENT_CLIENT_PLUGIN_CONSTRUCT_H

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Signaling/ZelSource.h"

namespace zel::client {

// The plug-in for the codec's media type from its table (VideoTable or AudioTable), hosted by
// host; NULL when the table has no construction or it fails.
template <class VideoTable, class AudioTable>
ZelClientPlugInHost *ConstructPlugIn(const void *operations, const ZelSource *source, const ZelMedia *codec, void *host,
                                     ZelUintPtr word, ZelAllocator *allocator)
{
    if (ZelMediaGetImpl(codec)->mediaType == ZEL_MEDIATYPE_Video) {
        auto *ops = static_cast<const VideoTable *>(operations);
        if (ops->construct == nullptr) return nullptr;
        auto *x = ops->construct(source, codec, host, word, allocator);
        return x != nullptr ? &x->header : nullptr;
    }
    auto *ops = static_cast<const AudioTable *>(operations);
    if (ops->construct == nullptr) return nullptr;
    ZelUint32 ssrcs[2] = {ZelSourceGetPrimarySsrc(source), 0};
    ZelSizeT count = 1;
    if (ZelSourceHasSecondarySsrc(source)) ssrcs[count++] = ZelSourceGetSecondarySsrc(source);
    const ZelAudioPlugInSource audioSource{ssrcs, count};
    return ops->construct(&audioSource, codec, host, word, allocator);
}

} // namespace zel::client

#endif
