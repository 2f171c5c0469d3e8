#pragma once

#include "harvest/sources.h"

#include <string>
#include <vector>

namespace vorsa {

// Rows of one plain-text list: every line that holds a ':'.
void parseProxylistsLines(const std::vector<std::string>& lines, const RowSink& emit);

// The two plain-text lists of the proxylists site.
using Tproxylists = SourceOf<SourceId::Proxylists>;

}  // namespace vorsa
