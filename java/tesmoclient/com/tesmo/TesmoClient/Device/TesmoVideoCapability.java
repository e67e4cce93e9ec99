package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;
import java.util.ArrayList;

/** One capture mode of a camera: a picture size and the frame intervals and media formats offered
 *  at that size. Sizes are unsigned 32-bit values natively (only their low 32 bits cross). */
public class TesmoVideoCapability {
    public long height;
    public ArrayList<TesmoVideoFrameIntervalRange> ranges = new ArrayList<>();
    public long width;

    public TesmoVideoCapability() {}

    /** Frame intervals from range.end (the shortest) to range.begin (the longest) in steps of
     *  step nanoseconds, with the media formats offered for them. */
    public class TesmoVideoFrameIntervalRange {
        public ArrayList<TesmoMediaFormat> formats = new ArrayList<>();
        public TesmoTimeRange range = new TesmoTimeRange();
        public long step;

        public TesmoVideoFrameIntervalRange() {}

        /** Nanoseconds. */
        public class TesmoTimeRange {
            public long begin;
            public long end;

            public TesmoTimeRange() {}
        }
    }
}
