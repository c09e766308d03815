// The two engines as a command-line program, for benchmarks and manual checks:
//   tarvo_ziptool zip -j9q archive files...
//   tarvo_ziptool unzip -oq archive [-dDIR]
#include <cstdio>
#include <cstring>

#include "archive/tarvo_zip.h"

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "zip") == 0) return zip_main(argc - 1, argv + 1);
  if (argc >= 2 && strcmp(argv[1], "unzip") == 0) return unzip_main(argc - 1, argv + 1);
  fprintf(stderr, "usage: %s zip|unzip arguments...\n", argv[0]);
  return 16;
}
