// The init data file as the client would hand it over, nested host, proxy and preference
// records included; the parsed record is then copied and written back out and read again.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "runtime/init_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = open_memory(data, size);
  if (!f) return 0;
  APP_INIT_DATA aid;
  int rc = parse_init_data_file(f, aid);
  fclose(f);
  if (rc != 0) return 0;

  APP_INIT_DATA copy;
  FUZZ_CHECK(copy_init_data(copy, aid) == 0);
  FUZZ_CHECK((aid.project_preferences == nullptr) == (copy.project_preferences == nullptr));

  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(write_init_data_file(out, copy) == 0);
  fclose(out);
  if (FILE* again = fmemopen(text, len, "r")) {
    APP_INIT_DATA second;
    parse_init_data_file(again, second);
    fclose(again);
  }
  free(text);
  return 0;
}
