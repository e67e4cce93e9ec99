// Text helpers shared by the tests: a string of the system seen as a std::string, for
// comparisons and failure messages, and the child names of a written XML element.
#ifndef ZEL_TESTS_TEST_TEXT_H
#define ZEL_TESTS_TEST_TEXT_H

#include "Utils/ZelString.h"

#include <string>
#include <vector>

namespace zeltest {

inline std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// The element names of the root's children of an XML text the system wrote, in order.
inline std::vector<std::string> XmlChildNames(const std::string &xml)
{
    std::vector<std::string> names;
    int depth = 0;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '<') continue;
        const std::size_t close = xml.find('>', i);
        if (xml[i + 1] == '/') {
            --depth;
        } else {
            ++depth;
            if (depth == 2) names.push_back(xml.substr(i + 1, xml.find_first_of(" />", i + 1) - i - 1));
            if (xml[close - 1] == '/') --depth;
        }
        i = close;
    }
    return names;
}

} // namespace zeltest

#endif
