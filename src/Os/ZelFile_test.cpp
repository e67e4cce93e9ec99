/*
 * Exercises the ZelFile calls on real files, mostly in a temporary directory, and checks both the
 * results and the log records they cause. The fixture starts the log, registers the file category
 * and then captures records, so a test can act and compare message, level and reporting function.
 * Captured records pile up within a test until it clears them. Some expectations depend on Linux
 * and on the C library's error texts.
 */
#include "Os/ZelFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"

namespace {

class ZelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log comes first because ZelFileInitialize registers its category there; TearDown
        // undoes the steps in reverse. If an assertion fails here, capture_ is still null and
        // deleting it does nothing.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelFileInitialize());
        capture_ = new ZelLogCapture("debug@ZelFile");
    }
    void TearDown() override
    {
        delete capture_;
        ZelFileUninitialize();
        ZelLogUninitialize();
    }
    std::string Path(const std::string &name) const { return dir_.Path(name); }
    static std::string Contents(const std::string &path) { return ZelTempDir::Contents(path); }
    // Formats the ZelFile's address with the same %p as the log calls, so expected messages match
    // however the library prints pointers.
    static std::string Ptr(const ZelFile *f)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void *>(f));
        return text;
    }
    // Needs at least one record, so the tests assert the count first.
    const ZelCapturedRecord &Last() const { return capture_->records.back(); }

    ZelTempDir dir_{"zelfile"};
    ZelLogCapture *capture_ = nullptr;
};

TEST_F(ZelFileTest, ModesSelectPlatformModes)
{
    const std::string p = Path("a.txt");
    ZelFile f;
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_WRITE), nullptr);
    EXPECT_EQ(ZelFilePrintf(&f, "%s-%d", "one", 1), 5);
    ZelFileDestruct(&f);
    EXPECT_EQ(f.stream, nullptr);
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_APPEND), nullptr); // "a"
    EXPECT_EQ(ZelFileWrite(&f, "+two", 4), 4u);
    ZelFileDestruct(&f);
    EXPECT_EQ(Contents(p), "one-1+two");
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_READ | ZEL_FILE_MODE_WRITE), nullptr); // "r+" keeps
    // Starts at position 0 without truncating, so only the first two bytes of "one-1+two" change.
    EXPECT_EQ(ZelFileWrite(&f, "ON", 2), 2u);
    ZelFileDestruct(&f);
    EXPECT_EQ(Contents(p), "ONe-1+two");
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), 15), nullptr); // "ab+"
    char buf[4] = {};
    // In this mode reading begins at the start, though writes go to the end.
    EXPECT_EQ(ZelFileRead(&f, buf, 3), 3u);
    EXPECT_STREQ(buf, "ONe");
    ZelFileDestruct(&f);
    EXPECT_TRUE(capture_->records.empty());
    // Write truncates.
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_BINARY), nullptr);
    // Opening with 2 | 8, "wb", is enough to empty the file; nothing is written.
    ZelFileDestruct(&f);
    EXPECT_EQ(Contents(p), "");
}

TEST_F(ZelFileTest, ValuesThatAreNoModeFail)
{
    const std::string p = Path("b.txt");
    // Append without write (4, 5, 12, 13), neither read nor write (0, 8) and bits beyond the four
    // flags (16, 255) must be refused.
    for (ZelUint mode : {0u, 4u, 5u, 8u, 12u, 13u, 16u, 255u}) {
        ZelFile f;
        capture_->records.clear();
        EXPECT_EQ(ZelFileConstruct(&f, p.c_str(), mode), nullptr) << mode;
        EXPECT_FALSE(ZelFileIsOpen(&f));
        ASSERT_EQ(capture_->records.size(), 1u) << mode;
        EXPECT_EQ(Last().level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
        // rfind from 0 can match only as a prefix, so the error text that follows is left open.
        EXPECT_EQ(Last().message.rfind("Error opening file " + p + ": ", 0), 0u);
        EXPECT_EQ(Last().function, "DoFileOpen");
        ZelFileDestruct(&f);
    }
    EXPECT_NE(access(p.c_str(), F_OK), 0); // nothing was created
}

TEST_F(ZelFileTest, OpenFailureCarriesThePlatformText)
{
    ZelFile f;
    const std::string p = Path("missing/x.txt");
    EXPECT_EQ(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_READ), nullptr);
    ASSERT_EQ(capture_->records.size(), 1u);
    EXPECT_EQ(Last().message, "Error opening file " + p + ": No such file or directory");
    EXPECT_EQ(Last().file, "Os/ZelFile");
    // A failed file answers like a closed one.
    EXPECT_EQ(ZelFileGetSize(&f), 0);
    EXPECT_FALSE(ZelFileFlush(&f));
    EXPECT_FALSE(ZelFileClose(&f));
    EXPECT_EQ(capture_->records.size(), 1u); // those three say nothing
}

TEST_F(ZelFileTest, ReadingPastTheEndIsQuiet)
{
    const std::string p = Path("c.txt");
    // The temporary stream is destroyed at the end of the statement, so "abc" is in the file
    // before it is opened below.
    std::ofstream(p) << "abc";
    ZelFile f;
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_READ), nullptr);
    char buf[16];
    // Asking for 16 bytes yields 3: the end of the file gives a short count without setting
    // ferror, hence no record.
    EXPECT_EQ(ZelFileRead(&f, buf, sizeof buf), 3u);
    EXPECT_EQ(ZelFileRead(&f, buf, sizeof buf), 0u);
    EXPECT_TRUE(capture_->records.empty());
    EXPECT_TRUE(ZelFileClose(&f));
    EXPECT_FALSE(ZelFileClose(&f));
    EXPECT_TRUE(capture_->records.empty());
}

