#pragma once

#include "harvest/sources.h"

#include <string>
#include <vector>

namespace vorsa {

// Rows of one ros feed: the address:port titles of the items after the "</image>" line.
void parseRosLines(const std::vector<std::string>& lines, const RowSink& emit);

// The two XML feeds of the rosinstrument site.
using tdownros = SourceOf<SourceId::Ros>;

}  // namespace vorsa
