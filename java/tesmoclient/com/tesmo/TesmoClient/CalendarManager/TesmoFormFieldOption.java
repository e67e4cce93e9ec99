package com.tesmo.TesmoClient.CalendarManager;

/** One choice of a radio or select field of a connection form. */
public class TesmoFormFieldOption {
    public boolean selected;
    public String value = "";

    public TesmoFormFieldOption() {}

    public TesmoFormFieldOption(String value, boolean selected) {
        this.value = value;
        this.selected = selected;
    }
}
