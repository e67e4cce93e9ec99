// A process locale whose decimal point is a comma, for the tests that numbers in texts are
// written and read the same whatever the locale: an installed one (de_DE.UTF-8 and the like), or
// else de_DE compiled by the C library's localedef (its sources come with Debian's `locales`)
// into a temporary directory that LOCPATH names. The C locale is back when the object goes.
#ifndef ZEL_TESTS_COMMA_LOCALE_H
#define ZEL_TESTS_COMMA_LOCALE_H

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/ZelTempDir.h"

class ZelCommaLocale {
public:
    ZelCommaLocale()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "es_ES.UTF-8"})
            if (Use(name)) return;
        if (!HaveSources()) return;
        dir_ = std::make_unique<ZelTempDir>("zellocale");
        const std::string out = dir_->Path("de_DE.UTF-8");
        const std::string command = "localedef -c -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        setenv("LOCPATH", dir_->path().c_str(), 1);
        if (!Use("de_DE.UTF-8")) unsetenv("LOCPATH");
    }
    ~ZelCommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        if (dir_ != nullptr) unsetenv("LOCPATH");
    }
    ZelCommaLocale(const ZelCommaLocale &) = delete;
    ZelCommaLocale &operator=(const ZelCommaLocale &) = delete;

    // The name of the locale in force, empty when none with a comma could be had.
    const std::string &name() const { return name_; }
    static bool HaveSources() { return std::system("test -r /usr/share/i18n/locales/de_DE") == 0; }

private:
    bool Use(const char *name)
    {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
            std::setlocale(LC_ALL, "C");
            return false;
        }
        name_ = name;
        return true;
    }

    std::unique_ptr<ZelTempDir> dir_;
    std::string name_;
};

#endif