TEST_F(ZelFileTest, ClosedFileOperationsReport)
{
    ZelFile f = {nullptr};
    char buf[4];
    // Each row holds a call that tells whether the closed-file result came back, the start of the
    // message and the function named in the record. ZelFilePrintf forwards, so its row expects
    // ZelFileVPrintf.
    struct Case {
        std::function<bool()> call;
        const char *message;
        const char *function;
    } cases[] = {
        {[&] { return ZelFileRead(&f, buf, 4) == 0; }, "Attempt to read from closed file ", "ZelFileRead"},
        {[&] { return ZelFileWrite(&f, "x", 1) == 0; }, "Attempt to write to closed file ", "ZelFileWrite"},
        {[&] { return ZelFilePrintf(&f, "x") == 0; }, "Attempt to write to closed file ", "ZelFileVPrintf"},
        {[&] { return ZelFileGetPosition(&f) == -1; }, "Attempt to get position of closed file ", "ZelFileGetPosition"},
        {[&] { return !ZelFileSetPosition(&f, 0); }, "Attempt to set position of closed file ", "ZelFileSetPosition"},
    };
    for (const auto &c : cases) {
        capture_->records.clear();
        EXPECT_TRUE(c.call()) << c.message;
        ASSERT_EQ(capture_->records.size(), 1u) << c.message;
        EXPECT_EQ(Last().message, c.message + Ptr(&f));
        EXPECT_EQ(Last().function, c.function);
        EXPECT_EQ(Last().level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
    }
}

TEST_F(ZelFileTest, PositionsAndSize)
{
    const std::string p = Path("d.txt");
    ZelFile f;
    ASSERT_NE(ZelFileConstruct(&f, p.c_str(), ZEL_FILE_MODE_WRITE), nullptr);
    ZelFileWrite(&f, "0123456789", 10);
    ASSERT_TRUE(ZelFileSetPosition(&f, 4));
    EXPECT_EQ(ZelFileGetSize(&f), 10);
    EXPECT_EQ(ZelFileGetPosition(&f), 4); // restored
    EXPECT_FALSE(ZelFileSetPosition(&f, -1));
    ASSERT_EQ(capture_->records.size(), 1u);
    EXPECT_EQ(Last().message, "Attempt to set position of file " + Ptr(&f) + " to invalid pos -1");
    EXPECT_EQ(ZelFileGetPosition(&f), 4); // the stream was not touched
    ZelFileWrite(&f, "ab", 2);
    // Needed before Contents, which reads the path while f may still hold bytes in its buffer.
    EXPECT_TRUE(ZelFileFlush(&f));
    EXPECT_EQ(Contents(p), "0123ab6789");
    ZelFileDestruct(&f);
}

TEST_F(ZelFileTest, PlatformWriteAndReadErrorsAreReported)
{
    ZelFile f;
    // Linux's /dev/full refuses writes with ENOSPC, but one byte fits the buffer, so the error
    // appears at the flush.
    ASSERT_NE(ZelFileConstruct(&f, "/dev/full", ZEL_FILE_MODE_WRITE), nullptr);
    ZelFileWrite(&f, "x", 1); // buffered
    EXPECT_FALSE(ZelFileFlush(&f));
    ASSERT_EQ(capture_->records.size(), 1u);
    EXPECT_EQ(Last().message, "Error flushing file " + Ptr(&f) + ": No space left on device");
    ZelFileDestruct(&f);

    // The close above may try the unsent byte again and log a second error; clearing keeps it out
    // of the next count.
    capture_->records.clear();
    ASSERT_NE(ZelFileConstruct(&f, dir_.path().c_str(), ZEL_FILE_MODE_READ), nullptr); // a directory opens
    char buf[8];
    EXPECT_EQ(ZelFileRead(&f, buf, sizeof buf), 0u);
    ASSERT_EQ(capture_->records.size(), 1u);
    EXPECT_EQ(Last().message, "Error reading from file " + Ptr(&f) + ": Is a directory");
    ZelFileDestruct(&f);
}

TEST_F(ZelFileTest, DeleteAndRename)
{
    const std::string p = Path("e.txt"), q = Path("f.txt");
    std::ofstream(p) << "e";
    EXPECT_TRUE(ZelFileRenameQuiet(p.c_str(), q.c_str()));
    // The source is gone after the first rename, so this one fails, still without a record.
    EXPECT_FALSE(ZelFileRenameQuiet(p.c_str(), q.c_str()));
    EXPECT_TRUE(capture_->records.empty());
    EXPECT_TRUE(ZelFileDelete(q.c_str()));
    EXPECT_FALSE(ZelFileDelete(q.c_str()));
    ASSERT_EQ(capture_->records.size(), 1u);
    EXPECT_EQ(Last().level, static_cast<ZelUint>(ZEL_LOGLEVEL_DEBUG));
    EXPECT_EQ(Last().message, "Error deleting " + q + ": No such file or directory");
    // A directory that is not empty cannot be deleted: an error.
    const std::string sub = Path("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The file inside makes remove fail with something other than ENOENT, which raises the level
    // from DEBUG to ERROR.
    std::ofstream(sub + "/x") << "x";
    EXPECT_FALSE(ZelFileDelete(sub.c_str()));
    ASSERT_EQ(capture_->records.size(), 2u);
    EXPECT_EQ(Last().level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
    EXPECT_EQ(Last().message.rfind("Error deleting " + sub + ": ", 0), 0u);
}

} // namespace
