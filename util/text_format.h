// Display texts for times, durations and byte counts, and a bounded substitution. Every out
// text is written within its stated size and always terminated when the size is above 0.
#pragma once

#include <cstddef>
#include <string>

// Text put in place of a time the C library cannot convert to local time.
extern const char* const LOCAL_TIME_FAILED;  // "localtime() failed"

// Local time of t (seconds since 1970) as "%d-%b-%Y %H:%M:%S", in a static buffer that the next
// call overwrites.
const char* format_local_time(double t);
// Local time of t as "%Y-%m-%d %H:%M:%S.%04d", ten-thousandths truncated; static buffer too.
const char* format_local_time_precise(double t);
// Local time of t as the fourteen digits YYYYMMDDhhmmss. Returns the length of the full text
// (out holds a truncated text when that is >= size), or ERR_INVALID_PARAM for a time that has
// no local time (out then empty).
int format_time_digits(double t, char* out, size_t size);

// A duration in days as "N yr N days N hr N min N sec " down to the smallest unit shown
// (4 years, 3 days, 2 hours, 1 minutes, 0 seconds); that unit gets decimals, larger ones whole
// values, zero whole values are left out. Returns 0, ERR_NULL for a negative or non-finite x or
// a null out, ERR_BUFFER_OVERFLOW when the text was cut to fit.
int format_days(double x, int unit, char* out, size_t size);
// Seconds as "%uh%02um%02us%02u" (hours, minutes, seconds, hundredths, all truncated); a negative
// duration gets a leading '-'. Returns 0, ERR_INVALID_PARAM for a non-finite x (out empty),
// ERR_BUFFER_OVERFLOW when cut.
int format_hms(double x, char* out, size_t size);
// Seconds as "00:00:ss", "00:mm:ss", "hh:mm:ss" or "D days hh:mm:ss"; a negative duration gets a
// leading '-'; a non-finite x gives the empty string.
std::string format_duration(double x);
// A byte count in bytes, KB, MB, GB or TB; with total > 0 both are shown as "n/total" in the
// unit of total. Returns 0, or ERR_BUFFER_OVERFLOW when the text was cut to fit.
int format_bytes(double n, double total, char* out, size_t size);

// Copies src into out replacing every occurrence of old_text by new_text. Returns 0, or
// ERR_BUFFER_OVERFLOW with out terminated after the last whole step that fitted. An empty
// old_text matches nothing. src and out must not overlap.
int substitute_all(const char* src, char* out, size_t size, const char* old_text,
                   const char* new_text);
