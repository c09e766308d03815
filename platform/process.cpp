#include "platform/process.h"

std::vector<char> environment_block(const std::vector<std::string>& entries) {
  std::vector<char> block;
  for (const std::string& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}
