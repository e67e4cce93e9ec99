// An in-process GStreamer pipeline between an appsrc and an appsink: whole RTP packets are pushed
// in (time stamps a fixed step apart), the stream is ended and whole packets are collected at the
// sink, each awaited at most 5 s. Hooks reach the pipeline's named elements once it plays, after
// each packet (which is then awaited at the sink first, one out per packet in), after the last
// packet (to send events before the end of the stream) and after the sink ran dry (to read
// properties before the pipeline stops). Packets can be written and read field by field with
// GStreamer's own RTP buffer code. Include it only where ZEL_HAVE_GSTREAMER_RTP is set.
#ifndef ZEL_TESTS_COMMON_GST_APP_PIPELINE_H
#define ZEL_TESTS_COMMON_GST_APP_PIPELINE_H

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

using GstPacketBytes = std::vector<std::uint8_t>;

// GStreamer initialised once for the process.
inline void GstStart()
{
    static const bool up = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)up;
}

// Whether GStreamer has the element (its plug-in is installed).
inline bool GstHasElement(const char *factoryName)
{
    GstStart();
    GstElementFactory *factory = gst_element_factory_find(factoryName);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
}

// The RTP fields the tests set and compare, as GStreamer's RTP buffer code reads and writes them.
struct GstRtpFields {
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payloadType = 0;
    GstPacketBytes payload;
};

// A packet written by GStreamer: a plain 12-byte header with the fields and SSRC, then the payload.
inline GstPacketBytes GstRtpWrite(const GstRtpFields &fields, std::uint32_t ssrc)
{
    GstStart();
    GstBuffer *buffer = gst_rtp_buffer_new_allocate(guint(fields.payload.size()), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_seq(&rtp, fields.seq);
    gst_rtp_buffer_set_timestamp(&rtp, fields.timestamp);
    gst_rtp_buffer_set_payload_type(&rtp, fields.payloadType);
    gst_rtp_buffer_set_ssrc(&rtp, ssrc);
    if (!fields.payload.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), fields.payload.data(), fields.payload.size());
    gst_rtp_buffer_unmap(&rtp);
    GstPacketBytes bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    gst_buffer_unref(buffer);
    return bytes;
}

// The packet read by GStreamer; false where it is not an RTP packet to GStreamer.
inline bool GstRtpRead(const GstPacketBytes &bytes, GstRtpFields *fields)
{
    if (bytes.size() < 12) return false;
    GstStart();
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    const bool mapped = gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
    if (mapped) {
        const auto *payload = static_cast<const std::uint8_t *>(gst_rtp_buffer_get_payload(&rtp));
        fields->seq = gst_rtp_buffer_get_seq(&rtp);
        fields->timestamp = gst_rtp_buffer_get_timestamp(&rtp);
        fields->payloadType = gst_rtp_buffer_get_payload_type(&rtp);
        fields->payload.assign(payload, payload + gst_rtp_buffer_get_payload_len(&rtp));
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
    return mapped;
}

// One packet out of the sink, awaited at most 5 s; false at the end of the stream.
inline bool GstPullOne(GstElement *sink, std::vector<GstPacketBytes> *out)
{
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(5 * GST_SECOND), &sample);
    if (sample == nullptr) return false;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstPacketBytes bytes(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    out->push_back(std::move(bytes));
    gst_sample_unref(sample);
    return true;
}

struct GstAppPipelineHooks {
    std::function<void(GstElement *pipeline)> playing;
    // Set, each packet pushed is first awaited at the sink: an element that answers requests for
    // packets it passed on (a retransmission sender) then holds every one before the next runs.
    std::function<void(std::size_t index, GstElement *sink)> pushed;
    std::function<void(GstElement *src, GstClockTime nextPts)> lastPushed;
    std::function<void(GstElement *pipeline)> drained;
    GstClockTime step = 10 * GST_MSECOND;
};

// "appsrc caps=<caps> ! <elements> ! appsink"; the packets that came out, in order.
inline std::vector<GstPacketBytes> GstPushThrough(const std::string &elements, const std::string &caps,
                                                  const std::vector<GstPacketBytes> &in,
                                                  const GstAppPipelineHooks &hooks = {})
{
    GstStart();
    const std::string description =
        "appsrc name=src format=time caps=\"" + caps + "\" ! " + elements + " ! appsink name=sink sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    std::vector<GstPacketBytes> out;
    if (pipeline == nullptr) return out;
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    if (hooks.playing) hooks.playing(pipeline);
    GstClockTime pts = 0;
    for (const GstPacketBytes &packet : in) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, packet.size(), nullptr);
        gst_buffer_fill(buffer, 0, packet.data(), packet.size());
        GST_BUFFER_PTS(buffer) = pts;
        pts += hooks.step;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        EXPECT_EQ(flow, GST_FLOW_OK);
        if (hooks.pushed) {
            EXPECT_TRUE(GstPullOne(sink, &out));
            hooks.pushed(std::size_t(&packet - in.data()), sink);
        }
    }
    if (hooks.lastPushed) hooks.lastPushed(src, pts);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    while (GstPullOne(sink, &out)) {
    }
    if (hooks.drained) hooks.drained(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

} // namespace zeltest

#endif
