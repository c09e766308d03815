// A task that writes a large output file in whole MiB chunks and checkpoints after each one, so
// that a task killed at any moment and started again ends with exactly the file an
// uninterrupted run writes. A fixture for the restart scenarios, not a product.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum { CHUNK = 1 << 20 };

// Chunk i's bytes depend on i alone: text lines with varying numbers, so deflate has work to
// do but the archive stays smaller than the file.
void fill_chunk(int i, std::vector<char>& buf) {
  buf.clear();
  unsigned x = 2463534242u + (unsigned)i * 2654435761u;
  char line[64];
  while (buf.size() < CHUNK) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    int n = snprintf(line, sizeof line, "chunk %d value %u %08x\n", i, x % 100000, x);
    buf.insert(buf.end(), line, line + n);
  }
  buf.resize(CHUNK);
}

int chunks_done(const char* checkpoint) {
  FILE* f = fopen(checkpoint, "rb");
  if (!f) return 0;
  int k = 0;
  if (fscanf(f, "%d", &k) != 1 || k < 0) k = 0;
  fclose(f);
  return k;
}

bool write_checkpoint(const char* checkpoint, int k) {
  FILE* f = fopen(checkpoint, "wb");
  if (!f) return false;
  fprintf(f, "%d\n", k);
  return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: output_task FILE MIB CHECKPOINT\n");
    return 2;
  }
  const char* path = argv[1];
  int total = atoi(argv[2]);
  const char* checkpoint = argv[3];
  int k = chunks_done(checkpoint);
  if (k > total) k = total;
  // Whatever a killed run wrote after its last checkpoint is written again.
  FILE* f = fopen(path, k ? "r+b" : "wb");
  if (!f) f = fopen(path, "wb"), k = 0;
  if (!f) {
    fprintf(stderr, "output_task: cannot open %s\n", path);
    return 2;
  }
  if (fseek(f, (long)k * CHUNK, SEEK_SET) != 0) {
    fprintf(stderr, "output_task: cannot seek in %s\n", path);
    return 2;
  }
  std::vector<char> buf;
  for (int i = k; i < total; i++) {
    fill_chunk(i, buf);
    if (fwrite(buf.data(), 1, buf.size(), f) != buf.size() || fflush(f) != 0) {
      fprintf(stderr, "output_task: cannot write %s\n", path);
      return 2;
    }
    if (!write_checkpoint(checkpoint, i + 1)) {
      fprintf(stderr, "output_task: cannot write %s\n", checkpoint);
      return 2;
    }
  }
  fclose(f);
  return 0;
}
