/*
 * Turns times, durations and byte counts into display text and copies text with a substitution. A
 * time goes through local_time_of, or through whole_seconds and then local_tm where the fraction
 * is needed as well, so the range check precedes both the cast and the C library call. Durations
 * are split with fmod and whole_quotient in double arithmetic. format_days and format_hms append
 * their parts through BOUNDED_TEXT, which stays within the buffer and remembers a cut for the
 * return code.
 */
#include "util/text_format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "util/error_codes.h"

const char* const LOCAL_TIME_FAILED = "localtime() failed";

namespace {

// The 32-bit Windows time_t ends in 2038; its 64-bit variant does not.
#ifdef _WIN32
typedef __time64_t WIDE_TIME;
#else
typedef time_t WIDE_TIME;
static_assert(sizeof(time_t) >= 8, "a time_t that ends in 2038");
#endif

// Whole seconds of t, when t is finite and in range (the cast is undefined otherwise).
bool whole_seconds(double t, WIDE_TIME* secs) {
  const double lo = (double)std::numeric_limits<WIDE_TIME>::min();
  // The largest 64-bit value has no exact double and rounds up to 2^63, one more than fits. Hence
  // t must be strictly below hi, while lo is exactly -2^63 and may be equal.
  const double hi = (double)std::numeric_limits<WIDE_TIME>::max();
  if (!(t >= lo && t < hi)) return false;  // also rejects NaN
  *secs = (WIDE_TIME)t;
  return true;
}

// Fills the caller's struct, not the C library's shared one. The two variants take their arguments
// in opposite order and report success differently: zero on Windows, a non-null pointer elsewhere.
bool local_tm(WIDE_TIME secs, struct tm* out) {
#ifdef _WIN32
  return _localtime64_s(out, &secs) == 0;
#else
  return localtime_r(&secs, out) != nullptr;
#endif
}

// Rounds down before the cast, which alone would cut toward zero and move -0.25 to second 0
// instead of -1.
bool local_time_of(double t, struct tm* out) {
  WIDE_TIME secs;
  return whole_seconds(std::floor(t), &secs) && local_tm(secs, out);
}

// Quotient of a whole, non-negative value; exact while the value is below 2^53.
double whole_quotient(double value, double divisor) {
  // Taking the remainder off first keeps "%.0f" from rounding up: 7199 / 3600 would print as 2,
  // but (7199 - 3599) / 3600 is 1.
  return (value - std::fmod(value, divisor)) / divisor;
}

// Appends formatted text within a fixed buffer and remembers whether anything was cut.
struct BOUNDED_TEXT {
  char* out;
  size_t size;
  size_t len;
  bool cut;

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (cut) return;
    size_t room = size - len;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out + len, room, format, ap);
    va_end(ap);
    // n excludes the terminator, so n equal to room is already a cut: 5 characters need 6 bytes.
    if (n < 0 || (size_t)n >= room) {
      cut = true;
      len = size - 1;
    } else {
      len += (size_t)n;
    }
  }
};

}  // namespace

const char* format_local_time(double t) {
  static char buf[100];
  struct tm tm;
  if (!local_time_of(t, &tm)) return LOCAL_TIME_FAILED;
  if (strftime(buf, sizeof buf, "%d-%b-%Y %H:%M:%S", &tm) == 0) buf[0] = 0;
  return buf;
}

const char* format_local_time_precise(double t) {
  static char buf[100];
  WIDE_TIME secs;
  double whole = std::floor(t);
  if (!whole_seconds(whole, &secs)) return LOCAL_TIME_FAILED;
  int frac = (int)((t - whole) * 10000);
  // For t = -1e-20 the floor is -1 and the difference rounds to 1.0, which gives frac 10000; the
  // carry turns this into second 0 with .0000.
  if (frac >= 10000) {  // rounding of the product: show the next second instead of ".10000"
    secs++;
    frac = 0;
  }
  struct tm tm;
  if (!local_tm(secs, &tm)) return LOCAL_TIME_FAILED;
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  buf[n] = 0;  // strftime leaves the buffer undefined when it fails
  snprintf(buf + n, sizeof buf - n, ".%04d", frac);
  return buf;
}

