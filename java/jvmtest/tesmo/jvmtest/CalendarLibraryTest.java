package tesmo.jvmtest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;

import com.tesmo.TesmoClient.CalendarManager.TesmoCalendarManager;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarManagerDefaultServices;
import com.tesmo.TesmoClient.Endpoint.Endpoint;
import java.util.ArrayList;
import java.util.Arrays;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/** The meeting and calendar packages through the shared library, natives found by their exported
 *  names, the nested meeting feedback's among them. */
public class CalendarLibraryTest {
    @BeforeClass
    public static void load() throws Exception {
        MainThread.become(System.getProperty("tesmo.appclasses"));
        System.load(System.getProperty("tesmo.library"));
        assertTrue(Endpoint.Initialize());
    }

    @AfterClass
    public static void unload() {
        Endpoint.Uninitialize();
    }

    @Test
    public void theNestedMeetingFeedbackIsBoundByItsExportedName() {
        RecordingCalendars.MeetingFeedback feedback = new RecordingCalendars.MeetingFeedback();
        assertNotEquals(0, feedback.GetObjectPtr());
        feedback.destroy();
        assertEquals(0, feedback.GetObjectPtr());
    }

    @Test
    public void aManagerReportsACalendarItCouldNotCreate() throws Exception {
        RecordingCalendars.Clear();
        RecordingCalendars.ManagerFeedback feedback = new RecordingCalendars.ManagerFeedback();
        TesmoCalendarManager manager = new TesmoCalendarManager(feedback);
        assertNotEquals(0, manager.GetObjectPtr());
        ArrayList<TesmoCalendarManagerDefaultServices> types = new ArrayList<>(Arrays.asList(
            TesmoCalendarManagerDefaultServices.TESMO_CALENDARMANAGERDEFAULTSERVICES_Google,
            TesmoCalendarManagerDefaultServices.TESMO_CALENDARMANAGERDEFAULTSERVICES_Default));
        assertTrue(manager.SetCalendarTypes(types));
        assertEquals(4, types.size());
        assertEquals(types.get(0), types.get(2));
        RecordingCalendars.CalendarFeedback calendarFeedback = new RecordingCalendars.CalendarFeedback();
        assertTrue(manager.CreateCalendarInstance(calendarFeedback, "Google_Calendar", "work", "r9"));
        // The report comes from the manager's creation thread; a correct library sends it at once.
        for (int i = 0; i < 1000 && RecordingCalendars.Count() == 0; ++i) Thread.sleep(10);
        assertEquals("CalendarCreated <none> TESMO_CALENDARSERVICECODE_NoService r9", RecordingCalendars.Events());
        calendarFeedback.destroy();
        manager.destroy();
        feedback.destroy();
    }
}
