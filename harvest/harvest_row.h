#pragma once

#include <functional>
#include <string>

namespace vorsa {

// One proxy as a parser finds it; fields a source does not read stay empty.
struct HarvestRow {
    std::string Ip;
    std::string Port;
    std::string Protocol;
    std::string Location;
};

using RowSink = std::function<void(const HarvestRow&)>;

}  // namespace vorsa
