package com.tesmo.TesmoClient.Stats;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;

/** One stream that a local speaker plays. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalSpeakerStreamStats {
    public int bitsPerSample;
    public long delay;
    public TesmoMediaFormat format = TesmoMediaFormat.TESMO_MEDIAFORMAT_NULL;
    public long highThreshold;
    public long highestThreshold;
    public int lastEnergy;
    public long lastPlayed;
    public long lowThreshold;
    public long lowestThreshold;
    public long maxThreshold;
    public String name = "";
    public int numberOfChannels;
    public long overrun;
    public long played;
    public int sampleRate;
    public long underrun;

    public TesmoLocalSpeakerStreamStats() {}
}
