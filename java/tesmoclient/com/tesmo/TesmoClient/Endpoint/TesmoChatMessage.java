package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoChatMessage {
    public TesmoChatMessage() {}

    public enum TesmoChatMessageSenderType {
        TESMO_CHATMESSAGESENDERTYPE_User,
        TESMO_CHATMESSAGESENDERTYPE_Room,
        TESMO_CHATMESSAGESENDERTYPE_System,
        TESMO_CHATMESSAGESENDERTYPE_None
    }

    public enum TesmoChatMessageType {
        TESMO_CHATMESSAGETYPE_Chat,
        TESMO_CHATMESSAGETYPE_MediaStart,
        TESMO_CHATMESSAGETYPE_MediaStop
    }

    public enum TesmoChatMessageTypingIndication {
        TESMO_CHATMESSAGETYPINGINDICATION_Active,
        TESMO_CHATMESSAGETYPINGINDICATION_Composing,
        TESMO_CHATMESSAGETYPINGINDICATION_Gone,
        TESMO_CHATMESSAGETYPINGINDICATION_Inactive,
        TESMO_CHATMESSAGETYPINGINDICATION_Paused,
        TESMO_CHATMESSAGETYPINGINDICATION_None
    }
}
