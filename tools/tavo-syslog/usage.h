// The tool's usage text.
#ifndef TAVO_TOOL_USAGE_H
#define TAVO_TOOL_USAGE_H

#include <ostream>

namespace tavo::tool {

void PrintUsage(std::ostream &out);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_USAGE_H
