// Global preferences with venues: the first line of the input is the host's venue, the rest
// the document. The parsed preferences are written out in full and by mask, the time windows
// are asked about a few moments, and the written text is read again.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "host_records/global_prefs.h"
#include "util/mfile.h"

namespace {

int parse_text(const std::string& text, const char* venue, GLOBAL_PREFS& prefs,
               GLOBAL_PREFS_MASK& mask) {
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  bool found_venue = false;
  return prefs.parse(xp, venue, found_venue, mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all = as_text(data, size), venue, doc;
  split_first_line(all, venue, doc);
  GLOBAL_PREFS prefs;
  GLOBAL_PREFS_MASK mask;
  parse_text(doc, venue.c_str(), prefs, mask);

  for (double t : {0.0, 3600.0 * 13.5, 1.7e9, 1.7e9 + 86400 * 3 + 7 * 3600}) {
    prefs.cpu_times.suspended(t);
    prefs.net_times.suspended(t);
  }

  MFILE full;
  CHAR_SOURCE out;
  out.attach_mfile(&full);
  FUZZ_CHECK(prefs.write(out) == 0);
  MFILE part;
  CHAR_SOURCE out_part;
  out_part.attach_mfile(&part);
  FUZZ_CHECK(prefs.write_subset(out_part, mask) == 0);

  // A fixed buffer must be cut, never overrun.
  char small[200];
  CHAR_SOURCE fixed;
  fixed.attach_buffer(small, sizeof small);
  prefs.write(fixed);
  FUZZ_CHECK(strlen(small) < sizeof small);

  GLOBAL_PREFS again;
  GLOBAL_PREFS_MASK again_mask;
  parse_text(full.text() ? full.text() : "", "", again, again_mask);
  return 0;
}
