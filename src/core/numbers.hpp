// kronlog's one reader of numbers in text: the entry lines, the options, the mark file and the
// log all read theirs here, with the checks of range each needs.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kronlog {

namespace number_detail {

// The value of the decimal digits from p to end, where there are one to nineteen of them (no
// sum of nineteen digits overflows 64 bits); false where there are none, more, or anything else.
// A log holds millions of short numbers: read here, in one pass over their bytes, they cost a
// fraction of what the general readers below take.
inline bool short_digits(const char* p, const char* end, std::uint64_t& value) {
    if (end - p < 1 || end - p > 19)
        return false;
    std::uint64_t v = 0;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

}  // namespace number_detail

// A whole number that is all of text, in base: digits and, for a signed T, a minus before them;
// no plus, no space, no point. Nothing where text holds anything else or the number does not fit
// T.
template <class T>
std::optional<T> whole_number(std::string_view text, int base = 10) {
    if (base == 10) {
        const char* p = text.data();
        const char* const end = p + text.size();
        bool negative = false;
        if constexpr (std::is_signed_v<T>)
            if (p != end && *p == '-') {
                negative = true;
                ++p;
            }
        // Digits alone are read here; whatever else text holds is for from_chars to judge.
        std::uint64_t magnitude = 0;
        if (number_detail::short_digits(p, end, magnitude)) {
            const auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
            if (!negative)
                return magnitude <= most ? std::optional<T>(static_cast<T>(magnitude))
                                         : std::nullopt;
            // The magnitude of T's least is one more than its largest's.
            if (magnitude > most + 1)
                return std::nullopt;
            return static_cast<T>(std::uint64_t{0} - magnitude);
        }
    }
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
    // Digits with a point among them and at most nineteen in all, such as a log's figures, are
    // read here: the digits less any zeros that end the fraction are a whole number m, the
    // number is m over a power of ten, and where both are exact in a double (m at most 2^53, the
    // power at most 10^22) the one rounding of that division is the nearest double to the
    // decimal, which is what from_chars finds. Any other text is for from_chars.
    {
        const char* p = text.data();
        const char* const end = p + text.size();
        const bool negative = p != end && *p == '-';
        if (negative)
            ++p;
        const char* const whole_end = std::find(p, end, '.');
        // Zeros that end a fraction change nothing.
        const char* digits_end = end;
        if (whole_end != end)
            while (digits_end - whole_end > 2 && digits_end[-1] == '0')
                --digits_end;
        std::uint64_t m = 0;
        std::uint64_t fraction = 0;
        const auto places = whole_end == end ? 0 : digits_end - whole_end - 1;
        if (whole_end - p + places <= 19 && number_detail::short_digits(p, whole_end, m) &&
            (whole_end == end || number_detail::short_digits(whole_end + 1, digits_end, fraction))) {
            static constexpr double ten_to[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            static constexpr std::uint64_t ten_to_whole[] = {1,
                                                             10,
                                                             100,
                                                             1000,
                                                             10000,
                                                             100000,
                                                             1000000,
                                                             10000000,
                                                             100000000,
                                                             1000000000,
                                                             10000000000,
                                                             100000000000,
                                                             1000000000000,
                                                             10000000000000,
                                                             100000000000000,
                                                             1000000000000000,
                                                             10000000000000000,
                                                             100000000000000000,
                                                             1000000000000000000};
            m = m * ten_to_whole[places] + fraction;
            if (m <= std::uint64_t{1} << 53) {
                const double value = static_cast<double>(m) / ten_to[places];
                return negative ? -value : value;
            }
        }
    }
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
