package com.tesmo.TesmoClient.Stats;

/** One entry of a room's participant generation. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoParticipantGenerationStats {
    public String cameraId = "";
    public String cameraName = "";
    public boolean enabled;
    public long frameInterval;
    public long height;
    public String id = "";
    public String name = "";
    public long pixelRate;
    public long width;

    public TesmoParticipantGenerationStats() {}
}
