#pragma once

#include "harvest/sources.h"
#include "listreader/list_reader.h"

#include <string>
#include <vector>

namespace vorsa {

// Every proxy of one page of the custom URL source, read by the list reader: the list shapes
// people publish, with the protocol a page states, and for a page of none of them every
// address:port text, leftmost match first, each search going on right after the previous
// match (ASCII digits, no range check). url is the page's own: a page on a public host gives
// no address of a non-public range, and its name may say the protocol.
ListReadStats readDownurlPage(std::string_view page, const std::string& url, const RowSink& emit);
// The same, as the source's reader of a downloaded page.
void readDownurl(std::string_view page, const std::string& url, const RowSink& emit);
// A page given as lines (joined with CR LF) from no web host.
void parseDownurlLines(const std::vector<std::string>& lines, const RowSink& emit);

// The custom-URL source: every page that discovery put into CustomUrls.
using Tdownurl = SourceOf<SourceId::Downurl>;

}  // namespace vorsa