int format_time_digits(double t, char* out, size_t size) {
  struct tm tm;
  if (!local_time_of(t, &tm)) {
    if (size > 0) out[0] = 0;
    return ERR_INVALID_PARAM;
  }
  return snprintf(out, size, "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int format_days(double x, int unit, char* out, size_t size) {
  // Written as !(x >= 0) so that NaN is refused too. These checks come before out is touched, so a
  // refused call leaves its text alone.
  if (out == nullptr || !(x >= 0) || !std::isfinite(x)) return ERR_NULL;
  if (size == 0) return ERR_BUFFER_OVERFLOW;
  struct PART {
    int unit;
    double value;
    const char* name;
    int decimals;
    bool plural;
  } parts[] = {
      {4, x / 365.25, "yr", 3, false},
      {3, std::fmod(x, 365.25), "day", 2, true},
      {2, std::fmod(x * 24, 24), "hr", 2, false},
      {1, std::fmod(x * 1440, 60), "min", 2, false},
      {0, std::fmod(x * 86400, 60), "sec", 2, false},
  };
  BOUNDED_TEXT text = {out, size, 0, false};
  // A unit above 4 selects no part at all, and the result must then still be an empty string.
  out[0] = 0;
  for (const PART& p : parts) {
    const char* s = p.plural && p.value > 1 ? "s" : "";
    if (unit == p.unit) {
      text.add("%.*f %s%s ", p.decimals, p.value, p.name, s);
    } else if (unit < p.unit && p.value >= 1) {
      // Whole values are truncated: 1.5 days read "1 days".
      text.add("%.0f %s%s ", std::trunc(p.value), p.name, s);
    }
  }
  return text.cut ? ERR_BUFFER_OVERFLOW : 0;
}

int format_hms(double x, char* out, size_t size) {
  if (size == 0) return ERR_BUFFER_OVERFLOW;
  out[0] = 0;
  if (!std::isfinite(x)) return ERR_INVALID_PARAM;
  double a = std::fabs(x);
  double s = std::trunc(a);
  unsigned hundredths = (unsigned)((a - s) * 100);
  // 3723.5 gives s = 3723, one hour and rest = 123, which splits into 2 minutes and 3 seconds; the
  // .5 becomes 50 hundredths.
  double rest = std::fmod(s, 3600);
  BOUNDED_TEXT text = {out, size, 0, false};
  text.add("%s%.0fh%02um%02us%02u", x < 0 ? "-" : "", whole_quotient(s, 3600),
           (unsigned)whole_quotient(rest, 60), (unsigned)std::fmod(s, 60), hundredths);
  return text.cut ? ERR_BUFFER_OVERFLOW : 0;
}

std::string format_duration(double x) {
  if (!std::isfinite(x)) return std::string();
  double s = std::trunc(std::fabs(x));
  const char* sign = x <= -1 ? "-" : "";  // a fraction of a second shows as 00:00:00 either way
  unsigned sec = (unsigned)std::fmod(s, 60);
  unsigned min = (unsigned)whole_quotient(std::fmod(s, 3600), 60);
  unsigned hours_of_day = (unsigned)whole_quotient(std::fmod(s, 86400), 3600);
  char buf[400];  // room for the days of the largest double
  if (s < 60) {
    snprintf(buf, sizeof buf, "%s00:00:%02u", sign, sec);
  } else if (s < 3600) {
    snprintf(buf, sizeof buf, "%s00:%02u:%02u", sign, min, sec);
  } else if (s < 86400) {
    snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", sign, hours_of_day, min, sec);
  } else {
    snprintf(buf, sizeof buf, "%s%.0f days %02u:%02u:%02u", sign, whole_quotient(s, 86400),
             hours_of_day, min, sec);
  }
  return std::string(buf);
}

int format_bytes(double n, double total, char* out, size_t size) {
  static const struct {
    double scale;
    const char* name;
  } units[] = {{1099511627776.0, "TB"}, {1073741824.0, "GB"}, {1048576.0, "MB"}, {1024.0, "KB"}};
  // A nonzero total alone picks the unit, so both numbers of a pair share one scale.
  double key = total != 0 ? total : n;
  int len = -1;
  for (const auto& u : units) {
    if (key < u.scale) continue;
    if (total != 0) {
      len = snprintf(out, size, "%0.2f/%0.2f %s", n / u.scale, total / u.scale, u.name);
    } else {
      len = snprintf(out, size, "%0.2f %s", n / u.scale, u.name);
    }
    break;
  }
  // No unit matched: the key is below 1024, which includes negative values.
  if (len < 0) {
    len = total != 0 ? snprintf(out, size, "%0.0f/%0.0f bytes", n, total)
                     : snprintf(out, size, "%0.0f bytes", n);
  }
  return (size_t)len >= size ? ERR_BUFFER_OVERFLOW : 0;
}

int substitute_all(const char* src, char* out, size_t size, const char* old_text,
                   const char* new_text) {
  if (size == 0) return ERR_BUFFER_OVERFLOW;
  size_t old_len = strlen(old_text);
  size_t new_len = strlen(new_text);
  size_t len = 0;
  while (*src) {
    // The length test matters: strncmp over 0 characters reports a match, and src would then never
    // advance.
    bool hit = old_len > 0 && strncmp(src, old_text, old_len) == 0;
    size_t step = hit ? new_len : 1;
    // len never exceeds size - 1, so the terminator has a place at every exit. The new text is not
    // searched again, because only src is scanned.
    if (len + step > size - 1) {  // the step and the terminator would not both fit
      out[len] = 0;
      return ERR_BUFFER_OVERFLOW;
    }
    if (hit) {
      memcpy(out + len, new_text, new_len);
      src += old_len;
    } else {
      out[len] = *src++;
    }
    len += step;
  }
  out[len] = 0;
  return 0;
}
