// A fresh directory under the system's temporary directory for a test's files, removed with
// everything in it when the object goes.
#ifndef ZEL_TESTS_TEMP_DIR_H
#define ZEL_TESTS_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

class ZelTempDir {
public:
    explicit ZelTempDir(const std::string &stem = "zeltest")
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << tmpl;
            return;
        }
        path_ = tmpl;
    }
    ~ZelTempDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        EXPECT_FALSE(ec) << "could not remove " << path_ << ": " << ec.message();
    }
    ZelTempDir(const ZelTempDir &) = delete;
    ZelTempDir &operator=(const ZelTempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

    // The whole content of a file ("" when it cannot be read).
    static std::string Contents(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

#endif
