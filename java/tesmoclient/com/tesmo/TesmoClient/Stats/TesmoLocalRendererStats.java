package com.tesmo.TesmoClient.Stats;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;

/** A local renderer. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalRendererStats {
    public TesmoMediaFormat format = TesmoMediaFormat.TESMO_MEDIAFORMAT_NULL;
    public long frameIntervalMeasured;
    public long frameIntervalSet;
    public long height;
    public String id = "";
    public String name = "";
    public int totalFrames;
    public int totalPixels;
    public long width;

    public TesmoLocalRendererStats() {}
}
