package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoRoom {
    public TesmoRoom() {}

    public enum TesmoGenerationDiff {
    }

    public enum TesmoRoomDeleteResult {
    }

    public enum TesmoRoomEnterResult {
    }

    public enum TesmoRoomExitReason {
    }

    public enum TesmoRoomGetPropertiesResult {
    }

    public enum TesmoRoomMediaDisableReason {
    }

    public enum TesmoRoomMediaFailReason {
    }

    public enum TesmoRoomProfileControlMode {
    }

    public static class TesmoRoomProperties {
        public TesmoRoomProperties() {}

        public static class TesmoRoomParticipantProfile {
            public TesmoRoomParticipantProfile() {}
        }

        public static class TesmoRoomSchedule {
            public TesmoRoomSchedule() {}
        }
    }

    public enum TesmoRoomSearchResult {
    }

    public enum TesmoRoomSetFavoriteResult {
    }

    public enum TesmoRoomSetPropertiesResult {
    }

    public enum TesmoRoomState {
    }

    public enum TesmoRoomType {
    }
}
