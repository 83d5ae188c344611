// Date and time of day: the host's local time, or the clock a test fixes.
#include <ctime>
#include <functional>
#include <utility>

#include "platform/dos.h"
#include "platform/host.h"

namespace kvr {

namespace {

// While this is empty, the host's clock is read.
std::function<DosDateTime()> fixed_clock;

DosDateTime now() {
  if (fixed_clock) return fixed_clock();
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  ::localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; nanoseconds are cut down to
  // hundredths, so 987654321 gives 98.
  return DosDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 10000000)};
}

}  // namespace

// An empty function brings back the host's time.
void set_clock(std::function<DosDateTime()> clock) { fixed_clock = std::move(clock); }

// Null outputs are skipped. The clock is read afresh here and in get_time, so a date and time
// fetched around midnight may belong to different days.
void get_date(int* year, int* month, int* day) {
  DosDateTime t = now();
  if (year != nullptr) *year = t.year;
  if (month != nullptr) *month = t.month;
  if (day != nullptr) *day = t.day;
}

void get_time(int* hour, int* minute, int* second, int* hundredths) {
  DosDateTime t = now();
  if (hour != nullptr) *hour = t.hour;
  if (minute != nullptr) *minute = t.minute;
  if (second != nullptr) *second = t.second;
  if (hundredths != nullptr) *hundredths = t.hundredths;
}

}  // namespace kvr
