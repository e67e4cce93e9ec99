package com.tesmo.TesmoClient.Meeting;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public enum TesmoMeetingType {
}
