package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** A signed-in user's statistics with those of every room it is in. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoUserStats {
    public String host = "";
    public String id = "";
    public int port;
    public ArrayList<TesmoRoomStats> roomStats = new ArrayList<>();
    /** Each entered call of the user, in the rooms' shape. */
    public ArrayList<TesmoRoomStats> callStats = new ArrayList<>();
    public String serviceType = "";

    public TesmoUserStats() {}
}
