#pragma once

#include "converter/media/Media.h"
#include "shared/RegionalFormat.h"

// Prints the input's properties; 0 for a readable input, else a reason and 1.
int probe(InputFile& input, const RegionalSeparators& separators);
