#pragma once

#include <vector>

// The process's descriptors, kept from the programs the window starts.

// The process's open descriptors, in order; none where /proc is not there to tell them.
std::vector<int> openDescriptors();

// A socket that a started program would inherit is marked close-on-exec.
void keepFromChildren(int descriptor);
