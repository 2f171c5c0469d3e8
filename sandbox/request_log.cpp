#include "sandbox/request_log.h"

namespace vorsa::sandbox {

void RequestLog::record(LoggedRequest entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > m_max)
        m_entries.pop_front();
}

std::vector<LoggedRequest> RequestLog::requests() const {
    std::lock_guard lock(m_mutex);
    return {m_entries.begin(), m_entries.end()};
}

std::size_t RequestLog::count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace vorsa::sandbox
