#pragma once

#include "shared/RegionalFormat.h"

#include <string>

// Prints the input's properties; 0 for a readable input, else a reason and 1.
int probe(const std::string& input, const RegionalSeparators& separators);
