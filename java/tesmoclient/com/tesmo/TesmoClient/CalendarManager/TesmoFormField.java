package com.tesmo.TesmoClient.CalendarManager;

import java.util.ArrayList;

/** A field of a calendar's connection form: a value record that crosses to and from the library
 *  field by field. Every object field is non-null. */
public class TesmoFormField {
    public int cols;
    public int maxlength;
    public boolean multiple;
    public String name = "";
    public ArrayList<TesmoFormFieldOption> options = new ArrayList<>();
    public int rows;
    public int size;
    public TesmoFormFieldType type = TesmoFormFieldType.TESMO_FORMFIELDTYPE_Text;
    public String value = "";
    public TesmoFormFieldTextWrapMode wrap = TesmoFormFieldTextWrapMode.TESMO_FORMFIELDTEXTWRAPMODE_Off;

    public TesmoFormField() {}
}
