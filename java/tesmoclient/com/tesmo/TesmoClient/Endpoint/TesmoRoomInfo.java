package com.tesmo.TesmoClient.Endpoint;

import java.util.ArrayList;

/** A room as a search or a room list found it. Every field is set (texts and lists empty rather
 *  than null). */
public class TesmoRoomInfo {
    public boolean IsFavorite;
    public boolean IsPublic;
    public long creationTime;
    public String description = "";
    public String id = "";
    public String language = "";
    public ArrayList<TesmoChatMessage> messageList = new ArrayList<>();
    public String name = "";
    public int numUsers;
    public ArrayList<String> ownerList = new ArrayList<>();
    public TesmoRoom.TesmoRoomType type = TesmoRoom.TesmoRoomType.TESMO_ROOMTYPE_Unknown;
    public ArrayList<String> userList = new ArrayList<>();

    public TesmoRoomInfo() {}
}
