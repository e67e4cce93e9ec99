package com.tesmo.TesmoClient.CalendarManager;

/** How a text area of a connection form wraps its text. */
public enum TesmoFormFieldTextWrapMode {
    TESMO_FORMFIELDTEXTWRAPMODE_Off,
    TESMO_FORMFIELDTEXTWRAPMODE_Virtual,
    TESMO_FORMFIELDTEXTWRAPMODE_Physical
}
