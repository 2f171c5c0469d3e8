#pragma once

#include "harvest/source_worker.h"

#include <span>

namespace vorsa {

// The proxy-list sources, in the order the download command starts them.
enum class SourceId { Cnp, Proxycn, Haozs, Proxynet, Ros, Proxylists, Antipalivo, Downurl };

// Every source as a row of one table, in that order.
std::span<const SourceDescription> harvestSources();
const SourceDescription& sourceDescription(SourceId id);

// The worker of one source: the page loop of SourceWorker over its row. The design's class
// names (tdowncnp, Tproxycn, ...) name these in the source's own header.
template <SourceId Id>
class SourceOf : public SourceWorker {
public:
    explicit SourceOf(MainHost& host) : SourceWorker(host, sourceDescription(Id)) {}
};

}  // namespace vorsa
