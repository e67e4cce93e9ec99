package com.tesmo.TesmoClient.Stats;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;

/** A local speaker. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalSpeakerStats {
    public int bitsPerSample;
    public TesmoMediaFormat format = TesmoMediaFormat.TESMO_MEDIAFORMAT_NULL;
    public String id = "";
    public String name = "";
    public int numberOfChannels;
    public int sampleRateMeasured;
    public int sampleRateSet;

    public TesmoLocalSpeakerStats() {}
}
