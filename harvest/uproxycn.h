#pragma once

#include "harvest/sources.h"

#include <string>
#include <vector>

namespace vorsa {

// Rows of one proxycn list page: the address:port of each row's double-click handler.
void parseProxycnLines(const std::vector<std::string>& lines, const RowSink& emit);

// Six list pages of the proxycn site.
using Tproxycn = SourceOf<SourceId::Proxycn>;

}  // namespace vorsa
