// Logical file names: in the slot directory a logical name may be a small link file whose first
// line names the physical file in a "<soft_link>" element.
#pragma once

#include <string>

// path gets the physical name (at most size - 1 characters); the logical name itself when no
// link is found. 0, or -116 when name is null.
int resolve_logical_name(const char* name, char* path, int size);
int resolve_logical_name_str(const char* name, std::string& path);
