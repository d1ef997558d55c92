// Reading what kronlog printed and logged, for the end-to-end tests of the command line: lines
// without their CR, a log line's fields, and the number that follows a text.
#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kronlog::e2e {

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// The value of field key of a log line, or "".
inline std::string field(const std::string& line, const std::string& key) {
    std::istringstream in(line);
    for (std::string f; in >> f;)
        if (f.starts_with(key + "="))
            return f.substr(key.size() + 1);
    return "";
}

// The line with field key's value replaced, or the line as it is without that field.
inline std::string with_field(const std::string& line, const std::string& key,
                              const std::string& value) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return line;
    const std::size_t end = line.find(' ', at + 1);
    return line.substr(0, at) + " " + key + "=" + value +
           (end == std::string::npos ? "" : line.substr(end));
}

// The number after what in text, or NAN.
inline double number_after(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + what.size());
}

}  // namespace kronlog::e2e
