package com.tesmo.TesmoClient.Stats;

/** One stream that a local renderer shows. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalRendererStreamStats {
    public int bufferDropped;
    public int bufferSize;
    public long height;
    public String id = "";
    public String name = "";
    public long width;

    public TesmoLocalRendererStreamStats() {}
}
