package com.tesmo.TesmoClient.Stats;

/** The bit rates of one kind of media (audio, video or application share) of a room. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoBandwidthSummaryStats {
    public int actualEncoderBitRate;
    public int availableBandwidth;
    public int leakyBucketDelay;
    public int retransmitBitRate;
    public int targetEncoderBitRate;
    public int totalTransmitBitRate;

    public TesmoBandwidthSummaryStats() {}
}
