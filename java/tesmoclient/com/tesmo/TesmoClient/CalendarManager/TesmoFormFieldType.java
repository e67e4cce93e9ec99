package com.tesmo.TesmoClient.CalendarManager;

/** The kind of a connection form's field. */
public enum TesmoFormFieldType {
    TESMO_FORMFIELDTYPE_Text,
    TESMO_FORMFIELDTYPE_TextArea,
    TESMO_FORMFIELDTYPE_Password,
    TESMO_FORMFIELDTYPE_Checkbox,
    TESMO_FORMFIELDTYPE_Radio,
    TESMO_FORMFIELDTYPE_Select
}
