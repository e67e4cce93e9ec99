package com.tesmo.TesmoClient.Meeting;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;
import com.tesmo.TesmoClient.TesmoMeetingAttendee;
import java.util.ArrayList;

/** A meeting of a calendar; Java objects of it come from the library. */
public class TesmoMeeting {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoMeeting(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoMeeting::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public String GetSubject() {
        long p = handle.get();
        return p != 0 ? GetSubjectNative(p) : null;
    }

    public String GetStartDateTime() {
        long p = handle.get();
        return p != 0 ? GetStartDateTimeNative(p) : null;
    }

    public String GetEndDateTime() {
        long p = handle.get();
        return p != 0 ? GetEndDateTimeNative(p) : null;
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetLocation() {
        long p = handle.get();
        return p != 0 ? GetLocationNative(p) : null;
    }

    public String GetOwnerName() {
        long p = handle.get();
        return p != 0 ? GetOwnerNameNative(p) : null;
    }

    public String GetOwnerEmail() {
        long p = handle.get();
        return p != 0 ? GetOwnerEmailNative(p) : null;
    }

    public String GetBody() {
        long p = handle.get();
        return p != 0 ? GetBodyNative(p) : null;
    }

    public String RetrieveBody() {
        long p = handle.get();
        return p != 0 ? RetrieveBodyNative(p) : null;
    }

    public String GetTesmoMeetingRoomId() {
        long p = handle.get();
        return p != 0 ? GetTesmoMeetingRoomIdNative(p) : null;
    }

    public TesmoMeetingType GetType() {
        long p = handle.get();
        return p != 0 ? GetTypeNative(p) : null;
    }

    public boolean AddAttendee(TesmoMeetingAttendee attendee) {
        long p = handle.get();
        return p != 0 && AddAttendeeNative(p, attendee);
    }

    public boolean RemoveAttendee(TesmoMeetingAttendee attendee) {
        long p = handle.get();
        return p != 0 && RemoveAttendeeNative(p, attendee);
    }

    public boolean RespondToInvite(TesmoMeetingAttendee attendee, TesmoMeetingAttendee.TesmoAttendeeParticipationStatus status) {
        long p = handle.get();
        return p != 0 && RespondToInviteNative(p, attendee, status);
    }

    /** Appends the meeting's attendees to {@code attendees}. */
    public boolean GetAttendees(ArrayList<TesmoMeetingAttendee> attendees) {
        long p = handle.get();
        if (p == 0) return false;
        ArrayList<Object> list = new ArrayList<>();
        boolean result = GetAttendeesNative(p, list);
        for (Object o : list) attendees.add((TesmoMeetingAttendee) o);
        return result;
    }

    /** Appends the meeting's attendees of the role to {@code attendees}. */
    public boolean GetAttendeesByRole(ArrayList<TesmoMeetingAttendee> attendees, TesmoMeetingAttendee.TesmoAttendeeParticipationRole role) {
        long p = handle.get();
        if (p == 0) return false;
        ArrayList<Object> list = new ArrayList<>();
        boolean result = GetAttendeesByRoleNative(p, list, role);
        for (Object o : list) attendees.add((TesmoMeetingAttendee) o);
        return result;
    }

    /** Hears attendees added to or removed from a meeting; the application overrides what it
     *  wants to hear (on a thread of the library). */
    public static class TesmoMeetingFeedback {
        private final TesmoNativeHandle handle;

        public TesmoMeetingFeedback() {
            handle = new TesmoNativeHandle(this, ConstructNative(), TesmoMeetingFeedback::DestructNative);
        }

        public long GetObjectPtr() {
            return handle.get();
        }

        /** Gives the native feedback back now: later events reach nobody. */
        public void destroy() {
            handle.release();
        }

        public void MeetingAttendeeAdded(TesmoMeeting meeting, TesmoMeetingAttendee attendee) {}

        public void MeetingAttendeeRemoved(TesmoMeeting meeting, TesmoMeetingAttendee attendee) {}

        private native long ConstructNative();
        private static native void DestructNative(long pointer);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetSubjectNative(long meeting);
    private native String GetStartDateTimeNative(long meeting);
    private native String GetEndDateTimeNative(long meeting);
    private native String GetIdNative(long meeting);
    private native String GetLocationNative(long meeting);
    private native String GetOwnerNameNative(long meeting);
    private native String GetOwnerEmailNative(long meeting);
    private native String GetBodyNative(long meeting);
    private native String RetrieveBodyNative(long meeting);
    private native String GetTesmoMeetingRoomIdNative(long meeting);
    private native TesmoMeetingType GetTypeNative(long meeting);
    private native boolean AddAttendeeNative(long meeting, TesmoMeetingAttendee attendee);
    private native boolean RemoveAttendeeNative(long meeting, TesmoMeetingAttendee attendee);
    private native boolean RespondToInviteNative(long meeting, TesmoMeetingAttendee attendee,
                                                 TesmoMeetingAttendee.TesmoAttendeeParticipationStatus status);
    private native boolean GetAttendeesNative(long meeting, ArrayList<Object> attendees);
    private native boolean GetAttendeesByRoleNative(long meeting, ArrayList<Object> attendees,
                                                    TesmoMeetingAttendee.TesmoAttendeeParticipationRole role);
}
