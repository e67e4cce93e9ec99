package com.tesmo.TesmoClient.Device;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoDevice {
    public TesmoDevice() {}

    public enum TesmoDeviceAudioSignalType {
    }

    public enum TesmoDeviceState {
        TESMO_DEVICESTATE_Added,
        TESMO_DEVICESTATE_Removed,
        TESMO_DEVICESTATE_Started,
        TESMO_DEVICESTATE_Stopped,
        TESMO_DEVICESTATE_Suspended,
        TESMO_DEVICESTATE_Unsuspended,
        TESMO_DEVICESTATE_InUse,
        TESMO_DEVICESTATE_Available,
        TESMO_DEVICESTATE_Paused,
        TESMO_DEVICESTATE_Resumed,
        TESMO_DEVICESTATE_Controllable,
        TESMO_DEVICESTATE_NotControllable,
        TESMO_DEVICESTATE_DefaultChanged,
        TESMO_DEVICESTATE_ConfigureSuccess,
        TESMO_DEVICESTATE_ConfigureError,
        TESMO_DEVICESTATE_Error
    }

    public enum TesmoDeviceType {
        TESMO_DEVICETYPE_LocalCamera,
        TESMO_DEVICETYPE_LocalMicrophone,
        TESMO_DEVICETYPE_LocalMonitor,
        TESMO_DEVICETYPE_LocalWindowShare,
        TESMO_DEVICETYPE_LocalSpeaker,
        TESMO_DEVICETYPE_LocalRenderer,
        TESMO_DEVICETYPE_RemoteCamera,
        TESMO_DEVICETYPE_RemoteMicrophone,
        TESMO_DEVICETYPE_RemoteWindowShare,
        TESMO_DEVICETYPE_RemoteSpeaker,
        TESMO_DEVICETYPE_RemoteRenderer
    }
}
