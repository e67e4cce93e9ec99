/*
 * Exercises the listeners that receive log records: one writes them to the Android log, one to a
 * rotating file, one keeps recent records in memory. Each test runs inside a fixture that brings
 * up the log and the file module, except a single plain test of the Android log call. Records
 * arrive on two paths: handed straight to a listener's callback, where level, time and names are
 * fixed and no filter applies, or logged with ZelLogPrintf, where the listener must be given
 * levels and added first. A listener that was added is removed from the log before it is
 * destructed. Files live in a temporary directory of the fixture, and expected file contents come
 * from the same formatter the log offers, so the tests don't spell out the time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Os/ZelAndroidLogListener.h"
#include "Os/ZelCachedLogListener.h"
#include "Os/ZelFile.h"
#include "Os/ZelFileLogListener.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTempDir.h"
#include "common/ZelLogCapture.h"

namespace {

// Base of the listener tests. It holds the state the helpers share: the category under which
// records are made, and a temporary directory that Path turns names into paths of.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log comes up before the file module, which logs through it, and before the category,
        // since registration fails with -1 while the log is not initialised.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelFileInitialize());
        // The name "Lst" shows up in expected texts and in a filter below, so renaming it breaks
        // those tests. The index is fetched on each set-up because the log forgets its categories
        // when its last user goes.
        category_ = ZelLogRegisterCategory("Lst", "Listener tests");
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the file module goes while the log it uses is still there.
        ZelFileUninitialize();
        ZelLogUninitialize();
    }
    std::string Path(const std::string &name) const { return dir_.Path(name); }
    static std::string Contents(const std::string &path) { return ZelTempDir::Contents(path); }
    static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    // The stream is a temporary, so the file is closed and its text written out by the end of the
    // statement; a listener started on the next line sees the full contents.
    static void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

    // Builds a record by hand, bypassing the log, so that time and level are under the test's
    // control. The message pointer is borrowed: the text must live until the callback has
    // returned. The other texts are literals, which makes two records with equal time and level
    // differ in their message alone.
    ZelLogRecord Record(const char *message, ZelTime time, ZelUint level = ZEL_LOGLEVEL_INFO) const
    {
        ZelLogRecord r = {};
        r.level = level;
        r.category = category_;
        r.file = "Os/T";
        r.line = 1;
        r.function = "Fn";
        r.message = message;
        r.threadName = "T";
        r.threadId = ZelThreadIdGetCurrent();
        r.time = time;
        return r;
    }
    // The plain form of a record, as the file listener writes it.
    static std::string Plain(const ZelLogRecord &r)
    {
        std::string out;
        // The formatter may call the sink several times for one record, so the sink appends to the
        // string and never replaces it.
        ZelLogFormatRecord(&r, false, &ListenerTest::StringSink, &out);
        return out;
    }
    static int StringSink(void *data, const char *format, ...)
    {
        // Takes pieces of up to 4095 bytes; the records formatted in these tests are far shorter.
        char piece[4096];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        *static_cast<std::string *>(data) += piece;
        return n;
    }

    ZelInt category_ = -1;
    ZelTempDir dir_{"zellistener"};
};

// ---- Android -----------------------------------------------------------------------------

struct Entry {
    int prio;
    // Copies, since the pointers given to the capture function belong to the caller and need not
    // outlast the call.
    std::string tag, text;
};

// Collects what is written to the Android log while it exists. The capture function gets the
// address of this object, so it must stay in place until its destructor takes the capture away.
// The tests declare it before the listener, so it also outlives the listener.
class AndroidCapture {
public:
    AndroidCapture()
    {
        AndroidLogSetCapture([](void *d, int prio, const char *tag, const char *text) {
            static_cast<AndroidCapture *>(d)->entries.push_back({prio, tag, text});
        }, this);
    }
    ~AndroidCapture() { AndroidLogSetCapture(nullptr, nullptr); }
    std::vector<Entry> entries;
};

TEST_F(ListenerTest, AndroidListenerWritesOneEntryPerPiece)
{
    // The default form is columns without colour, which gives one entry per record. The flags are
    // then changed one after another on the same listener, with the entries cleared before each
    // record so that the counts start from zero.
    AndroidCapture android;
    ZelAndroidLogListener a;
    ASSERT_NE(ZelAndroidLogListenerConstruct(&a, ZelLogCapture::Heap()), nullptr);
    EXPECT_EQ(a.columns, 1);
    EXPECT_EQ(a.plain, 0);
    EXPECT_EQ(a.colour, 0);
    ZelLogListener *l = ZelAndroidLogListenerGetListener(&a);
    // "warning" has no '=', so it widens to levels 0 to 2. ERROR (1) is let through and INFO (3)
    // is not, which is why the two records below leave one entry.
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(l, "warning", false));
    ASSERT_TRUE(ZelLogAddListener(l));

    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category_, "Os/T", 3, "Fn", "broken %d", 1);
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, category_, "Os/T", 3, "Fn", "not admitted");
    ASSERT_EQ(android.entries.size(), 1u);
    // The priority is INFO although the record is an ERROR; the record's level is found in the
    // text only.
    EXPECT_EQ(android.entries[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(android.entries[0].tag, "tesmo-sdk");
    // The level is padded to eight characters, the length of "RECEIVED", so "ERROR" gets three
    // spaces. The time in front is the wall clock and is left out of the comparison. The thread is
    // "[System thread]" because the test's thread was not started through ZelThread.
    EXPECT_NE(android.entries[0].text.find("|ERROR   |Lst            |[System thread]|broken 1\n"), std::string::npos);

    android.entries.clear();
    ZelAndroidLogListenerSetColumns(&a, false);
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category_, "Os/T", 3, "Fn", "broken %d", 2);
    // The plain form reaches the sink in five pieces, and each becomes an entry of its own: the
    // head, file and line, function, message, line break. The head holds the time, so entry 0 is
    // not compared.
    ASSERT_EQ(android.entries.size(), 5u);
    EXPECT_EQ(android.entries[1].text, ": Os/T:3");
    EXPECT_EQ(android.entries[2].text, ": Fn");
    EXPECT_EQ(android.entries[3].text, ": broken 2");
    EXPECT_EQ(android.entries[4].text, "\n");

    // Colour on, plain off: the level's colour, the record, the reset.
    android.entries.clear();
    ZelAndroidLogListenerSetColumns(&a, true);
    ZelAndroidLogListenerSetColour(&a, true);
    ZelLogPrintf(ZEL_LOGLEVEL_WARNING, category_, "Os/T", 3, "Fn", "careful");
    ASSERT_EQ(android.entries.size(), 3u);
    EXPECT_EQ(android.entries[0].text, "\x1b[40;34;1m");
    EXPECT_NE(android.entries[1].text.find("|careful\n"), std::string::npos);
    EXPECT_EQ(android.entries[2].text, "\x1b[0m");

    // Plain suppresses the colour.
    android.entries.clear();
    // Colour is still switched on here, so the drop from three entries to one is due to the plain
    // flag alone.
    ZelAndroidLogListenerSetPlain(&a, true);
    ZelLogPrintf(ZEL_LOGLEVEL_WARNING, category_, "Os/T", 3, "Fn", "careful");
    EXPECT_EQ(android.entries.size(), 1u);

    // The log keeps the listener's address, so the listener must be taken out before it is
    // destructed.
    ASSERT_TRUE(ZelLogRemoveListener(l));
    ZelAndroidLogListenerDestruct(&a);
}

TEST_F(ListenerTest, AndroidColoursPerLevel)
{
    AndroidCapture android;
    ZelAndroidLogListener a;
    ZelAndroidLogListenerConstruct(&a, ZelLogCapture::Heap());
    ZelAndroidLogListenerSetColour(&a, true);
    // Indexed by level, FATAL to LEAVE, without the leading escape character, which is added in
    // the comparison. FATAL and ERROR share a colour, as do SENT and RECEIVED, and ENTER and
    // LEAVE.
    const char *expect[] = {"[40;31;1m", "[40;31;1m", "[40;34;1m", "[40;32;1m", "[40;34m",
                            "[40;37;1m", "[40;37;1m", "[40;37m",   "[40;37m"};
    for (ZelUint level = 0; level < ZEL_LOG_NUM_LEVELS; ++level) {
        android.entries.clear();
        ZelLogRecord r = Record("m", 0, level);
        // Calling the callback directly skips the filter, so all nine levels get through although
        // the listener's sets are empty.
        a.listener.callback(&a.listener, &r);
        ASSERT_EQ(android.entries.size(), 3u);
        EXPECT_EQ(android.entries[0].text, std::string("\x1b") + expect[level]) << level;
    }
    // ENTER shows the function in the columns form.
    EXPECT_NE(android.entries[1].text.find("|LEAVE   |"), std::string::npos);
    // The loop ended with level 8, so the entries are those of the LEAVE record. Its text column
    // is the function "Fn" in place of the message "m"; "|Fn" and the line break make up the last
    // four characters.
    EXPECT_EQ(android.entries[1].text.substr(android.entries[1].text.size() - 4), "|Fn\n");
    ZelAndroidLogListenerDestruct(&a);
}

// Needs no fixture, as it calls the platform function directly. The first text brings its own line
// break and gets no second one, while "piece" has one added, so each entry ends its line exactly
// once.
TEST(AndroidLogStandIn, WritesPriorityTagAndTextToStandardError)
{
    testing::internal::CaptureStderr();
    __android_log_write(ANDROID_LOG_INFO, "tesmo-sdk", "line one\n");
    __android_log_write(ANDROID_LOG_ERROR, "other", "piece");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "I/tesmo-sdk: line one\nE/other: piece\n");
}

// ---- Rotating file -----------------------------------------------------------------------

TEST_F(ListenerTest, StartingShiftsThePreviousRunsFiles)
{
    // Each file holds its own name as text, so after the shift the contents tell which file each
    // one used to be.
    for (const char *name : {"a.txt", "a-0.txt", "a-1.txt", "a-2.txt", "a-3.txt"}) Write(Path(name), name);
    ZelFileLogListener f;
    ASSERT_NE(ZelFileLogListenerConstruct(&f, Path("a.txt").c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 5,
                                          ZelLogCapture::Heap()),
              nullptr);
    // A limit of 5 covers the current file and four numbered ones, a-0 to a-3. Each moves up by
    // one, and a-3.txt, the oldest, makes room for a-2.txt and is not moved on to a-4.txt.
    EXPECT_EQ(Contents(Path("a-0.txt")), "a.txt");
    EXPECT_EQ(Contents(Path("a-1.txt")), "a-0.txt");
    EXPECT_EQ(Contents(Path("a-2.txt")), "a-1.txt");
    EXPECT_EQ(Contents(Path("a-3.txt")), "a-2.txt"); // the old a-3.txt is gone
    EXPECT_FALSE(Exists(Path("a-4.txt")));
    EXPECT_EQ(Contents(Path("a.txt")), "");

    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, ZelLogCapture::Heap());
    EXPECT_TRUE(ZelFileLogListenerGetFileNames(&f, &names));
    // The list has one name more than the limit of 5: the base name at index 0, then a-0 to a-4. A
    // name in the list therefore does not prove that the file exists, as a-4.txt was just found
    // missing.
    ASSERT_EQ(ZelVector_ZelStringSize(&names), 6u);
    EXPECT_EQ(ZelStringCStr(ZelVector_ZelStringAt(&names, 0)), Path("a.txt"));
    EXPECT_EQ(ZelStringCStr(ZelVector_ZelStringAt(&names, 5)), Path("a-4.txt"));
    ZelVector_ZelStringDestruct(&names);

    ZelFileLogListenerDestruct(&f);
    // Nothing was logged, so the closing mark written by the destructor is the whole file.
    EXPECT_EQ(Contents(Path("a.txt")), "### END ###\n");
}

// The number goes before the last dot of the path. Where there is no dot, or the dot is the last
// character, it goes at the end. So "c.d.log" becomes "c.d-0.log", while "end." becomes "end.-0".
TEST_F(ListenerTest, NumberedNamesOfPathsWithoutAnExtension)
{
    struct Case {
        const char *path, *numbered;
    } cases[] = {{"log", "log-0"},
                 {"end.", "end.-0"},
                 {"c.d.log", "c.d-0.log"},
                 // The rule looks at the whole path: inside a directory the dot of ".hidden" is
                 // not the path's first character.
                 {".hidden", "-0.hidden"}};
    for (const auto &c : cases) {
        ZelFileLogListener f;
        ASSERT_NE(ZelFileLogListenerConstruct(&f, Path(c.path).c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 2,
                                              ZelLogCapture::Heap()),
                  nullptr);
        // The first run exists only to leave a file with the closing mark in it. The second start
        // shifts that file, so finding the mark under the numbered name shows which name was
        // chosen.
        ZelFileLogListenerDestruct(&f);
        ASSERT_NE(ZelFileLogListenerConstruct(&f, Path(c.path).c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 2,
                                              ZelLogCapture::Heap()),
                  nullptr);
        EXPECT_EQ(Contents(Path(c.numbered)), "### END ###\n") << c.path;
        ZelFileLogListenerDestruct(&f);
    }
}

TEST_F(ListenerTest, SizeLimitRotatesToNumberedFiles)
{
    ZelFileLogListener f;
    const std::string p = Path("s.log");
    ASSERT_NE(ZelFileLogListenerConstruct(&f, p.c_str(), 100, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 3, ZelLogCapture::Heap()),
              nullptr);
    ZelLogListener *l = ZelFileLogListenerGetListener(&f);
    ZelLogRecord r1 = Record("first", 0), r2 = Record("second", 0), r3 = Record("third", 0);
    const std::string a = Plain(r1), b = Plain(r2), c = Plain(r3);
    // These two conditions make the trace below valid: one record stays under the limit of 100
    // bytes and two exceed it. If the plain form changes in length, they fail here and not in a
    // puzzling way further down.
    ASSERT_LT(a.size(), 100u);
    ASSERT_GT(a.size() + b.size(), 100u);
    l->callback(l, &r1);
    EXPECT_EQ(Contents(p), a);
    l->callback(l, &r2); // passes the limit: marked and rotated
    // The limit is tested after the write, so the record that passes it is still in the old file,
    // complete and followed by the mark. A file can thus grow beyond its limit by a record and the
    // mark.
    EXPECT_EQ(Contents(Path("s-0.log")), a + b + "### END FILE SIZE LIMIT ###\n");
    EXPECT_EQ(Contents(p), "");
    l->callback(l, &r3);
    l->callback(l, &r1);
    // The second rotation pushes the earlier file on to s-1.log, so number 0 is the most recent of
    // the finished files.
    EXPECT_EQ(Contents(Path("s-1.log")), a + b + "### END FILE SIZE LIMIT ###\n");
    EXPECT_EQ(Contents(Path("s-0.log")), c + a + "### END FILE SIZE LIMIT ###\n");
    ZelFileLogListenerDestruct(&f);
    EXPECT_EQ(Contents(p), "### END ###\n");
}

TEST_F(ListenerTest, OneFileIsReplaced)
{
    ZelFileLogListener f;
    const std::string p = Path("one.log");
    // With a limit of 10 bytes each record passes it at once. One file in total leaves no room for
    // a numbered one, so the rotation drops the text and starts the file empty.
    ASSERT_NE(ZelFileLogListenerConstruct(&f, p.c_str(), 10, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 1, ZelLogCapture::Heap()),
              nullptr);
    ZelLogRecord r1 = Record("first", 0), r2 = Record("second", 0);
    f.listener.callback(&f.listener, &r1);
    EXPECT_EQ(Contents(p), "");
    f.listener.callback(&f.listener, &r2);
    EXPECT_EQ(Contents(p), "");
    EXPECT_FALSE(Exists(Path("one-0.log")));
    ZelFileLogListenerDestruct(&f);
}

TEST_F(ListenerTest, RewrittenFileBlanksTheOlderTextBehindIt)
{
    ZelFileLogListener f;
    const std::string p = Path("w.log");
    // A file count of 0 means the file is not renamed or emptied at the limit: writing goes back
    // to its start and overwrites what is there.
    ASSERT_NE(ZelFileLogListenerConstruct(&f, p.c_str(), 100, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 0, ZelLogCapture::Heap()),
              nullptr);
    const std::string longText(150, 'L');
    ZelLogRecord rl = Record(longText.c_str(), 0), r1 = Record("one", 0), r2 = Record("two", 0);
    const std::string l = Plain(rl), a = Plain(r1), b = Plain(r2);
    // The text before the message has the same length P in all three records. Two short records
    // take 2P + 8 bytes and the long one P + 151, line breaks included. The trace needs the first
    // sum above 100 and below the second, so P must lie between 47 and 142.
    ASSERT_GT(a.size() + b.size(), 100u);
    ASSERT_LT(a.size() + b.size(), l.size());
    const std::string mark = "### END FILE SIZE LIMIT ###\n";
    f.listener.callback(&f.listener, &rl);
    // The long record passes the limit by itself; it is written whole and marked, and the position
    // returns to the start.
    EXPECT_EQ(Contents(p), l + mark);
    f.listener.callback(&f.listener, &r1); // from the start again, below the limit
    // Only the first bytes are replaced. The rest of the long record and its mark stay behind the
    // new text.
    EXPECT_EQ(Contents(p), a + (l + mark).substr(a.size()));
    f.listener.callback(&f.listener, &r2); // past the limit, short of the older text's end
    // At the limit the rest of the older record is blanked with spaces up to its end, so that
    // stale text can't be read as part of the new. The new mark then lands exactly on the old one.
    EXPECT_EQ(Contents(p), a + b + std::string(l.size() - a.size() - b.size(), ' ') + mark);
    ZelFileLogListenerDestruct(&f);
    // The limit had sent the position back to the start, so the 12 bytes of the closing mark
    // replace the first 12 of the file and the rest remains.
    EXPECT_EQ(Contents(p), "### END ###\n" + (a + b + std::string(l.size() - a.size() - b.size(), ' ') + mark).substr(12));
}

TEST_F(ListenerTest, TimeLimitCountsPeriodsFromConstruction)
{
    ZelFileLogListener f;
    const std::string p = Path("t.log");
    const ZelTime day = 86400 * ZEL_NSECS_PER_SEC;
    ASSERT_NE(ZelFileLogListenerConstruct(&f, p.c_str(), 1000000, day, 3, ZelLogCapture::Heap()), nullptr);
    // The records' times are set relative to the listener's own start, so days pass without
    // waiting: the record's time decides, not the clock.
    const ZelTime t0 = f.startTime;
    // In days after the start the records lie at 0.5, 1.5, about 1.67 and just over 2, which is
    // periods 0, 1, 1 and 2. The second and fourth begin a new period and rotate. Were a period
    // counted from the last rotation at 1.5, the fourth would not rotate until 2.5.
    ZelLogRecord r1 = Record("a", t0 + day / 2), r2 = Record("b", t0 + day + day / 2), r3 = Record("c", t0 + day + 2 * day / 3),
                 r4 = Record("d", t0 + 2 * day + 1);
    f.listener.callback(&f.listener, &r1);
    f.listener.callback(&f.listener, &r2); // the second day begins
    // As with the size limit, the record that triggers the rotation is written to the old file
    // first.
    EXPECT_EQ(Contents(Path("t-0.log")), Plain(r1) + Plain(r2) + "### END TIME LIMIT ###\n");
    f.listener.callback(&f.listener, &r3);
    EXPECT_EQ(Contents(p), Plain(r3));
    f.listener.callback(&f.listener, &r4);
    EXPECT_EQ(Contents(Path("t-0.log")), Plain(r3) + Plain(r4) + "### END TIME LIMIT ###\n");
    ZelFileLogListenerDestruct(&f);
}

TEST_F(ListenerTest, FileListenerThroughTheLog)
{
    ZelFileLogListener f;
    const std::string p = Path("live.log");
    ASSERT_NE(ZelFileLogListenerConstruct(&f, p.c_str(), 20000000, 86400 * ZEL_NSECS_PER_SEC, 5, ZelLogCapture::Heap()), nullptr);
    ZelLogListener *l = ZelFileLogListenerGetListener(&f);
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(l, "warning", false));
    ASSERT_TRUE(ZelLogAddListener(l));
    ZelLogPrintf(ZEL_LOGLEVEL_WARNING, category_, "Os/T", 8, "Fn", "written %s", "here");
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, category_, "Os/T", 8, "Fn", "not written");
    // Read while the listener is still open, so a record must have reached the file by the time
    // ZelLogPrintf returns, without waiting for the destructor.
    const std::string text = Contents(p);
    EXPECT_NE(text.find(": WARNING: Lst: [System thread]: Os/T:8: Fn: written here\n"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos);
    ASSERT_TRUE(ZelLogRemoveListener(l));
    ZelFileLogListenerDestruct(&f);
}

// A symbolic link planted under the log's name (pointing at a file of the user's) is never
// followed: the file it points at keeps its text and its mode, and the link stays a link. Where
// the start shifts the previous run's files, the link is moved aside as one of them and a fresh
// file takes the name; without the shift the start fails.
TEST_F(ListenerTest, ALinkUnderTheLogsNameIsNeitherFollowedNorChanged)
{
    struct Case {
        ZelUint maxFiles;
        bool starts;
        const char *linkAfter; // where the link is once the listener started
    } cases[] = {{0, false, "l.log"}, {1, false, "l.log"}, {3, true, "l-0.log"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxFiles);
        const std::string target = Path("precious.txt"), p = Path("l.log");
        Write(target, "keep me\n");
        // Set explicitly because the mode of a new file depends on the process's umask. 0644
        // differs from the 0600 that the log gives its own file, so a mode change that went
        // through the link would show.
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        // The cases share one directory, so names left by the previous case go first. unlink
        // removes a link itself and not the file it points at; a name that does not exist is no
        // problem here.
        for (const char *name : {"l.log", "l-0.log", "l-1.log"}) unlink(Path(name).c_str());
        ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
        ZelFileLogListener f;
        const bool started = ZelFileLogListenerConstruct(&f, p.c_str(), 100, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, c.maxFiles,
                                                         ZelLogCapture::Heap()) != nullptr;
        EXPECT_EQ(started, c.starts);
        if (started) {
            ZelLogRecord r = Record("into the fresh file", 0);
            f.listener.callback(&f.listener, &r);
            ZelFileLogListenerDestruct(&f);
            struct stat own;
            // lstat looks at the name itself. stat would follow a link and could report a regular
            // file where a link still stands.
            ASSERT_EQ(lstat(p.c_str(), &own), 0);
            EXPECT_TRUE(S_ISREG(own.st_mode));
            EXPECT_EQ(own.st_mode & 0777, 0600u);
            EXPECT_EQ(Contents(p), Plain(r) + "### END ###\n");
        }
        EXPECT_EQ(Contents(target), "keep me\n");
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // readlink adds no terminator. The zeroed buffer and the size less one guarantee it, and
        // for a name that is not a link the call gives -1, which fails the check.
        char link[4096] = {};
        ASSERT_GT(readlink(Path(c.linkAfter).c_str(), link, sizeof link - 1), 0) << c.linkAfter << " is no longer a link";
        EXPECT_EQ(std::string(link), target);
    }
}

TEST_F(ListenerTest, FileListenerConstructionFailuresLeaveNothing)
{
    ZelFileLogListener f;
    // The directory does not exist, so the file can't be opened. A failed construction leaves
    // nothing to release, hence no destruct for this listener.
    EXPECT_EQ(ZelFileLogListenerConstruct(&f, Path("no/such/dir.log").c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 1,
                                          ZelLogCapture::Heap()),
              nullptr);
    // Runs the body with an allocator that refuses memory, so either outcome of the construction
    // is acceptable. The destructor may run only after a success.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelFileLogListener g;
        if (ZelFileLogListenerConstruct(&g, Path("r.log").c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 1, ledger) !=
            nullptr) {
            // The result is not checked: setting the levels may itself be refused memory, and the
            // listener must be destructed all the same.
            ZelLogListenerSetLevelsAndCategories(&g.listener, "all", false);
            ZelFileLogListenerDestruct(&g);
        }
    });
}

// ---- Cache -------------------------------------------------------------------------------

class CacheTest : public ListenerTest {
protected:
    // Record i has time i and is an ERROR when i is even, DEBUG when odd. The cache numbers
    // records from 1, so in a first feed record i gets index i + 1 and the ERROR records have the
    // odd indexes. The message dies with each round of the loop, so the cache has to keep a copy.
    void Feed(ZelCachedLogListener *c, int n, const char *prefix = "record")
    {
        for (int i = 0; i < n; ++i) {
            const std::string m = prefix + std::to_string(i);
            ZelLogRecord r = Record(m.c_str(), i, i % 2 ? ZEL_LOGLEVEL_DEBUG : ZEL_LOGLEVEL_ERROR);
            c->listener.callback(&c->listener, &r);
        }
    }
    // Reduces an answer to its sequence numbers, in the order given, so that a whole result can be
    // compared at once.
    static std::vector<ZelUint64> Indexes(const ZelVector_ZelCachedLogRecord *v)
    {
        std::vector<ZelUint64> out;
        for (ZelSizeT i = 0; i < ZelVector_ZelCachedLogRecordSize(v); ++i)
            out.push_back(ZelCachedLogRecordGetIndex(ZelVector_ZelCachedLogRecordAt(v, i)));
        return out;
    }
};

TEST_F(CacheTest, KeepsTheMostRecentRecords)
{
    ZelLedgerAllocator ledger;
    ZelCachedLogListener c;
    ASSERT_NE(ZelCachedLogListenerConstruct(&c, 3, ledger), nullptr);
    Feed(&c, 10);
    // next is the number given out last, not the number of records held: ten were numbered and
    // three remain.
    EXPECT_EQ(c.next, 10u);
    ZelVector_ZelCachedLogRecord out;
    ZelVector_ZelCachedLogRecordConstruct(&out, ledger);
    EXPECT_EQ(ZelCachedLogListenerGetRecords(&c, 0, 100, nullptr, nullptr, nullptr, &out), 10u);
    // Ten records in a cache of 3 leave indexes 8, 9 and 10. The first of them is record 7, hence
    // the message "record7", the time 7 and, 7 being odd, the level DEBUG.
    EXPECT_EQ(Indexes(&out), (std::vector<ZelUint64>{8, 9, 10}));
    const ZelCachedLogRecord *first = ZelVector_ZelCachedLogRecordAt(&out, 0);
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetMessage(first)), "record7");
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetCategoryName(first)), "Lst");
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetFunctionName(first)), "Fn");
    EXPECT_EQ(ZelCachedLogRecordGetEventTime(first), 7);
    EXPECT_EQ(ZelCachedLogRecordGetLevel(first), static_cast<ZelUint>(ZEL_LOGLEVEL_DEBUG));
    // Output records are shared and outlive the listener.
    ZelCachedLogListenerDestruct(&c);
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetThreadName(first)), "T");
    ZelVector_ZelCachedLogRecordDestruct(&out);
}

TEST_F(CacheTest, AnswersAreLimitedAndContinueWhereTheyEnded)
{
    ZelCachedLogListener c;
    ASSERT_NE(ZelCachedLogListenerConstruct(&c, 100, ZelLogCapture::Heap()), nullptr);
    Feed(&c, 7);
    ZelVector_ZelCachedLogRecord out;
    ZelVector_ZelCachedLogRecordConstruct(&out, ZelLogCapture::Heap());
    // The start index is exclusive: 0 begins with record 1. The result is the index where the
    // answer ended, to be passed in unchanged for the next part, so 3 leads on to 4, 5 and 6.
    ZelUint64 next = ZelCachedLogListenerGetRecords(&c, 0, 3, nullptr, nullptr, nullptr, &out);
    EXPECT_EQ(Indexes(&out), (std::vector<ZelUint64>{1, 2, 3})); // never more than asked for
    EXPECT_EQ(next, 3u);
    ZelVector_ZelCachedLogRecordClear(&out);
    next = ZelCachedLogListenerGetRecords(&c, next, 3, nullptr, nullptr, nullptr, &out);
    EXPECT_EQ(Indexes(&out), (std::vector<ZelUint64>{4, 5, 6}));
    ZelVector_ZelCachedLogRecordClear(&out);
    next = ZelCachedLogListenerGetRecords(&c, next, 3, nullptr, nullptr, nullptr, &out);
    EXPECT_EQ(Indexes(&out), (std::vector<ZelUint64>{7}));
    EXPECT_EQ(next, 7u);
    ZelVector_ZelCachedLogRecordClear(&out);
    // With nothing newer than 7 the same index comes back, so a caller can go on asking with it
    // until new records arrive.
    EXPECT_EQ(ZelCachedLogListenerGetRecords(&c, next, 3, nullptr, nullptr, nullptr, &out), 7u);
    EXPECT_EQ(ZelVector_ZelCachedLogRecordSize(&out), 0u);
    ZelVector_ZelCachedLogRecordDestruct(&out);
    ZelCachedLogListenerDestruct(&c);
}

TEST_F(CacheTest, Filters)
{
    ZelCachedLogListener c;
    ASSERT_NE(ZelCachedLogListenerConstruct(&c, 100, ZelLogCapture::Heap()), nullptr);
    // The alpha records get indexes 1 to 4 and the beta records 5 and 6. Levels restart with each
    // feed, but as alpha has an even count, the odd indexes are still the ERROR ones.
    Feed(&c, 4, "alpha");
    Feed(&c, 2, "beta");
    // Conditions combine, and a record must meet them all. For "a1" both "alpha1" and "beta1"
    // contain the text; excluding "beta" leaves index 2 alone.
    struct Case {
        const char *body, *notInBody, *levels;
        std::vector<ZelUint64> expect;
    } cases[] = {
        {nullptr, nullptr, nullptr, {1, 2, 3, 4, 5, 6}},
        {"", "", "", {1, 2, 3, 4, 5, 6}},
        {"alpha", nullptr, nullptr, {1, 2, 3, 4}},
        {nullptr, "alpha", nullptr, {5, 6}},
        {"alpha", "alpha", nullptr, {}}, // both match: excluded
        {"a1", "beta", nullptr, {2}},
        {nullptr, nullptr, "=error", {1, 3, 5}},
        {nullptr, nullptr, "=debug@Lst", {2, 4, 6}},
        {"beta", nullptr, "error", {5}},
    };
    for (const auto &t : cases) {
        ZelVector_ZelCachedLogRecord out;
        ZelVector_ZelCachedLogRecordConstruct(&out, ZelLogCapture::Heap());
        // The result is 6 even where the filters reject the last records or all of them, so the
        // next call does not go through rejected records again.
        EXPECT_EQ(ZelCachedLogListenerGetRecords(&c, 0, 100, t.body, t.notInBody, t.levels, &out), 6u);
        EXPECT_EQ(Indexes(&out), t.expect) << (t.body ? t.body : "-") << " " << (t.notInBody ? t.notInBody : "-") << " "
                                           << (t.levels ? t.levels : "-");
        ZelVector_ZelCachedLogRecordDestruct(&out);
    }
    ZelCachedLogListenerDestruct(&c);
}

TEST_F(CacheTest, ThroughTheLog)
{
    ZelCachedLogListener c;
    ASSERT_NE(ZelCachedLogListenerConstruct(&c, 1000, ZelLogCapture::Heap()), nullptr);
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(ZelCachedLogListenerGetListener(&c), "warning", false));
    ASSERT_TRUE(ZelLogAddListener(ZelCachedLogListenerGetListener(&c)));
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category_, "Os/T", 12, "Fn", "kept %d", 1);
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, category_, "Os/T", 12, "Fn", "dropped");
    ASSERT_TRUE(ZelLogRemoveListener(ZelCachedLogListenerGetListener(&c)));
    ZelVector_ZelCachedLogRecord out;
    ZelVector_ZelCachedLogRecordConstruct(&out, ZelLogCapture::Heap());
    // The INFO record was held back by the filter before it reached the cache, so it used up no
    // sequence number. The records can still be read after the listener has left the log.
    EXPECT_EQ(ZelCachedLogListenerGetRecords(&c, 0, 10, nullptr, nullptr, nullptr, &out), 1u);
    ASSERT_EQ(ZelVector_ZelCachedLogRecordSize(&out), 1u);
    const ZelCachedLogRecord *r = ZelVector_ZelCachedLogRecordAt(&out, 0);
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetMessage(r)), "kept 1");
    EXPECT_STREQ(ZelStringCStr(ZelCachedLogRecordGetFile(r)), "Os/T");
    EXPECT_EQ(ZelCachedLogRecordGetLine(r), 12u);
    EXPECT_EQ(ZelCachedLogRecordGetCategory(r), category_);
    ZelThreadId id = ZelCachedLogRecordGetThreadId(r);
    EXPECT_TRUE(ZelThreadIdIsCurrent(&id));
    ZelVector_ZelCachedLogRecordDestruct(&out);
    ZelCachedLogListenerDestruct(&c);
}

TEST_F(CacheTest, RefusedRecordsAreNotCachedAndLeaveNothing)
{
    // First a single record, whose parts may each be refused memory. The record is a shared
    // pointer, so the generic destruct releases it, but only when it was constructed.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCachedLogRecord r;
        if (ZelCachedLogRecordConstruct(&r, 1, 0, category_, "Lst", "f", 1, "fn", "m", "t", ZelThreadIdGetCurrent(), 0,
                                        ledger) != nullptr)
            ZelSharedPtrDestruct(&r);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCachedLogListener c;
        // The construction has to succeed even when memory is refused; only the feeding may lose
        // records. On failure the macro returns from the lambda, not from the test.
        ASSERT_NE(ZelCachedLogListenerConstruct(&c, 2, ledger), nullptr);
        Feed(&c, 3);
        EXPECT_LE(c.next, 3u); // a record that could not be made takes no sequence number
        EXPECT_LE(ZelVector_ZelCachedLogRecordSize(&c.records), 2u);
        ZelCachedLogListenerDestruct(&c);
    });
    ZelCachedLogListener c;
    // A cache of no records is refused, and there is nothing to destruct afterwards.
    EXPECT_EQ(ZelCachedLogListenerConstruct(&c, 0, ZelLogCapture::Heap()), nullptr);
}

} // namespace
