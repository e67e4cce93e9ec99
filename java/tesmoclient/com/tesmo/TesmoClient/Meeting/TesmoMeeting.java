package com.tesmo.TesmoClient.Meeting;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoMeeting {
    public TesmoMeeting() {}

    public static class TesmoMeetingFeedback {
        public TesmoMeetingFeedback() {}
    }
}
