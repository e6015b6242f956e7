/*
 * Tests the time formatting helpers against the host's date command, under clocks installed with
 * ScopedClock. A FixedClock gives fixed instants, including ones before 1970, and a FakeClock can
 * be advanced. It covers printf-style local time strings, the GetDateTime form, time values and
 * their texts, and failures reported by return value or by a message box. It also covers duration
 * texts.
 */
#include "Utility/TimeText.h"

#include <gtest/gtest.h>

#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// The host's own rendering of a calendar time (same time zone as this process).
std::wstring dateOf(long long seconds, const std::string& format) {
  // Runs the host date tool on the epoch seconds; the trailing line break is stripped and the
  // UTF-8 output is widened.
  std::string out = sandpiper::test::RunTool({"date", "-d", "@" + std::to_string(seconds), "+" + format});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return Utf8ToWide(out);
}

// A wall clock set to a fixed millisecond since 1970 (negative: before 1970).
class FixedClock final : public platform::IClock {
 public:
  explicit FixedClock(std::int64_t epochMs) : epochMs_(epochMs) {}
  // Only SystemNow carries the fixed instant; NowMs reads zero and SleepMs returns at once.
  std::uint64_t NowMs() override { return 0; }
  std::chrono::system_clock::time_point SystemNow() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(epochMs_));
  }
  void SleepMs(std::uint64_t) override {}

 private:
  std::int64_t epochMs_;
};

constexpr long long kSeconds = 1700000001;  // 2023-11-14 UTC

}  // namespace

TEST(TimeText, LocalTimeStringFillsSevenFields) {
  platform::ScopedClock clock(std::make_shared<FixedClock>(kSeconds * 1000 + 234));
  // The format receives seven integers: year, month, day, hour, minute, second and millisecond.
  // The 234 ms added to the clock show up as the last field.
  EXPECT_EQ(GetLocalTimeString(L"%.4d%.2d%.2d#%.2d-%.2d-%.2d.%.3d"), dateOf(kSeconds, "%Y%m%d#%H-%M-%S") + L".234");
  EXPECT_EQ(GetLocalTimeString(L"%.4d%.2d%.2d %.2d-%.2d-%.2d.%.3d"), dateOf(kSeconds, "%Y%m%d %H-%M-%S") + L".234");
  // The month is passed unpadded, matching date's %-m.
  EXPECT_EQ(GetLocalTimeString(L"%d|%d"), dateOf(kSeconds, "%Y|%-m"));  // extra fields are ignored
}

TEST(TimeText, LocalTimeStringIsLimitedTo259Characters) {
  platform::ScopedClock clock(std::make_shared<FixedClock>(kSeconds * 1000));
  std::wstring format(300, L'x');
  format += L"%d";
  // The output stops at 259 characters, so the %d after the 300 x's is never rendered.
  EXPECT_EQ(GetLocalTimeString(format.c_str()), std::wstring(259, L'x'));
}

TEST(TimeText, FollowsTheProcessClock) {
  auto fake = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock clock(fake);
  // The expected times are derived from the fake clock's own starting point.
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(fake->SystemNow().time_since_epoch()).count();
  EXPECT_EQ(GetDateTime(), dateOf(seconds, "%Y%m%d#%H-%M-%S"));
  // Advancing by 3600000 ms moves both the text and the value by exactly one hour.
  fake->Advance(3600 * 1000);
  EXPECT_EQ(GetDateTime(), dateOf(seconds + 3600, "%Y%m%d#%H-%M-%S"));
  platform::Time64 value = 0;
  ASSERT_TRUE(GetLocalTimeValue(value, true));
  EXPECT_EQ(value, seconds + 3600);
}

TEST(TimeText, TimeBeforeTheEpochFails) {
  sandpiper::test::ScriptedMessageBox boxes;
  // The clock is set to one day before 1970.
  platform::ScopedClock clock(std::make_shared<FixedClock>(-86400 * 1000LL));
  EXPECT_EQ(GetDateTime(), L"Error,GetDateTime");

  platform::Time64 value = 77;
  // With false the failure is silent and value keeps 77; with true a single box names the function
  // and the error code.
  EXPECT_FALSE(GetLocalTimeValue(value, false));
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(boxes.Shown().empty());

  EXPECT_FALSE(GetLocalTimeValue(value, true));
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"ErrorCode:22");
  EXPECT_EQ(shown[0].caption, L"GetLocalTimeValue");
  EXPECT_EQ(shown[0].type & MB_SYSTEMMODAL, MB_SYSTEMMODAL);
  EXPECT_EQ(shown[0].owner, nullptr);

  // A negative time value gives empty text and a failed conversion.
  EXPECT_EQ(FormatTimeValue(-1), L"");
  std::tm local{};
  EXPECT_FALSE(TimeToLocalTm(-1, local));
}

TEST(TimeText, ValuesAndTheirTexts) {
  EXPECT_EQ(FormatTimeValue(kSeconds), dateOf(kSeconds, "%Y-%m-%d#%H-%M-%S"));
  std::tm local{};
  ASSERT_TRUE(TimeToLocalTm(kSeconds, local));
  EXPECT_EQ(FormatLocalTm(local), dateOf(kSeconds, "%Y-%m-%d#%H-%M-%S"));

  // A winter date, so no daylight-saving hour is involved.
  platform::Time64 made = MakeTimeValue(2024, 1, 15, 6, 7, 8);
  std::string host = sandpiper::test::RunTool({"date", "-d", "2024-01-15 06:07:08", "+%s"});
  EXPECT_EQ(made, std::stoll(host));
  EXPECT_EQ(MakeTimeValue(2024, 0, 15, 6, 7, 8), made);
  // Sixty-eight seconds carry into the minute as one minute and eight seconds, so the value is 60
  // larger.
  EXPECT_EQ(MakeTimeValue(2024, 1, 15, 6, 7, 68), made + 60);  // fields are normalised
  EXPECT_EQ(FormatTimeValue(made), L"2024-01-15#06-07-08");
}

TEST(TimeText, Durations) {
  struct Row {
    std::uint32_t ms;
    const wchar_t* want;
  } rows[] = {
      {0, L"00-00-00.000"},
      {3723004, L"01-02-03.004"},
      {90000000, L"25-00-00.000"},
      {59999, L"00-00-59.999"},
      {4294967295u, L"1193-02-47.295"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatDuration(r.ms), r.want) << r.ms;
    EXPECT_EQ(FormatDurationA(r.ms), WideToUtf8(r.want)) << r.ms;
  }
  // The order of the two readings does not matter: both give the 3723004 ms between 1000 and
  // 3724004, that is 1 h 2 min 3 s 4 ms.
  EXPECT_EQ(FormatElapsed(1000, 3724004), L"01-02-03.004");
  EXPECT_EQ(FormatElapsed(3724004, 1000), L"01-02-03.004");
  EXPECT_EQ(FormatElapsed(0xFFFFFFFFu, 0), L"1193-02-47.295");
  EXPECT_EQ(FormatElapsedA(5, 5), "00-00-00.000");
}
