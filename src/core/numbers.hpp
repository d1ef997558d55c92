// kronlog's one reader of numbers in text: the entry lines, the options, the mark file and the
// log all read theirs here, with the checks of range each needs.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kronlog {

// A whole number that is all of text, in base: digits and, for a signed T, a minus before them;
// no plus, no space, no point. Nothing where text holds anything else or the number does not fit
// T.
template <class T>
std::optional<T> whole_number(std::string_view text, int base = 10) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || p != end)
        return std::nullopt;
    return value;
}

// The same, only from low to high.
template <class T>
std::optional<T> whole_number_in(std::string_view text, T low, T high) {
    const std::optional<T> v = whole_number<T>(text);
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return v;
}

// The decimal number text begins with, text moved past it: its digits and, for a signed T, a
// plus or minus before them. A number too large for T is read as T's largest (or, negative, its
// smallest), outside every range a caller takes. Nothing, and text as it was, where no digit
// (after the sign) begins it.
template <class T>
std::optional<T> leading_number(std::string_view& text) {
    std::size_t digits = 0;
    bool negative = false;
    if constexpr (std::is_signed_v<T>)
        if (text.starts_with('+') || text.starts_with('-')) {
            negative = text.front() == '-';
            digits = 1;
        }
    if (digits >= text.size() || text[digits] < '0' || text[digits] > '9')
        return std::nullopt;
    // from_chars takes a minus but no plus.
    const char* first = text.data() + (negative ? 0 : digits);
    T value{};
    const auto [p, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        value = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    text.remove_prefix(static_cast<std::size_t>(p - text.data()));
    return value;
}

// A decimal fraction that is all of text, "-0.125" or "3": digits with at most one point and a
// minus before them, no plus, no exponent, neither "nan" nor "inf" (which from_chars would
// take). Nothing where text holds anything else.
inline std::optional<double> decimal_number(std::string_view text) {
    if (text.starts_with('+'))
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc{} || p != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace kronlog
