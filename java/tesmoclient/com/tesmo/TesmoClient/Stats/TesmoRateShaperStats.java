package com.tesmo.TesmoClient.Stats;

/** The rate shaper of one kind of media of a room. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRateShaperStats {
    public int delayNormal;
    public int delayRetransmit;
    public int dropNormal;
    public int packetsNormal;
    public int packetsRetransmit;

    public TesmoRateShaperStats() {}
}
