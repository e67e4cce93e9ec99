package com.tesmo.TesmoClient.Endpoint;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoUser {
    public TesmoUser() {}

    public enum TesmoRoomSearchField {
    }

    public enum TesmoRoomSearchFieldRelation {
    }

    public enum TesmoUserCallCreateResult {
    }

    public enum TesmoUserConnectionStatusChangedReason {
    }

    public enum TesmoUserGetContactResult {
    }

    public enum TesmoUserLoginResult {
    }

    public enum TesmoUserLogoutReason {
    }

    public enum TesmoUserRoomCreateResult {
    }

    public enum TesmoUserSearchField {
    }

    public enum TesmoUserSearchResult {
    }

    public enum TesmoUserState {
    }

    public enum TesmoUserTokenType {
    }
}
