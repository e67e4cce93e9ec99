package com.tesmo.TesmoClient.Endpoint;

/** One chat message: who sent it, its identifier, text, kind and time (nanoseconds since 1970). */
public class TesmoChatMessage {
    public String body = "";
    public long id;
    public TesmoChatMessageSenderType senderType = TesmoChatMessageSenderType.TESMO_CHATMESSAGESENDERTYPE_None;
    public long timestamp;
    public TesmoChatMessageType type = TesmoChatMessageType.TESMO_CHATMESSAGETYPE_Chat;
    public String userId = "";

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
