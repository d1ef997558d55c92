// The mark file reader on any bytes: whatever the file holds, a mark taken as ok has every field
// in range, agrees with a reader written independently here, and survives being written out and
// read back.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/markfile.hpp"
#include "fuzz_check.hpp"

namespace {

using kronlog::mark_read;
using kronlog::mark_record;
using kronlog::mark_status;

// fmemopen takes no empty buffer on every libc, so an empty file is a stream of one byte with
// the position already at its end.
mark_read parse_bytes(const std::string& bytes) {
    std::string buffer = bytes.empty() ? std::string(1, ' ') : bytes;
    std::FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
    require(f != nullptr, "fmemopen failed");
    if (bytes.empty())
        std::fseek(f, 0, SEEK_END);
    const mark_read r = kronlog::parse_mark(f);
    std::fclose(f);
    return r;
}

// Seven numbers as "%ld" reads them, by strtoll: white space, an optional sign, then at least one
// digit. Whatever follows the seventh is not looked at.
bool reference_parse(const std::string& bytes, long long (&v)[7]) {
    const char* p = bytes.c_str();
    const char* const end = p + bytes.size();
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (long long& x : v) {
        while (p < end && space(*p))
            ++p;
        const char* q = p < end && (*p == '+' || *p == '-') ? p + 1 : p;
        if (q >= end || !digit(*q))
            return false;
        char* stop = nullptr;
        errno = 0;
        x = std::strtoll(p, &stop, 10);
        p = stop;
    }
    return true;
}

bool in(long long x, long long lo, long long hi) { return x >= lo && x <= hi; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const mark_read r = parse_bytes(bytes);
    require(r.status == mark_status::ok || r.status == mark_status::damaged,
            "a stream read gave neither ok nor damaged");

    long long v[7];
    const bool expect_ok = reference_parse(bytes, v) && in(v[0], 0, 23) && in(v[1], 0, 59) &&
                           in(v[2], 0, 59) && in(v[3], 0, 99) && in(v[4], 1, 12) &&
                           in(v[5], 1, 31) && in(v[6], 1, 9999);
    require((r.status == mark_status::ok) == expect_ok, "ok differs from the reference reader");
    if (!expect_ok)
        return 0;

    const mark_record& m = r.mark;
    require(m.th0 == v[0] && m.tm0 == v[1] && m.ts0 == v[2] && m.ths0 == v[3] && m.tmo0 == v[4] &&
                m.td0 == v[5] && m.ty0 == v[6],
            "a field differs from the reference reader");

    const std::string written = kronlog::format_mark(m);
    const mark_read back = parse_bytes(written);
    require(back.status == mark_status::ok, "a written mark does not read back");
    require(back.mark == m, "a written mark reads back different");
    return 0;
}
