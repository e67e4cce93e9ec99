// The regular expression that a death test matches against the assertion handler's message
// for an expression text, a function name and a module path (any line number).
#ifndef ZEL_TESTS_ASSERTION_REGEX_H
#define ZEL_TESTS_ASSERTION_REGEX_H

#include <string>

inline std::string ZelRegexEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

inline std::string ZelAssertionRegex(const std::string &expression, const std::string &function, const std::string &file)
{
    return "Assertion failed: \\(" + ZelRegexEscape(expression) + "\\), function " + ZelRegexEscape(function) +
           ", file " + ZelRegexEscape(file) + ", line [0-9]+";
}

#endif
