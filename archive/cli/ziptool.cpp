// The two engines as a command-line program, for benchmarks and manual checks:
//   tarvo_ziptool zip -j9q archive files...
//   tarvo_ziptool unzip -oq archive [-dDIR]
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "archive/tarvo_zip.h"
#include "platform/fs.h"

int main(int argc, char** raw_argv) {
  // The engines read UTF-8; the system hands this program its code page's text.
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(os_arg_to_utf8(raw_argv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (argc >= 2 && strcmp(argv[1], "zip") == 0) return zip_main(argc - 1, argv.data() + 1);
  if (argc >= 2 && strcmp(argv[1], "unzip") == 0) return unzip_main(argc - 1, argv.data() + 1);
  fprintf(stderr, "usage: %s zip|unzip arguments...\n", argv[0]);
  return 16;
}
