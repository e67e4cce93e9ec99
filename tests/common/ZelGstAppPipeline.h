// An in-process GStreamer pipeline between an appsrc and an appsink: whole RTP packets are pushed
// in (time stamps a fixed step apart), the stream is ended and whole packets are collected at the
// sink, each awaited at most 5 s. Hooks reach the pipeline's named elements once it plays, after
// the last packet (to send events before the end of the stream) and after the sink ran dry (to
// read properties before the pipeline stops). Include it only where ZEL_HAVE_GSTREAMER_RTP is set.
#ifndef ZEL_TESTS_COMMON_GST_APP_PIPELINE_H
#define ZEL_TESTS_COMMON_GST_APP_PIPELINE_H

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

using GstPacketBytes = std::vector<std::uint8_t>;

struct GstAppPipelineHooks {
    std::function<void(GstElement *pipeline)> playing;
    std::function<void(GstElement *src, GstClockTime nextPts)> lastPushed;
    std::function<void(GstElement *pipeline)> drained;
    GstClockTime step = 10 * GST_MSECOND;
};

// "appsrc caps=<caps> ! <elements> ! appsink"; the packets that came out, in order.
inline std::vector<GstPacketBytes> GstPushThrough(const std::string &elements, const std::string &caps,
                                                  const std::vector<GstPacketBytes> &in,
                                                  const GstAppPipelineHooks &hooks = {})
{
    static const bool up = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)up;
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
    }
    if (hooks.lastPushed) hooks.lastPushed(src, pts);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    for (;;) {
        GstSample *sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", GstClockTime(5 * GST_SECOND), &sample);
        if (sample == nullptr) break;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstPacketBytes bytes(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
        out.push_back(std::move(bytes));
        gst_sample_unref(sample);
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
