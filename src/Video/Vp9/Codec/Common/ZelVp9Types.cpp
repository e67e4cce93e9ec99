#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#include <cstring>

static_assert(sizeof(ZelVp9FrameContext) == 2039, "the probability context is copied as one block of 2039 bytes");
static_assert(sizeof(ZelVp9Mv) == 4 && sizeof(ZelVp9Mi) == 12, "mode information is a plain byte record");

namespace {

constexpr const char *kStatusTexts[36] = {
    "Ok",
    "Reconfigure has failed. Safely reverted to previous configuration.",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "Output buffer callback memory allocation error",
    "Invalid codec",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "Invalid resolution",
    "Invalid resolution for the ref pic",
    "Unsupported temporal structure mode",
    "Unsupported spatial scalability mode",
    "Data buffer is too small",
    "No more recon image buffer is available",
    "Not a valid CPU profile",
    "All decoder threads are being used",
    "A ref pic is missing; might not be able to properly decode current pic",
    "Too many ref pics",
    "Invalid ref idx",
    "Cannot increase decoded pic buffer",
    "Invalid QP value",
    "The bitstream is invalid",
    "The bitstream is too large",
    "The resolution is not supported",
    "Unknown error",
    "Unsupported input frame type. Must be I420.",
    "Cannot conceal",
    "Cannot conceal IDR",
    "Decoded pic buffer reset",
    "No reconstructed image to output from",
    "Cannot conceal anymore",
    "Missing reference layer",
    "Invalid VP9 header",
    "Unsupported VP9 header",
};

// Copies the first unit of a block over the block's other units. The unit is read once into
// registers and stored to every unit: copying a row from the row above would read back bytes
// just stored by stores of other offsets (each such load waits for the stores to reach the
// cache), and a whole row of 8 units is long enough to be moved by the string instruction,
// whose start costs more than the row.
// A block is 1, 2, 4 or 8 units wide: each width is its own unrolled loop.
template <ZelUint32 Across, class T>
void FillRows(T *first, ZelUint32 stride, ZelUint32 down)
{
    const T unit = first[0];
    for (ZelUint32 c = 1; c < Across; ++c) first[c] = unit;
    for (ZelUint32 r = 1; r < down; ++r) {
        T *row = first + std::size_t(r) * stride;
        for (ZelUint32 c = 0; c < Across; ++c) row[c] = unit;
    }
}

template <class T>
void FillBlock(T *first, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2)
{
    const ZelUint32 across = 1u << (widthLog2 - ZelVp9MiSizeLog2);
    const ZelUint32 down = 1u << (heightLog2 - ZelVp9MiSizeLog2);
    switch (across) {
    case 1: FillRows<1>(first, stride, down); break;
    case 2: FillRows<2>(first, stride, down); break;
    case 4: FillRows<4>(first, stride, down); break;
    case 8: FillRows<8>(first, stride, down); break;
    default:
        for (ZelUint32 c = 1; c < across; ++c) first[c] = first[0];
        for (ZelUint32 r = 1; r < down; ++r) std::memcpy(first + std::size_t(r) * stride, first, across * sizeof(T));
    }
}

} // namespace

extern "C" {

const char *ZelVp9GetErrorString(ZelInt32 status)
{
    return status >= 0 && status < 36 ? kStatusTexts[status] : "Unknown error";
}

void ZelVp9HdrSetupPastIndependence(ZelVp9Hdr *hdr)
{
    hdr->segmentation_abs_or_delta_update = 0;
    std::memset(hdr->feature_enabled, 0, sizeof hdr->feature_enabled);
    std::memset(hdr->feature_value, 0, sizeof hdr->feature_value);
    hdr->loop_filter_delta_enabled = 1;
    hdr->loop_filter_ref_deltas[ZEL_VP9_NONE] = 1;
    hdr->loop_filter_ref_deltas[ZEL_VP9_LAST_FRAME] = 0;
    hdr->loop_filter_ref_deltas[ZEL_VP9_GOLDEN_FRAME] = -1;
    hdr->loop_filter_ref_deltas[ZEL_VP9_ALTREF_FRAME] = -1;
    hdr->loop_filter_mode_deltas[0] = 0;
    hdr->loop_filter_mode_deltas[1] = 0;
    std::memset(hdr->ref_frame_sign_bias, 0, sizeof hdr->ref_frame_sign_bias);
    // An independent frame saves its probabilities into context 0 and codes with it, whatever
    // index an earlier frame left here.
    hdr->frame_context_idx = 0;
    hdr->pastIndependence = 1;
}

void ZelVp9PrevFrameInfoSet(ZelVp9PrevFrameInfo *info, const ZelVp9Hdr *hdr, ZelUint32 width, ZelUint32 height)
{
    info->frame_type = hdr->frame_type;
    info->show_frame = hdr->show_frame;
    info->frameIsIntra = hdr->frameIsIntra;
    info->width = width;
    info->height = height;
}

void ZelVp9MiFillBlock_(ZelVp9Mi *mi, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2)
{
    FillBlock(mi, stride, widthLog2, heightLog2);
}

void ZelVp9MiInterFillBlock_(ZelVp9MiInter *mi, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2)
{
    FillBlock(mi, stride, widthLog2, heightLog2);
}

void ZelVp9MiBothFillBlock_(ZelVp9Mi *mi, ZelVp9MiInter *inter, ZelUint32 stride, ZelUint32 widthLog2, ZelUint32 heightLog2)
{
    FillBlock(mi, stride, widthLog2, heightLog2);
    FillBlock(inter, stride, widthLog2, heightLog2);
}

} // extern "C"
