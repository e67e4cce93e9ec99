package com.tesmo.TesmoClient.Endpoint;

import java.util.ArrayList;

/** A user as a directory search found it. Every field is set (texts and lists empty rather than
 *  null). */
public class TesmoContactInfo {
    public ArrayList<TesmoContactInfoProperty> emails = new ArrayList<>();
    public ArrayList<String> groups = new ArrayList<>();
    public String handle = "";
    public String id = "";
    public String name = "";
    public String nickname = "";
    /** The picture as a data URI ("" without one). */
    public String photo = "";
    public ArrayList<TesmoContactInfoProperty> telephones = new ArrayList<>();
    public long timestamp;

    public TesmoContactInfo() {}

    /** An e-mail address or telephone number with its type words. */
    public class TesmoContactInfoProperty {
        public ArrayList<String> types = new ArrayList<>();
        public String value = "";

        public TesmoContactInfoProperty() {}

        /** The record this entry belongs to. */
        public TesmoContactInfo GetContactInfo() {
            return TesmoContactInfo.this;
        }
    }
}
