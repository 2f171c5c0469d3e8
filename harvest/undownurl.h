#pragma once

#include "harvest/sources.h"

#include <string>
#include <vector>

namespace vorsa {

// Every address:port text of a page (lines joined with CR LF), leftmost match first, each
// search going on right after the previous match. Digits are ASCII only; no range check.
void parseDownurlLines(const std::vector<std::string>& lines, const RowSink& emit);

// The custom-URL source: every page that discovery put into CustomUrls.
using Tdownurl = SourceOf<SourceId::Downurl>;

}  // namespace vorsa
