// The send log's lines: a record of which firmware went to which port when,
// and how it ended, for a bench that updates one instrument after another.

#include "flash/SendLog.h"

#include <cstdint>
#include <cstdio>

#include "flash/Progress.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};

// The proleptic Gregorian date `days` days after 1970-01-01 (before it when
// negative), by the well-known era arithmetic: no time zone or locale, so
// the same on every system.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468; // from 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);            // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                                    // [0, 11]
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

std::int64_t count(std::size_t n) {
    return static_cast<std::int64_t>(n);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string isoUtc(WallClock::time_point at) {
    using namespace std::chrono;
    const std::int64_t ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    constexpr std::int64_t kMsPerDay = 86400000;
    const std::int64_t days = (ms >= 0 ? ms : ms - (kMsPerDay - 1)) / kMsPerDay;
    const std::int64_t inDay = ms - days * kMsPerDay;
    const CivilDate date = civilFromDays(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(inDay / 3600000),
                  static_cast<long long>(inDay / 60000 % 60),
                  static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
    return text;
}

JsonObject logLine(const LogEntry& e) {
    JsonObject line;
    line.text("start", isoUtc(e.start)).text("end", isoUtc(e.end)).text("port", e.port);
    line.text("file", e.file);
    if (e.header)
        line.text("header", *e.header);
    else
        line.null("header");
    if (e.sha256.empty())
        line.null("sha256");
    else
        line.text("sha256", e.sha256);
    line.text("result", resultName(e.result));
    if (!e.error.empty())
        line.text("error", e.error);
    line.number("bytes", count(e.bytes))
        .number("total", count(e.total))
        .number("messages_sent", count(e.messages))
        .number("messages", count(e.messageTotal));
    if (e.identityBefore)
        line.object("identity_before", *e.identityBefore);
    if (e.identityAfter)
        line.object("identity_after", *e.identityAfter);
    return line;
}

std::string SendLog::open(const std::string& path) {
    return file_.open(path);
}

std::string SendLog::append(const LogEntry& entry) {
    return file_.append(logLine(entry).str() + "\n");
}
