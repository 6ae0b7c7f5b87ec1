#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quorvel {
namespace {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string old_;
};

long GmtOffset(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

std::string Describe(const LocalDateTime& t) {
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) +
         " " + std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" +
         std::to_string(t.Second) + "." + std::to_string(t.Millisecond);
}

// The cached conversion gives exactly what the C library gives, in zones with summer time,
// half-hour and 45-minute offsets, a skipped day, double summer time, summer time suspended for
// a month, and leap seconds: at times spread over four centuries, and at every offset change
// between 1900 and 2040 and the seconds around it.
TEST(LocalTimeConverter, AgreesWithTheLibrary) {
  const char* zones[] = {"UTC",           "Europe/Berlin",       "America/New_York",
                         "Asia/Shanghai", "Australia/Lord_Howe", "Asia/Kathmandu",
                         "Pacific/Apia",  "Europe/London",       "Africa/Casablanca",
                         "right/UTC",     "right/Europe/Paris"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone tz(zone);
    LocalTimeConverter converter;
    std::int64_t checked = 0;
    const auto check = [&](std::int64_t seconds, std::uint32_t nanoseconds) {
      const FileTime t{seconds, nanoseconds, true};
      LocalDateTime expected;
      LocalDateTime got;
      ASSERT_TRUE(ToLocalTime(t, expected)) << seconds;
      ASSERT_TRUE(converter.Convert(t, got)) << seconds;
      ASSERT_EQ(Describe(got), Describe(expected)) << seconds;
      ++checked;
    };
    // Four centuries, in steps just over a day, so the time of day drifts.
    for (std::int64_t s = -11'000'000'000; s < 2'000'000'000; s += 86'413 * 17) {
      check(s, 0);
    }
    // Every day of five years, with a transition in each, met in a scattered order and at
    // scattered times of day: the days join into spans from either side and between two.
    constexpr std::int64_t kDays = 5 * 366;
    for (std::int64_t k = 0; k < kDays; ++k) {
      const std::int64_t day = 7305 + (k * 757) % kDays;  // from 1990, 757 is prime to kDays
      check(day * 86'400 + (k * 7'919) % 86'400, 0);
    }
    // The seconds around the leap second at the end of 2016 (the "right/" zones count it).
    for (std::int64_t around = 1'483'228'790; around < 1'483'228'850; ++around) check(around, 0);
    // Every offset change from 1900 to 2040 (changes lie days apart), found in steps of half a
    // day and bisected to its second.
    constexpr std::int64_t kStep = 43'200;
    std::int64_t s = -2'208'988'800;
    long offset = GmtOffset(s);
    for (; s < 2'208'988'800; s += kStep) {
      const long next = GmtOffset(s + kStep);
      if (next == offset) continue;
      std::int64_t lo = s;
      std::int64_t hi = s + kStep;  // offset(lo) != offset(hi)
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (GmtOffset(mid) == offset ? lo : hi) = mid;
      }
      for (std::int64_t around = hi - 2; around <= hi + 2; ++around) check(around, 999'999'999);
      offset = next;
    }
    EXPECT_GT(checked, 1000);
  }
}

TEST(LocalTimeConverter, AbsentAndFarTimes) {
  const ScopedTimeZone tz("Europe/Berlin");
  LocalTimeConverter converter;
  LocalDateTime out;
  EXPECT_FALSE(converter.Convert(FileTime{0, 0, false}, out));
  // Outside the years 1 to 9999 the library decides, whatever it makes of them.
  for (const std::int64_t s : {std::int64_t{-62'135'596'801}, std::int64_t{253'402'300'800},
                               std::int64_t{-99'999'999'999}, std::int64_t{999'999'999'999}}) {
    const FileTime t{s, 0, true};
    LocalDateTime expected;
    const bool known = ToLocalTime(t, expected);
    EXPECT_EQ(converter.Convert(t, out), known) << s;
    if (known) {
      EXPECT_EQ(Describe(out), Describe(expected)) << s;
    }
  }
}

}  // namespace
}  // namespace quorvel
