// A validating reader that is not ours: xmllint's verdict on one written document against a
// schema (the generator's validation copies). Without xmllint the calling test fails under CI
// and is skipped elsewhere (the verdict is then success, so that the test's own checks still
// run).
#ifndef ZEL_TESTS_COMMON_XMLLINT_H
#define ZEL_TESTS_COMMON_XMLLINT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace zeltest {

// `document` written to `file` and read by xmllint against `schema`; `label` names the form in
// the failure message.
inline ::testing::AssertionResult XmllintValidates(const std::string &schema, const std::string &file,
                                                   const std::string &document, const std::string &label)
{
    static const bool present = access("/usr/bin/xmllint", X_OK) == 0;
    if (!present) {
        [] { ZEL_REQUIRE_PEER(false, "xmllint (Debian package libxml2-utils)"); }();
        return ::testing::AssertionSuccess();
    }
    std::ofstream(file) << document;
    const std::string command = "/usr/bin/xmllint --noout --nonet --schema " + schema + " " + file + " 2>" + file + ".err";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << label << " " << document << ": " << ZelTempDir::Contents(file + ".err");
}

} // namespace zeltest

#endif
