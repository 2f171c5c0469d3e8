#pragma once

#include "sandbox/sandbox.h"

#include <deque>
#include <mutex>

namespace vorsa::sandbox {

// The request log that the event threads append to and tests read: bounded, oldest dropped.
class RequestLog {
public:
    explicit RequestLog(std::size_t maxEntries) : m_max(maxEntries) {}

    void record(LoggedRequest entry);
    std::vector<LoggedRequest> requests() const;
    std::size_t count() const;
    void clear();

private:
    std::size_t m_max;
    mutable std::mutex m_mutex;
    std::deque<LoggedRequest> m_entries;
};

}  // namespace vorsa::sandbox
